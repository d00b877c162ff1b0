// The FAT12/16/32 and exFAT scan of a whole volume as the scan job runs it: the boot sector, the
// allocation table, exFAT's bitmap, the walk from the root with every folder's entries, the
// recycle-bin link. Input: the image header of fuzz/fuzz_input.h, then a small volume image (the
// seeds are mkfs.fat and mkfs.exfat images with files written and deleted by mtools), as drive X:.
// Every found item's runs must stay on the volume, and the walk must read no folder twice.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "engine/scan.h"
#include "fuzz_host.h"
#include "fuzz_input.h"
#include "storage/volume.h"

namespace {

constexpr size_t kMaxImage = 4194304;
constexpr uint64_t kReadCalls = 100000;
constexpr uint64_t kReadFactor = 256;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzHost::Reset();
    Fuzz::Reader in(data, size);
    auto stopFlag = std::make_shared<std::atomic<bool>>(false);
    if (!Fuzz::ApplyImageHeader(in, stopFlag) || in.Left() > kMaxImage)
        return 0;
    FuzzHost::SetDevice(L"\\\\.\\X:", in.Here(), in.Left());
    FuzzHost::SetReadBudget(kReadCalls, std::max<uint64_t>(in.Left(), 1048576) * kReadFactor);

    uint64_t clusters = 0;
    {
        Ntfs::Volume volume;
        std::wstring error;
        if (!volume.OpenVolume(L"X:\\", error) || volume.fsKind == Ntfs::FsKind::Ntfs)
            return 0; // the NTFS scan has a target of its own
        clusters = volume.clusterCount;
    }
    auto state = std::make_shared<Ntfs::ScanState>();
    state->sourcePath = L"X:\\";
    Ntfs::ScanImpl(state, Ntfs::StopToken(stopFlag));

    FUZZ_CHECK(state->scanDone.load() <= state->scanTotal.load(), "more folders read than queued");
    for (const Ntfs::Entry& entry : state->entries) {
        FUZZ_CHECK(entry.folder.Text().rfind(L"X:\\", 0) == 0, "a folder text outside the scanned drive");
        for (const Ntfs::Run& run : entry.runs)
            FUZZ_CHECK(run.start >= 0 && run.length <= clusters &&
                           static_cast<uint64_t>(run.start) <= clusters - run.length,
                       "a run off the volume");
    }
    FUZZ_CHECK(FuzzHost::OpenHandles() == 0, "a handle left open");
    return 0;
}
