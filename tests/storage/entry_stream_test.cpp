// Streams crafted entries out of a raw image built at test time and byte-compares what reaches the
// sink; writes through OverlapWriter into real files and pipes.
//
// The image (4096-byte clusters, 6 MiB):
//   clusters 0-1023     pseudo-random bytes: incompressible, and no cluster is all zero
//   clusters 1024-1278  zeros
//   cluster 1279        zeros but for one byte 0x01 at offset 4000
//   clusters 1280-1284  and 1300-1303: the first unit of the compressed file in LZNT1, 9 clusters
//                       in two fragments
//   cluster 1310        a broken LZNT1 unit (its first token copies from before the output)
//   cluster 1320        a unit that decodes to only 5000 bytes (the end of a compressed file)
//   clusters 1536 on    lie past the end: every read there fails and comes back as zeros
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "storage/entry_stream.h"

// Allocations of at least failFrom bytes on failingThread throw std::bad_alloc, so the fallbacks
// for exhausted memory can be driven; every other allocation passes straight to the process heap.
namespace {
std::atomic<DWORD> failingThread{0};
size_t failFrom = 0;
} // namespace

void* operator new(size_t size) {
    if (failingThread.load() != 0 && failingThread.load() == GetCurrentThreadId() && size >= failFrom)
        throw std::bad_alloc();
    if (void* p = HeapAlloc(GetProcessHeap(), 0, size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    if (p)
        HeapFree(GetProcessHeap(), 0, p);
}
void operator delete(void* p, size_t) noexcept {
    operator delete(p);
}

namespace {

using Bytes = std::vector<uint8_t>;
using Ntfs::Run;
namespace CopyResult = Ntfs::CopyResult;

constexpr uint32_t KiB = 1024;
constexpr uint32_t MiB = 1024 * 1024;
constexpr uint32_t kCluster = 4096;
constexpr uint64_t kImageClusters = 1536;
constexpr uint64_t kZeroClusters = 1024;
constexpr uint64_t kOneByteCluster = 1279;
constexpr uint64_t kPastEnd = 2000;
constexpr uint64_t kUnitBytes = 16 * kCluster;
constexpr uint64_t kBrokenUnit = 1310;
constexpr uint64_t kShortUnit = 1320;
constexpr uint64_t kNoLimit = ~0ull;
// Times a cluster's size, this start wraps past 2^64 onto cluster 1.
constexpr int64_t kWrappingStart = (1ll << 52) + 1;

// Arms the failing allocator on this thread for its scope.
struct FailLargeAllocations {
    explicit FailLargeAllocations(size_t from) {
        failFrom = from;
        failingThread = GetCurrentThreadId();
    }
    ~FailLargeAllocations() { failingThread = 0; }
};

Bytes Pseudorandom(size_t n, uint32_t seed) {
    Bytes out(n);
    for (uint8_t& b : out) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        b = static_cast<uint8_t>(seed >> 24);
    }
    return out;
}

Bytes Zeros(size_t n) {
    return Bytes(n, 0);
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes Head(Bytes bytes, size_t n) {
    bytes.resize(n);
    return bytes;
}

std::wstring TempFolder() {
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    return std::wstring(buffer, n);
}

bool WriteWholeFile(const std::wstring& path, const Bytes& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
              written == bytes.size();
    CloseHandle(file);
    return ok;
}

Bytes ReadWholeFile(const std::wstring& path) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    Bytes bytes(GetFileSize(file, nullptr));
    DWORD got = 0;
    if (!bytes.empty() && !ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr))
        bytes.clear();
    CloseHandle(file);
    return bytes;
}

// LZNT1 as NTFS writes it (4 KiB chunks, each stored raw when compressing does not shrink it).
// Written here because Wine's RtlCompressBuffer only ever stores chunks raw; ntdll's decoder, the
// one under test, is what has to understand it.
//   chunk header u16: bits 0-11 data bytes - 1, bits 12-14 signature 3, bit 15 compressed
//   compressed data: a flag byte (bit i set = token i is a copy), then up to eight tokens: a literal
//   byte, or a u16 copy of (low bits) length - 3 and (high bits) displacement - 1, where the
//   displacement gets more bits the further into the chunk the copy starts.
Bytes CompressChunk(const uint8_t* data, uint32_t n) {
    Bytes out;
    uint32_t pos = 0;
    while (pos < n) {
        size_t flags = out.size();
        out.push_back(0);
        for (int bit = 0; bit < 8 && pos < n; ++bit) {
            uint32_t shift = 12;
            for (uint32_t i = pos - 1; pos > 0 && i >= 0x10; i >>= 1)
                --shift;
            uint32_t maxLength = std::min((0xFFFFu >> (16 - shift)) + 3, n - pos);
            uint32_t maxDisplacement = std::min(pos, 1u << (16 - shift));
            uint32_t bestLength = 0;
            uint32_t bestDisplacement = 0;
            for (uint32_t d = 1; d <= maxDisplacement && bestLength < maxLength; ++d) {
                uint32_t length = 0;
                while (length < maxLength && data[pos + length] == data[pos + length - d])
                    ++length;
                if (length > bestLength) {
                    bestLength = length;
                    bestDisplacement = d;
                }
            }
            if (bestLength < 3) {
                out.push_back(data[pos++]);
                continue;
            }
            uint32_t token = (bestDisplacement - 1) << shift | (bestLength - 3);
            out.push_back(static_cast<uint8_t>(token));
            out.push_back(static_cast<uint8_t>(token >> 8));
            out[flags] |= static_cast<uint8_t>(1 << bit);
            pos += bestLength;
        }
    }
    return out;
}

Bytes CompressLznt1(const Bytes& data) {
    Bytes out;
    for (size_t at = 0; at < data.size(); at += 4096) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(4096, data.size() - at));
        Bytes packed = CompressChunk(data.data() + at, n);
        bool raw = packed.size() >= n;
        uint16_t header =
            static_cast<uint16_t>(((raw ? n : packed.size()) - 1) | 0x3000 | (raw ? 0 : 0x8000));
        out.push_back(static_cast<uint8_t>(header));
        out.push_back(static_cast<uint8_t>(header >> 8));
        if (raw)
            out.insert(out.end(), data.begin() + at, data.begin() + at + n);
        else
            out.insert(out.end(), packed.begin(), packed.end());
    }
    return out;
}

Bytes Text(size_t n) {
    const char text[] = "Kelvora keeps every byte. ";
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(text[i % (sizeof(text) - 1)]);
    return out;
}

// The first unit of the compressed file: eight incompressible 4 KiB chunks and eight of
// repeated text, so that it packs into 9 of its 16 clusters.
Bytes FirstUnitText() {
    Bytes unit;
    for (int chunk = 0; chunk < 16; ++chunk) {
        Bytes part = chunk % 2 == 0 ? Pseudorandom(kCluster, 1000 + chunk) : Text(kCluster);
        unit.insert(unit.end(), part.begin(), part.end());
    }
    return unit;
}

struct Outcome {
    int32_t result = 0;
    Bytes bytes;
    std::vector<uint32_t> pieces;
    uint64_t progress = 0;
};

// How a test sink answers.
enum class SinkMode { Accept, StopOnFirst, Refuse, StopAndRefuse };

Ntfs::Entry InClusters(uint64_t size, std::vector<Run> runs) {
    Ntfs::Entry entry;
    entry.hasData = true;
    entry.size = size;
    entry.runs = std::move(runs);
    return entry;
}

Ntfs::Entry Compressed(uint64_t size, std::vector<Run> runs, uint16_t unitShift = 4) {
    Ntfs::Entry entry = InClusters(size, std::move(runs));
    entry.compressed = true;
    entry.compressionUnit = unitShift;
    return entry;
}

Ntfs::Entry Resident(Bytes data, uint64_t size) {
    Ntfs::Entry entry;
    entry.hasData = true;
    entry.resident = true;
    entry.residentData = std::move(data);
    entry.size = size;
    return entry;
}

class EntryStream : public testing::Test {
protected:
    static void SetUpTestSuite() {
        image = new Bytes(Pseudorandom(kZeroClusters * kCluster, 7));
        image->resize(kImageClusters * kCluster, 0);
        (*image)[kOneByteCluster * kCluster + 4000] = 1;
        firstUnit = new Bytes(FirstUnitText());
        packedUnit = new Bytes(CompressLznt1(*firstUnit));
        Bytes packed = *packedUnit;
        packed.resize(9 * kCluster, 0);
        std::memcpy(image->data() + 1280 * kCluster, packed.data(), 5 * kCluster);
        std::memcpy(image->data() + 1300 * kCluster, packed.data() + 5 * kCluster, 4 * kCluster);
        // A compressed chunk whose first token copies from before the start of the output.
        const uint8_t broken[] = {0x02, 0xB0, 0x01, 0x00, 0x00};
        std::memcpy(image->data() + kBrokenUnit * kCluster, broken, sizeof(broken));
        shortUnit = new Bytes(Text(5000));
        Bytes packedShort = CompressLznt1(*shortUnit);
        shortPackedSize = packedShort.size();
        if (shortPackedSize <= kCluster)
            std::memcpy(image->data() + kShortUnit * kCluster, packedShort.data(), shortPackedSize);
        imagePath = new std::wstring(TempFolder() + L"entry_stream_" +
                                     std::to_wstring(GetCurrentProcessId()) + L".img");
        imageWritten = WriteWholeFile(*imagePath, *image);
    }

    static void TearDownTestSuite() {
        DeleteFileW(imagePath->c_str());
        delete image;
        delete firstUnit;
        delete packedUnit;
        delete shortUnit;
        delete imagePath;
    }

    void SetUp() override {
        ASSERT_TRUE(imageWritten);
        std::wstring error;
        ASSERT_TRUE(volume.OpenDisk(*imagePath, error));
    }

    // Clusters of the image as the source holds them (zeros past its end).
    static Bytes Image(uint64_t first, uint64_t count) {
        Bytes out(count * kCluster, 0);
        for (uint64_t c = 0; c < count && first + c < kImageClusters; ++c)
            std::memcpy(out.data() + c * kCluster, image->data() + (first + c) * kCluster, kCluster);
        return out;
    }

    Outcome Stream(const Ntfs::Entry& entry, uint64_t maxBytes = kNoLimit, SinkMode mode = SinkMode::Accept) {
        Outcome out;
        auto flag = std::make_shared<std::atomic<bool>>(false);
        Ntfs::StopToken stop(flag);
        Ntfs::EntrySink sink = [&](const uint8_t* data, uint32_t length) {
            out.bytes.insert(out.bytes.end(), data, data + length);
            out.pieces.push_back(length);
            if (mode == SinkMode::StopOnFirst || mode == SinkMode::StopAndRefuse)
                *flag = true;
            return mode == SinkMode::Accept || mode == SinkMode::StopOnFirst;
        };
        Ntfs::RecoverState progress;
        out.result = Ntfs::StreamEntry(volume, entry, sink, progress, stop, maxBytes);
        out.progress = progress.bytesDone;
        return out;
    }

    static inline Bytes* image = nullptr;
    static inline Bytes* firstUnit = nullptr;
    static inline Bytes* packedUnit = nullptr;
    static inline Bytes* shortUnit = nullptr;
    static inline size_t shortPackedSize = 0;
    static inline std::wstring* imagePath = nullptr;
    static inline bool imageWritten = false;
    Ntfs::Volume volume;
};

struct Case {
    const char* what;
    Ntfs::Entry entry;
    uint64_t maxBytes;
    int32_t result;
    Bytes bytes;
    uint64_t progress;
};

void Check(const Case& c, const Outcome& out) {
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.bytes.size(), c.bytes.size());
    EXPECT_TRUE(out.bytes == c.bytes) << "delivered bytes differ";
    EXPECT_EQ(out.progress, c.progress);
}

TEST_F(EntryStream, ResidentData) {
    Bytes fifty = Pseudorandom(50, 3);
    std::vector<Case> cases = {
        {"limit below the size", Resident(fifty, 50), 20, CopyResult::Complete, Head(fifty, 20), 50},
        {"fewer resident bytes than the size", Resident(Head(fifty, 30), 50), kNoLimit, CopyResult::Partial,
         Head(fifty, 30), 50},
        {"empty", Resident({}, 0), kNoLimit, CopyResult::Complete, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome out = Stream(c.entry, c.maxBytes);
        Check(c, out);
        EXPECT_EQ(out.pieces.size(), c.bytes.empty() ? 0u : 1u);
    }
}

TEST_F(EntryStream, PlainAndSparseData) {
    const uint64_t ones = ~0ull;
    std::vector<Case> cases = {
        {"a 10-byte file", InClusters(10, {{5, 1}}), kNoLimit, CopyResult::Complete, Head(Image(5, 1), 10),
         10},
        {"runs and a hole in file order", InClusters(6 * kCluster - 5, {{10, 2}, {-1, 3}, {20, 1}}), kNoLimit,
         CopyResult::Complete,
         Head(Join({Image(10, 2), Zeros(3 * kCluster), Image(20, 1)}), 6 * kCluster - 5), 6 * kCluster - 5},
        {"runs shorter than the size", InClusters(4 * kCluster - 100, {{30, 3}}), kNoLimit,
         CopyResult::Partial, Image(30, 3), 4 * kCluster - 100},
        {"fully sparse", InClusters(MiB, {{-1, 256}}), kNoLimit, CopyResult::Complete, Zeros(MiB), MiB},
        {"limit on a 10 MiB file", InClusters(10 * MiB, {{0, 2560}}), 65536, CopyResult::Complete,
         Image(0, 16), 65536},
        {"run length wrapping past 2^64", InClusters(3 * kCluster, {{0, (1ull << 52) + 1}}), kNoLimit,
         CopyResult::Complete, Image(0, 3), 3 * kCluster},
        {"run start wrapping past 2^64", InClusters(kCluster, {{kWrappingStart, 1}}), kNoLimit,
         CopyResult::Partial, Zeros(kCluster), kCluster},
        {"a size of all ones", InClusters(ones, {{0, 2}}), kNoLimit, CopyResult::Partial, Image(0, 2), ones},
        // A piece whose extension record is gone is zeros too, but the file is not whole.
        {"a piece whose location was lost", InClusters(3 * kCluster, {{10, 1}, {Ntfs::kMissingRun, 1}, {20, 1}}),
         kNoLimit, CopyResult::Partial, Join({Image(10, 1), Zeros(kCluster), Image(20, 1)}), 3 * kCluster},
        {"a lost piece of compressed data", Compressed(kUnitBytes, {{Ntfs::kMissingRun, 16}}), kNoLimit,
         CopyResult::Partial, Zeros(kUnitBytes), kUnitBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Check(c, Stream(c.entry, c.maxBytes));
    }
}

TEST_F(EntryStream, LargeFilesGoInPiecesOfAtMostFourMiB) {
    Outcome out = Stream(InClusters(5 * MiB, {{0, 1280}}));
    EXPECT_EQ(out.result, CopyResult::Complete);
    EXPECT_EQ(out.pieces, (std::vector<uint32_t>{4 * MiB, MiB}));
    EXPECT_TRUE(out.bytes == Image(0, 1280));
}

// Zeros prove the space was wiped only when they were really read.
TEST_F(EntryStream, AllZeroOnlyForZerosThatWereRead) {
    std::vector<Case> cases = {
        {"zero clusters", InClusters(4 * kCluster, {{kZeroClusters, 4}}), kNoLimit, CopyResult::AllZero,
         Zeros(4 * kCluster), 4 * kCluster},
        {"sparse and zero clusters", InClusters(4 * kCluster, {{-1, 2}, {kZeroClusters, 2}}), kNoLimit,
         CopyResult::AllZero, Zeros(4 * kCluster), 4 * kCluster},
        {"one non-zero byte", InClusters(4 * kCluster, {{kOneByteCluster - 3, 4}}), kNoLimit,
         CopyResult::Complete, Image(kOneByteCluster - 3, 4), 4 * kCluster},
        {"unreadable clusters", InClusters(2 * kCluster, {{kPastEnd, 2}}), kNoLimit, CopyResult::Partial,
         Zeros(2 * kCluster), 2 * kCluster},
        {"zero clusters then an unreadable one",
         InClusters(2 * kCluster, {{kZeroClusters, 1}, {kPastEnd, 1}}), kNoLimit, CopyResult::Partial,
         Zeros(2 * kCluster), 2 * kCluster},
        {"unreadable compressed unit", Compressed(kUnitBytes, {{kPastEnd, 16}}), kNoLimit,
         CopyResult::Partial, Zeros(kUnitBytes), kUnitBytes},
        {"stored compressed unit of zeros", Compressed(kUnitBytes, {{kZeroClusters, 16}}), kNoLimit,
         CopyResult::AllZero, Zeros(kUnitBytes), kUnitBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Check(c, Stream(c.entry, c.maxBytes));
    }
}

TEST_F(EntryStream, EntryWithItsOwnDataAreaAndClusterSize) {
    Ntfs::Entry entry = InClusters(4096, {{1, 2}});
    entry.partitionOffset = 3 * kCluster + 512;
    entry.clusterSize = 2048;
    Outcome out = Stream(entry);
    EXPECT_EQ(out.result, CopyResult::Complete);
    Bytes expected(image->begin() + 3 * kCluster + 512 + 2048,
                   image->begin() + 3 * kCluster + 512 + 2048 + 4096);
    EXPECT_TRUE(out.bytes == expected);
    EXPECT_EQ(volume.dataOffset, 3u * kCluster + 512);
    EXPECT_EQ(volume.clusterSize, 2048u);
}

// A sector count whose bytes pass 64 bits must not wrap the source's size down to a few bytes,
// past which every cluster would be taken for unreadable and delivered as zeros.
TEST_F(EntryStream, SectorCountPastSixtyFourBitsKeepsTheSourceReadable) {
    volume.totalSectors = (1ull << 55) + 8; // times 512 bytes: 2^64 + 4096
    EXPECT_EQ(volume.Size(), ~0ull);
    Outcome out = Stream(InClusters(2 * kCluster, {{5, 2}}));
    EXPECT_EQ(out.result, CopyResult::Complete);
    EXPECT_TRUE(out.bytes == Image(5, 2));
    // The device's own end still ends the reads.
    out = Stream(InClusters(2 * kCluster, {{kImageClusters - 1, 2}}));
    EXPECT_EQ(out.result, CopyResult::Partial);
    EXPECT_TRUE(out.bytes == Join({Image(kImageClusters - 1, 1), Zeros(kCluster)}));
}

TEST_F(EntryStream, ImpossibleClusterSizeDeliversNothing) {
    Ntfs::Entry entry = InClusters(3 * kCluster, {{0, 3}});
    entry.clusterSize = 0x80000000u;
    Outcome out = Stream(entry);
    EXPECT_EQ(out.result, CopyResult::Partial);
    EXPECT_TRUE(out.bytes.empty());
    EXPECT_EQ(out.progress, 3u * kCluster);
    EXPECT_EQ(volume.clusterSize, kCluster); // the volume keeps its own geometry
}

TEST_F(EntryStream, CompressedUnitsAreDecodedStoredOrSparse) {
    ASSERT_EQ((packedUnit->size() + kCluster - 1) / kCluster, 9u)
        << "the first unit should pack into 9 clusters";
    const uint64_t size = 2 * kUnitBytes + 5000;
    // Unit 0: 9 clusters in two fragments, then 7 sparse VCNs. Unit 1: all 16 clusters (stored),
    // in two fragments. Unit 2: sparse.
    Ntfs::Entry entry = Compressed(size, {{1280, 5}, {1300, 4}, {-1, 7}, {100, 10}, {200, 6}, {-1, 16}});
    Outcome out = Stream(entry);
    EXPECT_EQ(out.result, CopyResult::Complete);
    EXPECT_EQ(out.pieces, (std::vector<uint32_t>{kUnitBytes, kUnitBytes, 5000}));
    EXPECT_TRUE(Head(out.bytes, kUnitBytes) == *firstUnit) << "decoded unit differs";
    EXPECT_TRUE(out.bytes == Join({*firstUnit, Image(100, 10), Image(200, 6), Zeros(5000)}));
    EXPECT_EQ(out.progress, size);
}

// A unit that decodes to less than its size follows a full one: the rest must be zeros, not what
// the previous unit left in the buffer.
TEST_F(EntryStream, ShortCompressedUnitEndsInZeros) {
    ASSERT_LE(shortPackedSize, kCluster) << "the short unit should pack into one cluster";
    Ntfs::Entry entry =
        Compressed(2 * kUnitBytes, {{1280, 5}, {1300, 4}, {-1, 7}, {kShortUnit, 1}, {-1, 15}});
    Outcome out = Stream(entry);
    EXPECT_EQ(out.result, CopyResult::Complete);
    EXPECT_TRUE(out.bytes == Join({*firstUnit, *shortUnit, Zeros(kUnitBytes - shortUnit->size())}));
}

TEST_F(EntryStream, DamagedCompressedData) {
    std::vector<Case> cases = {
        {"broken LZNT1 unit", Compressed(kUnitBytes, {{kBrokenUnit, 9}, {-1, 7}}), kNoLimit,
         CopyResult::Partial, Zeros(kUnitBytes), kUnitBytes},
        {"runs end before the size", Compressed(3 * kUnitBytes, {{100, 16}}), kNoLimit, CopyResult::Partial,
         Image(100, 16), 3 * kUnitBytes},
        {"cluster numbers wrapping past 2^64", Compressed(kUnitBytes, {{kWrappingStart, 16}}), kNoLimit,
         CopyResult::Partial, Zeros(kUnitBytes), kUnitBytes},
        // A map of every VCN the size claims would need gigabytes; the runs bound the walk.
        {"huge size, huge sparse run, small limit", Compressed(1ull << 40, {{-1, 1ull << 28}}),
         2 * kUnitBytes, CopyResult::Complete, Zeros(2 * kUnitBytes), 2 * kUnitBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Check(c, Stream(c.entry, c.maxBytes));
    }
}

// Only units NTFS could have written are decoded; any other unit size is damage and must neither
// shift by an unchecked exponent nor allocate what it claims.
TEST_F(EntryStream, CompressionUnitBounds) {
    struct Bound {
        uint16_t shift;
        uint32_t clusterSize;
        bool accepted;
    };
    const Bound bounds[] = {
        {0, kCluster, false},   {1, kCluster, true},      {8, kCluster, true},  {9, kCluster, false},
        {32, kCluster, false},
        {255, kCluster, false}, {65535, kCluster, false}, {5, 65536, false},    {4, 65536, true},
    };
    for (const Bound& b : bounds) {
        SCOPED_TRACE(testing::Message()
                     << "unit 2^" << b.shift << " of " << b.clusterSize << "-byte clusters");
        // The whole unit (or 256 clusters) allocated: stored as it is when the unit is accepted.
        const uint64_t clusters = 256;
        Ntfs::Entry entry =
            Compressed(clusters * kCluster, {{0, clusters * kCluster / b.clusterSize}}, b.shift);
        entry.clusterSize = b.clusterSize;
        Outcome out = Stream(entry);
        EXPECT_EQ(out.result, b.accepted ? CopyResult::Complete : CopyResult::Partial);
        EXPECT_TRUE(out.bytes == (b.accepted ? Image(0, clusters) : Zeros(clusters * kCluster)));
        EXPECT_EQ(out.progress, clusters * kCluster);
    }
}

TEST_F(EntryStream, StopsAndRefusals) {
    const Bytes fifty = Pseudorandom(50, 3);
    struct StopCase {
        const char* what;
        Ntfs::Entry entry;
        SinkMode mode;
        int32_t result;
        size_t pieces;
    };
    const StopCase cases[] = {
        {"stopped by the user during plain data", InClusters(8 * MiB + 1, {{-1, 2049}}),
         SinkMode::StopOnFirst, CopyResult::Stopped, 1},
        {"stopped during compressed data", Compressed(3 * kUnitBytes, {{100, 48}}), SinkMode::StopOnFirst,
         CopyResult::Stopped, 1},
        {"plain sink refuses", InClusters(kCluster, {{0, 1}}), SinkMode::Refuse, CopyResult::WriteFailed, 1},
        {"compressed sink refuses", Compressed(kUnitBytes, {{0, 16}}), SinkMode::Refuse,
         CopyResult::WriteFailed, 1},
        {"resident sink refuses", Resident(fifty, 50), SinkMode::Refuse, CopyResult::WriteFailed, 1},
        {"sink refuses because of a stop", InClusters(kCluster, {{0, 1}}), SinkMode::StopAndRefuse,
         CopyResult::Stopped, 1},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome out = Stream(c.entry, kNoLimit, c.mode);
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.pieces.size(), c.pieces);
    }
}

TEST_F(EntryStream, StopBeforeTheFirstPiece) {
    auto flag = std::make_shared<std::atomic<bool>>(true);
    Ntfs::RecoverState progress;
    int calls = 0;
    Ntfs::EntrySink sink = [&calls](const uint8_t*, uint32_t) {
        ++calls;
        return true;
    };
    for (const Ntfs::Entry& entry : {InClusters(kCluster, {{0, 1}}), Compressed(kUnitBytes, {{0, 16}})}) {
        EXPECT_EQ(Ntfs::StreamEntry(volume, entry, sink, progress, Ntfs::StopToken(flag), kNoLimit),
                  CopyResult::Stopped);
    }
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(progress.bytesDone.load(), 0u);
}

// A file of the test folder, deleted at the end of the test.
class ScratchFile {
public:
    explicit ScratchFile(const wchar_t* name)
        : path(TempFolder() + name + std::to_wstring(GetCurrentProcessId()) + L".bin") {}
    ~ScratchFile() { DeleteFileW(path.c_str()); }
    HANDLE Open(DWORD access) const {
        return CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    }

    const std::wstring path;
};

TEST_F(EntryStream, CopyEntrySinkWritesTheFileAndKeepsItsBytes) {
    const Ntfs::Entry entry = InClusters(5 * MiB - 100, {{0, 1280}});
    const Bytes expected = Head(Image(0, 1280), 5 * MiB - 100);
    for (bool keeping : {true, false}) {
        SCOPED_TRACE(keeping ? "keeping" : "not keeping");
        ScratchFile out(L"entry_stream_copy_");
        HANDLE file = out.Open(GENERIC_WRITE);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        Bytes keep;
        int32_t result = 0;
        {
            Ntfs::OverlapWriter writer(file);
            Ntfs::RecoverState progress;
            result = Ntfs::StreamEntry(volume, entry, Ntfs::CopyEntrySink(keeping ? &keep : nullptr, writer),
                                       progress, Ntfs::StopToken(), kNoLimit);
            EXPECT_TRUE(writer.Finish());
        }
        CloseHandle(file);
        EXPECT_EQ(result, CopyResult::Complete);
        EXPECT_TRUE(ReadWholeFile(out.path) == expected);
        EXPECT_TRUE(keep == (keeping ? expected : Bytes()));
    }
}

TEST(OverlapWriter, CopyEntrySinkGoesOnWhenMemoryRunsOut) {
    ScratchFile out(L"overlap_memory_");
    HANDLE file = out.Open(GENERIC_WRITE);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const Bytes first = Pseudorandom(2 * MiB, 11);
    const Bytes second = Pseudorandom(2 * MiB, 12);
    Bytes keep = {1, 2, 3};
    {
        Ntfs::OverlapWriter writer(file);
        Ntfs::EntrySink sink = Ntfs::CopyEntrySink(&keep, writer);
        {
            // Neither the kept copy nor the background copy can be made: the piece is written at once.
            FailLargeAllocations noLargeBlocks(MiB);
            EXPECT_TRUE(sink(first.data(), static_cast<uint32_t>(first.size())));
        }
        EXPECT_TRUE(keep.empty());
        EXPECT_TRUE(sink(second.data(), static_cast<uint32_t>(second.size())));
        EXPECT_TRUE(writer.Finish());
    }
    CloseHandle(file);
    EXPECT_TRUE(keep.empty()) << "an abandoned keep buffer must stay unused";
    EXPECT_TRUE(ReadWholeFile(out.path) == Join({first, second}));
}

TEST(OverlapWriter, PiecesOfAnySizeLandInOrder) {
    ScratchFile out(L"overlap_order_");
    HANDLE file = out.Open(GENERIC_WRITE);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const std::vector<Bytes> pieces = {Pseudorandom(10, 1),      Pseudorandom(2 * MiB, 2),
                                       Pseudorandom(3 * MiB, 3), Pseudorandom(MiB - 1, 4),
                                       Pseudorandom(MiB, 5),     Pseudorandom(100, 6)};
    {
        Ntfs::OverlapWriter writer(file);
        for (const Bytes& piece : pieces) {
            // The writer copies a background piece, so the caller may overwrite its buffer at once.
            Bytes reused = piece;
            EXPECT_TRUE(writer.Write(reused.data(), static_cast<uint32_t>(reused.size())));
            std::fill(reused.begin(), reused.end(), 0xEE);
        }
        EXPECT_TRUE(writer.Finish());
        EXPECT_TRUE(writer.Finish()); // nothing pending any more
    }
    CloseHandle(file);
    Bytes expected;
    for (const Bytes& piece : pieces)
        expected.insert(expected.end(), piece.begin(), piece.end());
    EXPECT_TRUE(ReadWholeFile(out.path) == expected);
}

// A write that fails on the background thread is reported by whatever comes next.
TEST(OverlapWriter, FailuresAreReported) {
    struct Step {
        uint32_t length; // 0 = Finish
        bool result;
    };
    struct FailCase {
        const char* what;
        std::vector<Step> steps;
    };
    const FailCase cases[] = {
        {"small piece fails at once", {{10, false}}},
        {"background failure, then a small piece", {{2 * MiB, true}, {10, false}}},
        {"background failure, then a large piece", {{2 * MiB, true}, {2 * MiB, false}}},
        {"background failure, then Finish", {{2 * MiB, true}, {0, false}}},
    };
    const Bytes data = Pseudorandom(2 * MiB, 9);
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFile out(L"overlap_fail_");
        HANDLE readOnly = out.Open(GENERIC_READ);
        ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
        {
            Ntfs::OverlapWriter writer(readOnly);
            for (const Step& step : c.steps)
                EXPECT_EQ(step.length ? writer.Write(data.data(), step.length) : writer.Finish(),
                          step.result);
        }
        CloseHandle(readOnly);
    }
}

// Reads a pipe to its end once told to, or after five seconds.
class PipeReader {
public:
    PipeReader() {
        CreatePipe(&readEnd, &writeEnd, nullptr, 4096);
        go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread = std::thread([this] {
            toldInTime = WaitForSingleObject(go, 5000) == WAIT_OBJECT_0;
            uint8_t buffer[65536];
            DWORD got = 0;
            while (ReadFile(readEnd, buffer, sizeof(buffer), &got, nullptr) && got > 0)
                bytes.insert(bytes.end(), buffer, buffer + got);
        });
    }
    ~PipeReader() {
        if (thread.joinable())
            Done();
        CloseHandle(readEnd);
        CloseHandle(go);
    }
    void Go() { SetEvent(go); }
    // Closes the writing end and waits until the reader has everything.
    void Done() {
        CloseHandle(writeEnd);
        thread.join();
    }

    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    HANDLE go = nullptr;
    std::atomic<bool> toldInTime{false};
    Bytes bytes;
    std::thread thread;
};

TEST(OverlapWriter, LargePieceReturnsBeforeItIsWritten) {
    const Bytes data = Pseudorandom(2 * MiB, 21);
    for (bool finish : {true, false}) {
        SCOPED_TRACE(finish ? "joined by Finish" : "joined by the destructor");
        PipeReader reader;
        {
            Ntfs::OverlapWriter writer(reader.writeEnd);
            // Nobody reads the pipe yet, so a write on this thread could not return.
            EXPECT_TRUE(writer.Write(data.data(), static_cast<uint32_t>(data.size())));
            reader.Go();
            if (finish) {
                EXPECT_TRUE(writer.Finish());
            }
        }
        reader.Done();
        EXPECT_TRUE(reader.toldInTime);
        EXPECT_TRUE(reader.bytes == data);
    }
}

} // namespace
