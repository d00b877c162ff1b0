#include "engine/video_hook.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "engine/recover.h"
#include "formats/mp4_rebuild.h"
#include "storage/entry_stream.h"
#include "storage/output_names.h"

namespace Ntfs {
namespace {

constexpr uint64_t kSmallestReference = 4096;
constexpr uint64_t kLargestReference = 64ull << 20;
constexpr size_t kMostReferences = 4;

bool IsVideoName(const std::wstring& name) {
    const size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos)
        return false;
    std::wstring ext = name.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return ext == L".mp4" || ext == L".mov" || ext == L".m4v" || ext == L".3gp";
}

// Whether the saved file's top-level boxes include a "moov"; an unreadable file counts as having
// one, so that it goes on to the check untouched.
bool HasIndex(const std::wstring& path) {
    HANDLE file = CreateFileW(LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return true;
    LARGE_INTEGER size = {};
    const uint64_t fileSize = GetFileSizeEx(file, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
    const bool found = Mp4Fix::ScanTopBoxes(Mp4Fix::FileReader(file), fileSize).moovFound;
    CloseHandle(file);
    return found;
}

} // namespace

void LoadVideoRefs(Volume& volume, ScanState& scan, std::vector<std::vector<uint8_t>>& refs,
                   const StopToken& stop) {
    std::vector<Entry> chosen;
    AcquireSRWLockExclusive(&scan.lock);
    for (const Entry& entry : scan.entries) {
        if (chosen.size() == kMostReferences)
            break;
        if (entry.contentCheck == 1 && !entry.isFolder && entry.size >= kSmallestReference &&
            entry.size <= kLargestReference && IsVideoName(entry.name))
            chosen.push_back(entry);
    }
    ReleaseSRWLockExclusive(&scan.lock);
    RecoverState scratch; // the run's byte progress is not the references'
    try {
        for (const Entry& entry : chosen) {
            std::vector<uint8_t> bytes;
            bytes.reserve(static_cast<size_t>(entry.size));
            const int32_t result = StreamEntry(
                volume, entry,
                [&bytes](const uint8_t* data, uint32_t length) {
                    bytes.insert(bytes.end(), data, data + length);
                    return true;
                },
                scratch, stop, ~0ull);
            if (result == CopyResult::Complete)
                refs.push_back(std::move(bytes));
        }
    } catch (const std::bad_alloc&) {
        // What was loaded stays; the rebuilds take fewer references.
    }
}

bool RebuildSavedVideo(RecoverRun& run, const std::wstring& path, const Entry& entry,
                       std::vector<uint8_t>* kept) {
    if (!IsVideoName(entry.name) || (!entry.videoIndexMissing && entry.rating == Rating::Good) ||
        HasIndex(path))
        return false;
    if (!run.videoRefsLoaded) {
        run.videoRefsLoaded = true;
        if (run.openSucceeded)
            LoadVideoRefs(run.volume, *run.scan, run.videoRefs, run.stop);
    }
    if (kept)
        std::vector<uint8_t>().swap(*kept);
    std::wstring note;
    if (!Mp4Fix::Rebuild(LongPath(path), run.videoRefs, note))
        return false;
    ++run.state->repaired;
    ++run.state->recovered;
    AddResult(*run.state, path, entry.size, ResultStatus::Repaired, note);
    return true;
}

} // namespace Ntfs
