// The NTFS scan of a whole volume, as the scan job runs it: opening the drive, the $MFT's layout and
// attribute list, $Bitmap, the walk over the table, the finishing steps (listed files, ratings,
// folder paths, the report); then the first found files streamed back out. Input: the image header
// of fuzz/fuzz_input.h (which can also stop the run at a chosen read), then a small volume image
// (the seeds are mkntfs images), served as drive X:.
// Reads beyond a few hundred times the image's size, or 100,000 read calls, are a finding.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "engine/scan.h"
#include "fuzz_host.h"
#include "fuzz_input.h"
#include "storage/entry_stream.h"

namespace {

constexpr size_t kMaxImage = 4194304;
constexpr uint64_t kReadCalls = 100000;
constexpr uint64_t kReadFactor = 256;
constexpr size_t kStreamedEntries = 16;
constexpr uint64_t kStreamedBytes = 262144;
constexpr size_t kLongestPath = 32767;

// The first found files, each streamed up to a limit into a sink that counts: what the recovery of
// a scan's results would read.
void StreamFound(const Ntfs::ScanState& state, const Ntfs::StopToken& stop) {
    Ntfs::Volume volume;
    std::wstring error;
    if (!volume.OpenVolume(L"X:\\", error))
        return;
    Ntfs::RecoverState progress;
    size_t streamed = 0;
    for (const Ntfs::Entry& entry : state.entries) {
        if (entry.isFolder || streamed == kStreamedEntries)
            continue;
        ++streamed;
        uint64_t delivered = 0;
        auto sink = [&delivered](const uint8_t*, uint32_t length) {
            delivered += length;
            return true;
        };
        int32_t result = Ntfs::StreamEntry(volume, entry, sink, progress, stop, kStreamedBytes);
        uint64_t wanted = std::min(kStreamedBytes, entry.size);
        FUZZ_CHECK(delivered <= wanted, "more bytes streamed than the entry holds");
        FUZZ_CHECK(result != Ntfs::CopyResult::Complete || delivered == wanted || entry.resident,
                   "a stream reported complete that delivered less");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzHost::Reset();
    Fuzz::Reader in(data, size);
    auto stopFlag = std::make_shared<std::atomic<bool>>(false);
    Ntfs::StopToken stop(stopFlag);
    if (!Fuzz::ApplyImageHeader(in, stopFlag) || in.Left() > kMaxImage)
        return 0;
    FuzzHost::SetDevice(L"\\\\.\\X:", in.Here(), in.Left());
    FuzzHost::SetReadBudget(kReadCalls, std::max<uint64_t>(in.Left(), 1048576) * kReadFactor);

    auto state = std::make_shared<Ntfs::ScanState>();
    state->sourcePath = L"X:\\";
    Ntfs::ScanImpl(state, stop);

    FUZZ_CHECK(state->scanDone.load() <= state->scanTotal.load(), "more records walked than counted");
    for (const Ntfs::Entry& entry : state->entries) {
        const std::wstring& folder = entry.folder.Text();
        FUZZ_CHECK(folder.rfind(L"X:\\", 0) == 0, "a folder text outside the scanned drive");
        FUZZ_CHECK(folder.size() <= kLongestPath, "a folder text past the system's path limit");
        FUZZ_CHECK(entry.rating >= Ntfs::Rating::Good && entry.rating <= Ntfs::Rating::NoLocation,
                   "a rating");
    }
    if (state->message.empty())
        StreamFound(*state, stop);
    FUZZ_CHECK(FuzzHost::OpenHandles() == 0, "a handle left open");
    return 0;
}
