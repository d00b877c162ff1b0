// The ISO media length probe over a candidate on the memory device, through the probe reader with
// an optional failing block: the length lies inside the window, a missing index is reported only
// with a length, and the NAL scan of an index-less video ends within the read budget. Input:
//
// | offset | size | meaning                                                                    |
// |--------|------|----------------------------------------------------------------------------|
// | 0      | 1    | flags: bit 0 the failing block below fails, bit 1 no moovMissing flag is   |
// |        |      | passed, bit 2 the window is cut to half                                    |
// | 1      | 2    | the failing 4 KiB block                                                    |
// | 3      | ...  | the device, padded with zeros to 1 MiB                                     |
#include <algorithm>
#include <string>
#include <vector>

#include "formats/iso_media_length.h"
#include "fuzz_host.h"
#include "fuzz_input.h"

namespace {

const wchar_t kDisk[] = L"\\\\.\\PhysicalDrive5";
constexpr size_t kDevice = 1 << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzHost::Reset();
    Fuzz::Reader in(data, size);
    const uint8_t flags = in.U8();
    const uint16_t failBlock = in.U16();
    if (!in.ok || in.Left() == 0 || in.Left() > kDevice)
        return 0;
    std::vector<uint8_t> device(in.Here(), in.Here() + in.Left());
    device.resize(kDevice, 0);
    FuzzHost::SetDevice(kDisk, device.data(), device.size());
    FuzzHost::AnswerLength(static_cast<int64_t>(device.size()));
    if (flags & 1)
        FuzzHost::FailRange(uint64_t{failBlock} * 4096, uint64_t{failBlock} * 4096 + 4096);
    FuzzHost::SetReadBudget(100000, 1ull << 33);

    Ntfs::Volume volume;
    std::wstring error;
    FUZZ_CHECK(volume.OpenDisk(kDisk, error), "the device did not open");
    Ntfs::StopToken stop;
    Ntfs::Probe probe(volume, stop);
    probe.SetWindow(0, (flags & 4) ? device.size() / 2 : ~0ull);
    const uint64_t window = probe.WindowLength();
    std::wstring extension;
    bool missing = false;
    const uint64_t length = Ntfs::IsoMediaLength(probe, extension, (flags & 2) ? nullptr : &missing);
    FUZZ_CHECK(length <= window, "a length inside the window");
    FUZZ_CHECK(!missing || length > 0, "a missing index only with a length");
    return 0;
}
