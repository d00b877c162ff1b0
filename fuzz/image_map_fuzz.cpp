// The disk imaging's block map and its two passes. Input:
//
// | offset | size | meaning                                                                |
// |--------|------|------------------------------------------------------------------------|
// | 0      | 2    | device length in 512-byte sectors, 2048 to 10239 (value % 8192 + 2048)  |
// | 2      | 2    | first sector of the device's failing range                             |
// | 4      | 1    | sectors in the failing range (0: none)                                 |
// | 5      | ...  | a map file's bytes, parsed against the device's size and its own        |
//
// The map is parsed as a run's resume does; the device is then imaged into the memory file system
// (which holds no bytes, so no run resumes there), with the failing range met by both passes.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/imaging.h"
#include "fuzz_host.h"
#include "fuzz_input.h"
#include "storage/byte_order.h"

namespace {

constexpr size_t kMaxInput = 65536;

void CheckParse(const uint8_t* data, size_t size, uint64_t sourceSize) {
    std::vector<uint8_t> blocks(3, 0x55);
    if (!Ntfs::ParseImageMap(data, size, sourceSize, blocks)) {
        FUZZ_CHECK(blocks == std::vector<uint8_t>(3, 0x55), "a refused map changed the blocks");
        return;
    }
    FUZZ_CHECK(blocks.size() == Ntfs::ImageBlockCount(sourceSize), "a map's block count");
    FUZZ_CHECK(blocks.size() <= size - Ntfs::kImageMapHeaderBytes, "states taken past the map's bytes");
    for (uint8_t state : blocks)
        FUZZ_CHECK(state <= Ntfs::ImageBlock::Retried, "a state that is none");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput)
        return 0;
    Fuzz::Reader in(data, size);
    uint64_t sectors = in.U16() % 8192 + 2048;
    uint64_t failFirst = in.U16();
    uint64_t failCount = in.U8();
    if (!in.ok)
        return 0;
    const uint64_t deviceSize = sectors * 512;
    CheckParse(in.Here(), in.Left(), deviceSize);
    if (in.Left() >= Ntfs::kImageMapHeaderBytes)
        CheckParse(in.Here(), in.Left(), Ntfs::LoadLE64(in.Here() + 6));

    FuzzHost::Reset();
    FuzzHost::SetDevice(L"\\\\.\\PhysicalDrive1", nullptr, 0);
    FuzzHost::PadDevice(deviceSize);
    FuzzHost::AnswerLength(static_cast<int64_t>(deviceSize));
    if (failCount != 0)
        FuzzHost::FailRange(failFirst * 512, (failFirst + failCount) * 512);
    FuzzHost::AddFolder(L"E:\\images");
    auto state = std::make_shared<Ntfs::ImageState>();
    Ntfs::CreateImage(L"\\\\.\\PhysicalDrive1", L"E:\\images\\disk.img", state, Ntfs::StopToken());
    FUZZ_CHECK(state->finished.load(), "the run did not finish");
    FUZZ_CHECK(state->message.empty(), "a run over a readable device failed");
    FUZZ_CHECK(state->bytesTotal.load() == deviceSize, "the source's size");
    FUZZ_CHECK(state->bytesDone.load() == deviceSize, "a finished run left bytes undone");
    uint64_t failing = 0;
    if (failCount != 0 && failFirst < sectors)
        failing = (failFirst + failCount < sectors ? failCount : sectors - failFirst) * 512;
    FUZZ_CHECK(state->bytesUnreadable.load() == failing, "unreadable bytes other than the failing range");
    // Every readable byte reaches the image; the unreadable ones stay holes.
    FUZZ_CHECK(FuzzHost::BytesWritten() >= deviceSize - failing, "readable bytes not written");
    FUZZ_CHECK(GetFileAttributesW(L"E:\\images\\disk.img.map") == INVALID_FILE_ATTRIBUTES,
               "a complete image kept its map");
    FUZZ_CHECK(FuzzHost::OpenHandles() == 0, "a handle left open");
    return 0;
}
