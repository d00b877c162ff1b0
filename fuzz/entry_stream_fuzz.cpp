// Entry streaming: a found item built from the input, streamed out of the memory device through
// the recovery's sink (kept bytes and the overlapping writer into a file of the memory file system).
// Input:
//
// | offset | size | meaning                                                                    |
// |--------|------|----------------------------------------------------------------------------|
// | 0      | 8    | the entry's size                                                           |
// | 8      | 8    | the most bytes asked for, modulo 8 MiB + 1                                 |
// | 16     | 4    | the entry's own cluster size (0: the volume's)                             |
// | 20     | 2    | compression unit (log2 clusters)                                           |
// | 22     | 1    | flags: bit 0 resident, bit 1 compressed, bit 2 the sink refuses its third  |
// |        |      | piece, bit 3 a stop after the second piece, bit 4 the middle 4 KiB of the  |
// |        |      | device fail                                                                |
// | 23     | 1    | the volume's cluster size: 512 << (value % 8)                              |
// | 24     | 4    | the entry's partition offset (its data area)                               |
// | 28     | 2    | number of runs n, at most 256                                              |
// | 30     | 16 n | runs: i64 first cluster (negative: no clusters), u64 clusters              |
// | ...    | 2    | resident bytes m, then m bytes                                             |
// | ...    | ...  | the device, padded with zeros to at least 1 MiB                            |
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fuzz_host.h"
#include "fuzz_input.h"
#include "storage/entry_stream.h"

namespace {

constexpr uint64_t kMaxAsked = 8388608;
constexpr uint16_t kMaxRuns = 256;
constexpr size_t kMinDevice = 1048576;
constexpr size_t kMaxDevice = 4194304;
constexpr uint64_t kLargestPiece = 4194304;
const wchar_t kDisk[] = L"\\\\.\\PhysicalDrive7";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzHost::Reset();
    Fuzz::Reader in(data, size);
    Ntfs::Entry entry;
    entry.size = in.U64();
    uint64_t asked = in.U64() % (kMaxAsked + 1);
    entry.clusterSize = in.U32();
    entry.compressionUnit = in.U16();
    uint8_t flags = in.U8();
    uint8_t clusterShift = in.U8() % 8;
    entry.partitionOffset = in.U32();
    uint16_t runCount = in.U16();
    if (!in.ok || runCount > kMaxRuns)
        return 0;
    for (uint16_t i = 0; i < runCount; ++i) {
        int64_t start = static_cast<int64_t>(in.U64());
        entry.runs.push_back({start, in.U64()});
    }
    uint16_t residentBytes = in.U16();
    if (!in.ok || residentBytes > in.Left())
        return 0;
    entry.resident = flags & 1;
    entry.compressed = flags & 2;
    entry.hasData = true;
    entry.residentData.assign(in.Here(), in.Here() + residentBytes);
    in.Skip(residentBytes);
    if (in.Left() > kMaxDevice)
        return 0;
    uint64_t deviceSize = std::max<uint64_t>(kMinDevice, (in.Left() + 511) / 512 * 512);
    FuzzHost::SetDevice(kDisk, in.Here(), in.Left());
    FuzzHost::PadDevice(deviceSize);
    FuzzHost::AnswerLength(static_cast<int64_t>(deviceSize));
    if (flags & 16)
        FuzzHost::FailRange(deviceSize / 2, deviceSize / 2 + 4096);
    FuzzHost::SetReadBudget(200000, 1ull << 34);

    Ntfs::Volume volume;
    std::wstring error;
    FUZZ_CHECK(volume.OpenDisk(kDisk, error), "the device did not open");
    volume.clusterSize = 512u << clusterShift;

    HANDLE file =
        CreateFileW(L"E:\\out.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    FUZZ_CHECK(file != INVALID_HANDLE_VALUE, "the output file was not created");
    auto flag = std::make_shared<std::atomic<bool>>(false);
    Ntfs::StopToken stop(flag);
    Ntfs::RecoverState progress;
    std::vector<uint8_t> kept;
    uint64_t delivered = 0;
    uint32_t pieces = 0;
    int32_t result;
    {
        Ntfs::OverlapWriter writer(file);
        Ntfs::EntrySink copy = Ntfs::CopyEntrySink(&kept, writer);
        uint64_t largest =
            std::max<uint64_t>(kLargestPiece, entry.clusterSize ? entry.clusterSize : volume.clusterSize);
        auto sink = [&](const uint8_t* bytes, uint32_t length) {
            FUZZ_CHECK(length > 0 && length <= largest, "a piece larger than the stream hands out");
            ++pieces;
            if ((flags & 4) && pieces == 3)
                return false;
            if ((flags & 8) && pieces == 2)
                flag->store(true);
            delivered += length;
            return copy(bytes, length);
        };
        result = Ntfs::StreamEntry(volume, entry, sink, progress, stop, asked);
        FUZZ_CHECK(writer.Finish(), "the memory file refused a write");
    }
    CloseHandle(file);

    uint64_t wanted = std::min(asked, entry.size);
    FUZZ_CHECK(delivered <= wanted, "more bytes streamed than asked for");
    FUZZ_CHECK(kept.size() == delivered && FuzzHost::BytesWritten() == delivered, "the sink lost bytes");
    FUZZ_CHECK(result >= Ntfs::CopyResult::WriteFailed && result <= Ntfs::CopyResult::AllZero, "a result");
    if (result == Ntfs::CopyResult::Complete && !entry.resident)
        FUZZ_CHECK(delivered == wanted, "a stream reported complete that delivered less");
    if (result != Ntfs::CopyResult::Stopped && result != Ntfs::CopyResult::WriteFailed && !entry.resident)
        FUZZ_CHECK(progress.bytesDone.load() == wanted, "the progress counted other bytes than the stream's");
    if (entry.compressed && !entry.resident && result == Ntfs::CopyResult::Complete)
        FUZZ_CHECK(entry.compressionUnit != 0, "compressed data with no unit reported complete");
    return 0;
}
