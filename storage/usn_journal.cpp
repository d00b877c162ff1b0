// The change journal.
//
// USN_RECORD versions 2 and 3 (e = 0 for version 2, 16 for version 3, whose file references are
// 128 bits wide; of those only the low 64 bits are read):
//
// | offset   | size | meaning                                    | constraint                      |
// |----------|------|--------------------------------------------|---------------------------------|
// | 0        | 4    | record length                              | 60..1024, a multiple of 8, in the page |
// | 4        | 2    | major version                              | 2 or 3; length at least e + 60  |
// | 6        | 2    | minor version                              |                                 |
// | 8        | 8    | file reference (low 64 bits)               |                                 |
// | 16 + e/2 | 8    | parent reference (low 64 bits)             |                                 |
// | 32 + e   | 8    | time stamp (signed FILETIME)               |                                 |
// | 40 + e   | 4    | reason: 0x1000 old name, 0x2000 new name of a rename |                       |
// | 52 + e   | 4    | file attributes: 0x10 directory            |                                 |
// | 56 + e   | 2    | name length in bytes                       | 1..510, even                    |
// | 58 + e   | 2    | name offset                                | at least e + 60; name inside the record |
//
// In the $UsnJrnl file record, the stream is the non-resident $DATA attribute named "$J"
// (attribute header as in ntfs_records.cpp: 8 non-resident flag, 9 name length, 10 name offset,
// 16 first VCN, 32 run-list offset).
#include "storage/usn_journal.h"

#include <algorithm>

#include "storage/byte_order.h"
#include "storage/reference_keys.h"

namespace Ntfs {
namespace {

constexpr uint32_t kRecordHeader = 48;
constexpr uint32_t kEndMarker = 0xFFFFFFFF;
constexpr uint32_t kData = 0x80;
constexpr uint32_t kNonResidentHeader = 64;
constexpr uint32_t kShortestRecord = 60;
constexpr uint32_t kLongestRecord = 1024;
constexpr uint32_t kLongestName = 510;
constexpr uint32_t kOldName = 0x1000;
constexpr uint32_t kNewName = 0x2000;
constexpr uint32_t kDirectory = 0x10;

bool IsJStream(const uint8_t* attribute, uint32_t length) {
    if (attribute[9] != 2)
        return false;
    const uint32_t nameOffset = LoadLE16(attribute + 10);
    if (nameOffset > length || length - nameOffset < 4)
        return false;
    return LoadLE16(attribute + nameOffset) == L'$' && LoadLE16(attribute + nameOffset + 2) == L'J';
}

// Takes one record of length bytes (already checked against its page).
void ParseUsnRecord(UsnContext& context, const uint8_t* record, uint32_t length) {
    const uint32_t major = LoadLE16(record + 4);
    if (major != 2 && major != 3)
        return;
    const uint32_t e = major == 3 ? 16 : 0;
    if (length < e + kShortestRecord)
        return;
    const uint32_t nameBytes = LoadLE16(record + 56 + e);
    const uint32_t nameOffset = LoadLE16(record + 58 + e);
    if (nameBytes == 0 || nameBytes > kLongestName || nameBytes % 2 != 0 ||
        nameOffset < e + kShortestRecord || nameOffset + nameBytes > length)
        return;
    ++context.records;
    const uint64_t reference = LoadLE64(record + 8);
    const uint64_t key = ReferenceKey(ReferenceRecord(reference), ReferenceSequence(reference));
    UsnName found;
    found.parentReference = LoadLE64(record + 16 + e / 2);
    found.time = LoadLE64(record + 32 + e);
    const uint32_t reason = LoadLE32(record + 40 + e);
    const uint32_t attributes = LoadLE32(record + 52 + e);
    found.name.resize(nameBytes / 2);
    for (uint32_t i = 0; i < nameBytes / 2; ++i)
        found.name[i] = static_cast<wchar_t>(LoadLE16(record + nameOffset + 2 * i));
    if (reason & kOldName) {
        context.pendingRenames[key] = std::move(found);
        return;
    }
    if (reason & kNewName) {
        auto pending = context.pendingRenames.find(key);
        if (pending != context.pendingRenames.end()) {
            // A move into the recycle bin is a rename to a "$R" name: the old name is the one to show.
            if (IsRecycleDataName(found.name)) {
                pending->second.newName = found.name;
                pending->second.time = found.time;
                context.recycleRenames[key] = std::move(pending->second);
            }
            context.pendingRenames.erase(pending);
        }
    }
    if (attributes & kDirectory) {
        // The newest name of a folder wins; of two records with one time, the later one.
        auto [kept, inserted] = context.usnFolders.try_emplace(key, found);
        if (!inserted && static_cast<int64_t>(found.time) >= static_cast<int64_t>(kept->second.time))
            kept->second = std::move(found);
    }
}

} // namespace

bool IsRecycleDataName(const std::wstring& name) {
    return name.size() >= 7 && name[0] == L'$' && (name[1] == L'R' || name[1] == L'r');
}

void FindUsnStream(const uint8_t* record, uint32_t recordSize, std::vector<DataExtent>& out) {
    if (recordSize < kRecordHeader)
        return;
    const uint32_t limit = std::min(recordSize, LoadLE32(record + 24));
    for (uint32_t pos = LoadLE16(record + 20); pos <= limit && limit - pos >= 16;) {
        const uint8_t* attribute = record + pos;
        const uint32_t type = LoadLE32(attribute);
        const uint32_t length = LoadLE32(attribute + 4);
        if (type == kEndMarker || length < 16 || length > limit - pos)
            return;
        pos += length;
        if (type != kData || attribute[8] == 0 || length < kNonResidentHeader ||
            !IsJStream(attribute, length))
            continue;
        const uint32_t runsOffset = LoadLE16(attribute + 32);
        if (runsOffset >= length)
            continue;
        DataExtent extent;
        extent.firstVcn = LoadLE64(attribute + 16);
        DecodeRuns(attribute + runsOffset, attribute + length, extent.runs);
        out.push_back(std::move(extent));
    }
}

void ParseUsnPage(UsnContext& context, const uint8_t* page) {
    for (uint32_t offset = 0; kUsnPageSize - offset >= 64;) {
        const uint32_t length = LoadLE32(page + offset);
        if (length < kShortestRecord || length > kLongestRecord || length % 8 != 0 ||
            length > kUsnPageSize - offset)
            return;
        ParseUsnRecord(context, page + offset, length);
        offset += length;
    }
}

} // namespace Ntfs
