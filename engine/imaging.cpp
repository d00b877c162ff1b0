// Disk imaging in two passes over 1 MiB blocks, and the block map that lets a run continue.
//
// Block map file (image path + ".map"), little-endian:
//
// | offset | size | meaning                                   | constraint                       |
// |--------|------|-------------------------------------------|----------------------------------|
// | 0      | 6    | magic "KLMAP1"                            | must match                       |
// | 6      | 8    | u64 source size in bytes                  | must equal this source's size    |
// | 14     | n    | one ImageBlock state per 1 MiB block      | n = ceil(size / 1 MiB), all read |
//
// The first pass reads whole blocks once and jumps over 1, 2, 4 ... 64 blocks after a failure, so
// a damaged stretch costs few slow reads before the healthy rest is safe; the second pass goes back
// to the skipped blocks in 64 KiB pieces and then sector by sector with retries. Unreadable sectors
// are never written, so they stay holes of zeros in the sparse image.
#include "engine/imaging.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "storage/byte_order.h"
#include "storage/file_handle.h"
#include "storage/output_names.h"
#include "storage/volume.h"

namespace Ntfs {
namespace {

constexpr uint8_t kMagic[6] = {'K', 'L', 'M', 'A', 'P', '1'};
constexpr uint32_t kPieceBytes = 65536;
constexpr uint64_t kSaveEveryMs = 5000;
constexpr int kSectorRetries = 2;
constexpr DWORD kRetryPauseMs = 30;
constexpr uint64_t kMaxSkip = 64;

const wchar_t kCreateText[] = L"이미지 파일을 만들 수 없습니다 (오류 ";
const wchar_t kLengthText[] = L"이미지 파일 크기를 잡을 수 없습니다. 저장할 곳의 여유 공간과 파일 "
                              L"시스템(FAT32 는 4GB 넘는 파일 불가)을 확인하세요.";
const wchar_t kMemoryText[] = L"메모리가 부족합니다.";
const wchar_t kWriteText[] = L"이미지 파일에 쓰지 못했습니다. 저장할 곳의 여유 공간을 확인하세요. (같은 "
                             L"곳으로 다시 만들면 이어서 합니다)";
const wchar_t kUnexpectedText[] = L"이미지를 만드는 중 예상하지 못한 오류가 났습니다.";

// The page-aligned transfer buffer: the source may be a device opened for unbuffered reads, and
// Volume::ReadNext reads straight into an aligned buffer without its bounce copy.
class PageBuffer {
public:
    explicit PageBuffer(size_t size)
        : data(static_cast<uint8_t*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE))) {
    }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    ~PageBuffer() { Release(); }
    void Release() {
        if (data)
            VirtualFree(std::exchange(data, nullptr), 0, MEM_RELEASE);
    }
    uint8_t* data;
};

// What one run holds while its passes go on; lives on the job thread for the run.
struct ImageRun {
    ImageRun(Volume& source, ImageState& state, const StopToken& stop, std::wstring mapPath)
        : source(source), state(state), stop(stop), mapPath(std::move(mapPath)) {}

    Volume& source;
    HANDLE image = INVALID_HANDLE_VALUE;
    ImageState& state;
    const StopToken& stop;
    std::wstring mapPath;
    uint64_t size = 0;
    std::vector<uint8_t> blocks;
    uint8_t* buffer = nullptr;
    uint64_t bytesDone = 0;
    uint64_t bytesUnreadable = 0;
    bool writeFailed = false;
    uint64_t lastSave = 0;
    uint64_t imagePointer = ~0ull; // where the last write left the image's file pointer; all ones = unknown
};

uint32_t BlockLength(uint64_t size, uint64_t block) {
    return static_cast<uint32_t>(std::min<uint64_t>(kImageBlockBytes, size - block * kImageBlockBytes));
}

bool IsDone(uint8_t blockState) {
    return blockState == ImageBlock::Read || blockState == ImageBlock::Retried;
}

// One write at offset into the image; true only when all len bytes went. Through the file pointer
// rather than an OVERLAPPED position, for the reason Volume::ReadNext gives; the pointer is moved
// only when the last write did not leave it at offset.
bool WriteAt(ImageRun& run, uint64_t offset, const void* data, uint32_t len) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    bool there = std::exchange(run.imagePointer, ~0ull) == offset ||
                 SetFilePointerEx(run.image, to, nullptr, FILE_BEGIN);
    DWORD written = 0;
    if (!there || !WriteFile(run.image, data, len, &written, nullptr) || written != len)
        return false;
    run.imagePointer = offset + len;
    return true;
}

// The map may only claim blocks whose bytes are on the disk: a crash after a map save must not
// leave a block marked read that the system still held in its cache.
void SaveMap(ImageRun& run) {
    FlushFileBuffers(run.image);
    WriteImageMap(run.mapPath, run.size, run.blocks);
    run.lastSave = GetTickCount64();
}

void PublishProgress(ImageRun& run) {
    run.state.bytesDone.store(std::min(run.bytesDone, run.size));
    if (GetTickCount64() - run.lastSave > kSaveEveryMs)
        SaveMap(run);
}

// The first bytes of the map file: its header and up to blocks states. Empty when there is none.
std::vector<uint8_t> ReadMapFile(const std::wstring& mapPath, size_t wanted) {
    FileHandle file(CreateFileW(LongPath(mapPath).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::vector<uint8_t> bytes;
    if (!file.Valid())
        return bytes;
    bytes.resize(wanted);
    size_t got = 0;
    while (got < wanted) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(wanted - got, 1u << 24));
        DWORD read = 0;
        if (!ReadFile(file.Get(), bytes.data() + got, chunk, &read, nullptr) || read == 0)
            break;
        got += read;
    }
    bytes.resize(got);
    return bytes;
}

bool IsFile(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(LongPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The block states of an earlier run of this source into this image, when its map fits.
bool LoadMap(ImageRun& run, const std::wstring& imagePath) {
    std::vector<uint8_t> bytes = ReadMapFile(run.mapPath, kImageMapHeaderBytes + run.blocks.size());
    // Blocks marked done by a map whose image is gone would stay holes.
    if (bytes.size() < kImageMapHeaderBytes || !IsFile(imagePath))
        return false;
    return ParseImageMap(bytes.data(), bytes.size(), run.size, run.blocks);
}

// Opens the image (the existing one when resuming), makes it sparse and sets its length. An empty
// message means it worked.
std::wstring OpenImage(const std::wstring& imagePath, bool resume, uint64_t size, FileHandle& image) {
    HANDLE handle =
        CreateFileW(LongPath(imagePath).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    resume ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return kCreateText + std::to_wstring(GetLastError()) + L")";
    image.Reset(handle);
    // Only the blocks read are written, so a sparse file keeps the unread ones from taking room;
    // a file system without sparse files simply fills them with zeros.
    DWORD returned = 0;
    DeviceIoControl(image.Get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(image.Get(), end, nullptr, FILE_BEGIN) || !SetEndOfFile(image.Get())) {
        image.Close();
        return kLengthText;
    }
    return {};
}

void FirstPass(ImageRun& run) {
    uint64_t skip = 1;
    for (uint64_t i = 0; i < run.blocks.size(); ++i) {
        if (run.stop.Stopped())
            return;
        if (run.blocks[i] != ImageBlock::Unread)
            continue;
        uint64_t offset = i * kImageBlockBytes;
        uint32_t length = BlockLength(run.size, i);
        if (run.source.ReadNext(offset, run.buffer, length)) {
            if (!WriteAt(run, offset, run.buffer, length)) {
                run.writeFailed = true;
                return;
            }
            skip = 1;
            run.blocks[i] = ImageBlock::Read;
            run.bytesDone += kImageBlockBytes;
        } else {
            uint64_t last = std::min<uint64_t>(i + skip, run.blocks.size());
            for (uint64_t k = i; k < last; ++k)
                if (run.blocks[k] == ImageBlock::Unread)
                    run.blocks[k] = ImageBlock::Failed;
            i += skip - 1;
            skip = std::min(skip * 2, kMaxSkip);
        }
        PublishProgress(run);
    }
}

enum class BlockEnd { Done, Stopped, WriteFailed };

// One sector of the second pass: read with retries and written, or given up as a hole.
BlockEnd RetrySector(ImageRun& run, uint64_t offset, uint32_t sector) {
    bool read = run.source.ReadNext(offset, run.buffer, sector);
    for (int attempt = 0; !read && attempt < kSectorRetries && !run.stop.Stopped(); ++attempt) {
        Sleep(kRetryPauseMs);
        read = run.source.ReadNext(offset, run.buffer, sector);
    }
    if (!read) {
        run.bytesUnreadable += sector;
        run.state.bytesUnreadable.store(run.bytesUnreadable);
        return BlockEnd::Done;
    }
    return WriteAt(run, offset, run.buffer, sector) ? BlockEnd::Done : BlockEnd::WriteFailed;
}

// A 64 KiB piece the whole read refused, taken sector by sector.
BlockEnd RetryPiece(ImageRun& run, uint64_t offset, uint32_t length) {
    uint32_t sectorSize = run.source.bytesPerSector;
    for (uint32_t pos = 0; pos < length; pos += sectorSize) {
        if (run.stop.Stopped())
            return BlockEnd::Stopped;
        // The source's length is whole sectors, so only a block's last piece can end short of one;
        // it never does, but a short tail must not be read past.
        uint32_t sector = std::min(sectorSize, length - pos);
        BlockEnd end = RetrySector(run, offset + pos, sector);
        if (end != BlockEnd::Done)
            return end;
    }
    return BlockEnd::Done;
}

BlockEnd RetryBlock(ImageRun& run, uint64_t block) {
    uint64_t start = block * kImageBlockBytes;
    uint32_t length = BlockLength(run.size, block);
    for (uint32_t pos = 0; pos < length; pos += kPieceBytes) {
        if (run.stop.Stopped())
            return BlockEnd::Stopped;
        uint32_t piece = std::min(kPieceBytes, length - pos);
        BlockEnd end = BlockEnd::Done;
        if (run.source.ReadNext(start + pos, run.buffer, piece))
            end = WriteAt(run, start + pos, run.buffer, piece) ? BlockEnd::Done : BlockEnd::WriteFailed;
        else
            end = RetryPiece(run, start + pos, piece);
        if (end == BlockEnd::WriteFailed)
            run.writeFailed = true;
        if (end != BlockEnd::Done)
            return end;
    }
    return BlockEnd::Done;
}

void SecondPass(ImageRun& run) {
    for (uint64_t j = 0; j < run.blocks.size(); ++j) {
        if (run.stop.Stopped() || run.writeFailed)
            return;
        if (run.blocks[j] != ImageBlock::Failed)
            continue;
        if (RetryBlock(run, j) != BlockEnd::Done)
            return;
        run.blocks[j] = ImageBlock::Retried;
        run.bytesDone += kImageBlockBytes;
        PublishProgress(run);
    }
}

void RunImage(const std::wstring& sourcePath, const std::wstring& imagePath, ImageState& state,
              const StopToken& stop) {
    Volume source;
    std::wstring error;
    if (!source.OpenDisk(sourcePath, error)) {
        SetImageError(state, error);
        return;
    }
    ImageRun run(source, state, stop, imagePath + L".map");
    run.size = source.Size();
    state.bytesTotal.store(run.size);
    uint64_t blockCount = ImageBlockCount(run.size);
    if (blockCount > SIZE_MAX / 2)
        throw std::bad_alloc();
    run.blocks.assign(static_cast<size_t>(blockCount), ImageBlock::Unread);
    bool resume = LoadMap(run, imagePath);
    if (resume)
        state.resumed.store(true);

    FileHandle image(INVALID_HANDLE_VALUE);
    error = OpenImage(imagePath, resume, run.size, image);
    if (!error.empty()) {
        SetImageError(state, error);
        return;
    }
    run.image = image.Get();
    PageBuffer buffer(kImageBlockBytes);
    if (!buffer.data) {
        SetImageError(state, kMemoryText);
        return;
    }
    run.buffer = buffer.data;
    for (uint8_t blockState : run.blocks)
        if (IsDone(blockState))
            run.bytesDone += kImageBlockBytes;
    state.bytesDone.store(std::min(run.bytesDone, run.size));
    run.lastSave = GetTickCount64();

    state.pass.store(1);
    FirstPass(run);
    state.pass.store(2);
    SecondPass(run);

    buffer.Release();
    FlushFileBuffers(image.Get());
    image.Close();
    if (!stop.Stopped() && !run.writeFailed && ImageComplete(run.blocks))
        DeleteFileW(LongPath(run.mapPath).c_str());
    else
        WriteImageMap(run.mapPath, run.size, run.blocks);
    if (run.writeFailed)
        SetImageError(state, kWriteText);
    if (stop.Stopped())
        state.stopped.store(true);
}

} // namespace

uint64_t ImageBlockCount(uint64_t size) {
    return size / kImageBlockBytes + (size % kImageBlockBytes != 0);
}

bool ImageComplete(const std::vector<uint8_t>& blocks) {
    return std::all_of(blocks.begin(), blocks.end(), IsDone);
}

bool ParseImageMap(const uint8_t* data, size_t size, uint64_t sourceSize, std::vector<uint8_t>& blocks) {
    if (size < kImageMapHeaderBytes || std::memcmp(data, kMagic, sizeof kMagic) != 0 ||
        LoadLE64(data + 6) != sourceSize)
        return false;
    uint64_t count = ImageBlockCount(sourceSize);
    if (count > size - kImageMapHeaderBytes)
        return false;
    blocks.resize(static_cast<size_t>(count));
    for (size_t i = 0; i < blocks.size(); ++i) {
        uint8_t stored = data[kImageMapHeaderBytes + i];
        // A byte that is no state cannot say the block is on the image, so it is read again.
        blocks[i] = stored <= ImageBlock::Retried ? stored : ImageBlock::Unread;
    }
    return true;
}

void WriteImageMap(const std::wstring& mapPath, uint64_t sourceSize, const std::vector<uint8_t>& blocks) {
    FileHandle file(CreateFileW(LongPath(mapPath).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid())
        return;
    std::vector<uint8_t> bytes(kImageMapHeaderBytes);
    std::memcpy(bytes.data(), kMagic, sizeof kMagic);
    for (int k = 0; k < 8; ++k)
        bytes[6 + k] = static_cast<uint8_t>(sourceSize >> (8 * k));
    bytes.insert(bytes.end(), blocks.begin(), blocks.end());
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 24));
        DWORD written = 0;
        if (!WriteFile(file.Get(), bytes.data() + done, chunk, &written, nullptr) || written == 0)
            return;
        done += written;
    }
}

void SetImageError(ImageState& state, const std::wstring& text) {
    ExclusiveLock hold(state.lock);
    state.message = text;
}

void CreateImage(std::wstring sourcePath, std::wstring imagePath, std::shared_ptr<ImageState> state,
                 StopToken stop) {
    try {
        RunImage(sourcePath, imagePath, *state, stop);
    } catch (const std::bad_alloc&) {
        SetImageError(*state, kMemoryText);
    } catch (...) {
        SetImageError(*state, kUnexpectedText);
    }
    state->finished.store(true);
}

} // namespace Ntfs
