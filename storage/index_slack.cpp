// Folder index blocks and the entries left in them.
//
// INDX block (offsets from the block's start; the three sizes are relative to offset 24):
//
// | offset | size | meaning                                   | constraint                        |
// |--------|------|-------------------------------------------|-----------------------------------|
// | 0      | 4    | magic "INDX"                              | update sequence must hold         |
// | 4      | 2    | offset of the update sequence array       |                                   |
// | 6      | 2    | entries in that array                     |                                   |
// | 8      | 8    | log sequence number                       |                                   |
// | 16     | 8    | VCN of the block                          |                                   |
// | 24     | 4    | offset of the first entry                 | at least 16                       |
// | 28     | 4    | bytes in use                              | at most the bytes allocated       |
// | 32     | 4    | bytes allocated                           | 24 + it within the block          |
// | 36     | 4    | flags                                     |                                   |
//
// $I30 index entry:
//
// | offset | size | meaning                                   | constraint                        |
// |--------|------|-------------------------------------------|-----------------------------------|
// | 0      | 8    | file reference (record 0-47, sequence 48-63) | record 24 .. record count, < 2^32 |
// | 8      | 2    | entry length                              | not used                          |
// | 10     | 2    | key length                                | 66 + 2n .. 74 + 2n                |
// | 12     | 2    | flags                                     |                                   |
// | 16     | 8    | parent reference                          | record below count and 2^32       |
// | 24     | 8×4  | created, modified, record changed, accessed (FILETIME) | 0 or 1980..2104, one of the
// first two set | | 56     | 8    | allocated size                            | 0 or at least the data size |
// | 64     | 8    | data size                                 | at most 2^44                      |
// | 72     | 4    | flags: file attributes in bits 0-15, bit 28 directory |                       |
// | 76     | 4    | reparse value                             |                                   |
// | 80     | 1    | name length n (UTF-16 units)              | at least 1                        |
// | 81     | 1    | name space                                | at most 3                         |
// | 82     | 2n   | the name                                  | inside the block, a valid file name |
#include "storage/index_slack.h"

#include "storage/byte_order.h"
#include "storage/ntfs_records.h"
#include "storage/reference_keys.h"

namespace Ntfs {
namespace {

constexpr uint64_t kIndexHeader = 24;
constexpr uint64_t kIndexHeaderEnd = 40;
constexpr uint64_t kNameStart = 82;
constexpr uint64_t kFirstFileRecord = 24; // records 0-23 are the volume's own files
constexpr uint64_t kRecordLimit = 1ull << 32;
constexpr uint64_t kEarliestTime = 119600064000000000ull; // 1980-01-01 00:00 UTC
constexpr uint64_t kLatestTime = 159000000000000000ull;   // 2104-11-07 18:40 UTC
constexpr uint64_t kLargestSize = 1ull << 44;
constexpr uint32_t kDirectoryFlag = 1u << 28;
constexpr uint8_t kDosNameSpace = 2;

bool PlausibleTime(uint64_t time) {
    return time == 0 || (time >= kEarliestTime && time <= kLatestTime);
}

bool ValidNameCharacter(wchar_t c) {
    if (c < 0x20)
        return false;
    switch (c) {
    case L'\\':
    case L'/':
    case L':':
    case L'*':
    case L'?':
    case L'"':
    case L'<':
    case L'>':
    case L'|':
        return false;
    default:
        return true;
    }
}

bool ValidName(const std::wstring& name) {
    for (wchar_t c : name)
        if (!ValidNameCharacter(c))
            return false;
    return name != L"." && name != L"..";
}

bool ValidReferences(const IndexScanContext& context, uint64_t record, uint64_t parent) {
    return record < kRecordLimit && record >= kFirstFileRecord && record < context.recordCount &&
           parent < kRecordLimit && parent < context.recordCount;
}

} // namespace

void ScanIndexBlock(IndexScanContext& context, uint8_t* block, uint32_t blockSize, bool wholeBlock) {
    if (blockSize < kIndexHeaderEnd || !ApplyFixup(block, blockSize, "INDX", nullptr))
        return;
    ++context.validBlocks;
    // In 64 bits: 24 + a u32 off the disk would wrap past a 32-bit bound check.
    const uint64_t firstEntry = LoadLE32(block + 24);
    const uint64_t inUse = LoadLE32(block + 28);
    const uint64_t allocated = LoadLE32(block + 32);
    if (firstEntry < 16 || inUse > allocated || allocated > blockSize - kIndexHeader)
        return;
    const uint64_t end = kIndexHeader + allocated;
    // A live folder's valid entries are its live names; only what follows them is lost.
    const uint64_t from = kIndexHeader + (wholeBlock ? firstEntry : inUse);
    // Entries are 8-byte aligned, yet a lost one need not follow the entry lengths of what is left,
    // so every aligned position is tried.
    for (uint64_t at = (from + 7) / 8 * 8; at <= end && end - at >= kNameStart; at += 8)
        ParseIndexEntry(context, block + at, block + end);
}

bool ParseIndexEntry(IndexScanContext& context, const uint8_t* entry, const uint8_t* end) {
    const uint64_t room = static_cast<uint64_t>(end - entry);
    if (room < kNameStart)
        return false;
    const uint32_t nameLength = entry[80];
    const uint8_t nameSpace = entry[81];
    if (nameLength < 1 || nameSpace > 3 || 2ull * nameLength > room - kNameStart)
        return false;
    const uint32_t keyLength = LoadLE16(entry + 10);
    if (keyLength < 66 + 2 * nameLength || keyLength > 74 + 2 * nameLength)
        return false;
    const uint64_t reference = LoadLE64(entry);
    const uint64_t parentReference = LoadLE64(entry + 16);
    if (!ValidReferences(context, ReferenceRecord(reference), ReferenceRecord(parentReference)))
        return false;
    SlackName found;
    found.created = LoadLE64(entry + 24);
    found.modified = LoadLE64(entry + 32);
    found.recordChanged = LoadLE64(entry + 40);
    found.accessed = LoadLE64(entry + 48);
    if (!PlausibleTime(found.created) || !PlausibleTime(found.modified) ||
        !PlausibleTime(found.recordChanged) || !PlausibleTime(found.accessed) ||
        (found.created == 0 && found.modified == 0))
        return false;
    const uint64_t allocatedSize = LoadLE64(entry + 56);
    found.size = LoadLE64(entry + 64);
    if (found.size > kLargestSize || (allocatedSize != 0 && allocatedSize < found.size))
        return false;
    found.name.resize(nameLength);
    for (uint32_t i = 0; i < nameLength; ++i)
        found.name[i] = static_cast<wchar_t>(LoadLE16(entry + kNameStart + 2 * i));
    if (!ValidName(found.name))
        return false;
    const uint32_t flags = LoadLE32(entry + 72);
    found.parentRecord = ReferenceRecord(parentReference);
    found.parentSequence = ReferenceSequence(parentReference);
    found.isFolder = (flags & kDirectoryFlag) != 0;
    found.nameSpace = nameSpace;
    found.attributes = static_cast<uint16_t>(flags);
    ++context.acceptedNames;
    // A file has a short DOS name beside its long one; the long one is the name to show.
    const uint64_t key = ReferenceKey(ReferenceRecord(reference), ReferenceSequence(reference));
    auto [kept, inserted] = context.slackNames.try_emplace(key, found);
    if (!inserted && kept->second.nameSpace == kDosNameSpace && nameSpace != kDosNameSpace)
        kept->second = std::move(found);
    return true;
}

} // namespace Ntfs
