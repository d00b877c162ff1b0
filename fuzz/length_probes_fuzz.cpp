// The length probes over a candidate on the memory device, read through the probe reader with an
// optional failing range and a read-ahead block: every length must lie inside the window (a PE's
// sections excepted), a gap must be whole 4 KiB blocks inside the span it is reported for, and no
// failed block may be read twice. Input:
//
// | offset | size | meaning                                                                    |
// |--------|------|----------------------------------------------------------------------------|
// | 0      | 1    | the probe: value % 20 (JPEG with and without gap search, PDF, RTF, PE, the |
// |        |      | JPEG end search from offset 2, the GIF sub-block skip from offset 0, ZIP   |
// |        |      | with and without gap search, compound file, MP3 with and without an ID3    |
// |        |      | tag, RAR 5, RAR 4, Ogg, Matroska, ASF, PSD, TIFF, the EXIF date, the      |
// |        |      | signature recogniser on the device's first 192 bytes)                      |
// | 1      | 1    | flags: bit 0 the failing range below fails, bit 1 the device's first half  |
// |        |      | is offered as a read-ahead block, bit 2 the window is cut to half          |
// | 2      | 2    | first 4 KiB block of the failing range (one block long)                    |
// | 4      | ...  | the device, padded with zeros to 1 MiB                                     |
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/signature.h"
#include "formats/length_probes.h"
#include "fuzz_host.h"
#include "fuzz_input.h"

namespace {

const wchar_t kDisk[] = L"\\\\.\\PhysicalDrive5";
constexpr size_t kMinDevice = 1 << 20;
constexpr size_t kMaxDevice = 1 << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzHost::Reset();
    Fuzz::Reader in(data, size);
    uint8_t which = in.U8() % 21;
    uint8_t flags = in.U8();
    uint16_t failBlock = in.U16();
    if (!in.ok || in.Left() == 0 || in.Left() > kMaxDevice)
        return 0;
    // A disk opens only from 1 MiB on; the bytes past the input read as zeros.
    std::vector<uint8_t> device(in.Here(), in.Here() + in.Left());
    device.resize(std::max<size_t>(kMinDevice, (device.size() + 511) / 512 * 512), 0);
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
    if (flags & 2) {
        const uint64_t half = device.size() / 2;
        probe.SetLookup(
            [&device, half](uint64_t offset, const uint8_t*& block, uint64_t& start, uint64_t& length) {
                if (offset >= half)
                    return false;
                block = device.data();
                start = 0;
                length = half;
                return true;
            });
    }
    probe.SetWindow(0, (flags & 4) ? device.size() / 2 : ~0ull);
    const uint64_t window = probe.WindowLength();
    FUZZ_CHECK(window <= device.size(), "a window past the source");

    uint64_t length = 0;
    uint64_t gapOffset = 0, gapLength = 0;
    std::wstring extension;
    switch (which) {
    case 0:
        length = Ntfs::JpegLength(probe, &gapOffset, &gapLength);
        break;
    case 1:
        length = Ntfs::JpegLength(probe, nullptr, nullptr);
        break;
    case 2:
        length = Ntfs::PdfLength(probe);
        break;
    case 3:
        length = Ntfs::RtfLength(probe);
        break;
    case 4:
        length = Ntfs::PeLength(probe, extension);
        FUZZ_CHECK(length == 0 || length >= 512, "a PE under 512 bytes");
        FUZZ_CHECK(length == 0 || extension == L".exe" || extension == L".dll", "a PE extension");
        break;
    case 5:
        length = Ntfs::FindJpegEnd(probe, 2);
        break;
    case 6: {
        uint64_t offset = 0;
        if (Ntfs::SkipGifSubBlocks(probe, offset))
            FUZZ_CHECK(offset >= 1 && offset <= window, "a sub-block chain past the window");
        break;
    }
    case 7:
        length = Ntfs::ZipLength(probe, extension, &gapOffset, &gapLength);
        break;
    case 8:
        length = Ntfs::ZipLength(probe, extension, nullptr, nullptr);
        break;
    case 9:
        length = Ntfs::CompoundFileLength(probe, extension);
        FUZZ_CHECK(length == 0 || length % 512 == 0, "a compound file of part sectors");
        break;
    case 10:
    case 11:
        length = Ntfs::Mp3Length(probe, which == 10);
        break;
    case 12:
    case 13:
        length = Ntfs::RarLength(probe, which == 12);
        break;
    case 14:
        length = Ntfs::OggLength(probe, extension);
        break;
    case 15:
        length = Ntfs::MatroskaLength(probe, extension);
        break;
    case 16:
        length = Ntfs::AsfLength(probe, extension);
        FUZZ_CHECK(length <= window, "an ASF object past the window");
        break;
    case 17:
        length = Ntfs::PsdLength(probe);
        break;
    case 18:
        length = Ntfs::TiffLength(probe, extension);
        FUZZ_CHECK(length <= window, "a TIFF past the window");
        FUZZ_CHECK(length == 0 || length >= 1024, "a TIFF under 1 KiB");
        break;
    case 20: {
        probe.SetWindow(0, std::min<uint64_t>(window, Ntfs::MaxCarveLength(device.data())));
        const Ntfs::SignatureHit hit = Ntfs::MatchSignature(device.data(), probe);
        FUZZ_CHECK(hit.length <= probe.WindowLength() && hit.gapLength <= probe.WindowLength() - hit.length,
                   "a hit past its window");
        if (hit.length == 0)
            FUZZ_CHECK(hit.gapOffset == 0 && hit.gapLength == 0, "a gap without a hit");
        if (hit.gapLength != 0)
            FUZZ_CHECK(hit.gapOffset != 0 && hit.gapOffset < hit.length && hit.gapOffset % 4096 == 0 &&
                           hit.gapLength % 4096 == 0,
                       "a gap outside the file or of part blocks");
        break;
    }
    default: {
        FILETIME capture{};
        const std::wstring date = Ntfs::ExifDate(probe, window, &capture);
        FUZZ_CHECK(date.empty() || date.size() == 19, "a date text of another length");
        break;
    }
    }
    if (length != 0 && which >= 7 && which != 10 && which != 11 && which != 12 && which != 13 && which != 17)
        FUZZ_CHECK(extension.size() >= 3 && extension[0] == L'.', "a container without a type name");
    // The walks whose last unit may say it ends past the window (PE sections, MP3 and RAR data,
    // Ogg bodies, Matroska sizes) are bounded by the recogniser; the rest never pass it.
    if (which <= 3 || (which >= 5 && which <= 9))
        FUZZ_CHECK(length <= window, "a length past the window");
    if (gapLength != 0) {
        FUZZ_CHECK(which == 0 || which == 7, "a gap without a gap search");
        FUZZ_CHECK(gapOffset % 4096 == 0 && gapLength % 4096 == 0, "a gap of part blocks");
        FUZZ_CHECK(gapOffset != 0 && gapLength < length && gapOffset < length - gapLength,
                   "a gap outside the span");
        if (which == 0)
            FUZZ_CHECK(gapOffset > 4096, "a JPEG gap in the first 8 KiB");
    }
    // Every failed block is remembered, so each device read that failed was a different block.
    FUZZ_CHECK(FuzzHost::Device().failedCalls == probe.FailedBlocks().size(), "a failed block read again");
    return 0;
}
