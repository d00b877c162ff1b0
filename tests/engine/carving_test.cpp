// Carving free clusters: hand-built images with files at chosen clusters and a chosen allocation
// bitmap (runs and read-ahead, skips over confirmed files, ratings, used clusters), and the carving
// images of make_carve.sh as whole deep scans and deep continuations.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "engine/carving.h"
#include "engine/scan.h"
#include "formats/crc32.h"
#include "tests/engine/scan_fixture.h"
#include "tests/engine/temp_folder.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kCluster = 4096;
const wchar_t kCarvedFolder[] = L"X:\\(빈 공간에서 찾은 파일)";

void PutBE32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void PutLE32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A PNG whose one private chunk holds payload (so a file can hide inside it), with real CRCs.
Bytes Png(const Bytes& payload) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&](const char* kind, const Bytes& data) {
        Bytes c(8 + data.size() + 4);
        PutBE32(c, 0, static_cast<uint32_t>(data.size()));
        std::memcpy(c.data() + 4, kind, 4);
        std::copy(data.begin(), data.end(), c.begin() + 8);
        PutBE32(c, 8 + data.size(), FileCheck::Crc32(c.data() + 4, 4 + data.size()));
        png.insert(png.end(), c.begin(), c.end());
    };
    Bytes header(13);
    PutBE32(header, 0, 1);
    PutBE32(header, 4, 1);
    header[8] = 8;
    chunk("IHDR", header);
    chunk("prVt", payload);
    chunk("IDAT", {0x78, 0x9C, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01});
    chunk("IEND", {});
    return png;
}

// A BMP header claiming size bytes: measured by its header alone, so never confirmed.
Bytes Bmp(uint32_t size) {
    Bytes bmp = testfiles::Pattern(size, 9);
    bmp[0] = 'B';
    bmp[1] = 'M';
    PutLE32(bmp, 2, size);
    PutLE32(bmp, 6, 0);
    PutLE32(bmp, 10, 54);
    PutLE32(bmp, 14, 40);
    return bmp;
}

std::string Utf8(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

Bytes Photo() {
    auto bytes = testfiles::ReadFileBytes(testfixtures::FixturePath("carve.files/05.jpg"));
    return bytes ? *bytes : Bytes{};
}

// A scratch image of clusters 4 KiB clusters from byte 0, with files written at chosen clusters and
// an allocation bitmap the test sets; the state is that of a drive X:.
struct CarveImage {
    explicit CarveImage(uint64_t clusters, uint32_t clusterSize = kCluster)
        : folder(L"carving"), bitmap((clusters + 7) / 8, 0), cluster(clusterSize) {
        path = folder.path + L"\\image.bin";
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        LARGE_INTEGER end{};
        end.QuadPart = static_cast<LONGLONG>(clusters * cluster);
        SetFilePointerEx(file, end, nullptr, FILE_BEGIN);
        SetEndOfFile(file);
        CloseHandle(file);
        state.sourcePath = L"X:\\";
        count = clusters;
    }
    void Write(uint64_t first, const Bytes& bytes) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        LARGE_INTEGER at{};
        at.QuadPart = static_cast<LONGLONG>(first * this->cluster);
        SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
        DWORD written = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
    }
    void Use(uint64_t first, uint64_t n) {
        for (uint64_t c = first; c < first + n; ++c)
            bitmap[c / 8] |= static_cast<uint8_t>(1u << (c % 8));
    }
    void Carve() {
        std::wstring error;
        ASSERT_TRUE(volume.OpenDisk(path, error));
        volume.clusterSize = cluster;
        volume.clusterCount = count;
        volume.dataOffset = 0;
        Ntfs::CarveFreeSpace(volume, bitmap, state, Ntfs::StopToken());
    }
    // The carved entry starting at cluster c, or null.
    const Ntfs::Entry* At(uint64_t c) const {
        for (const Ntfs::Entry& entry : state.entries)
            if (entry.carved && !entry.runs.empty() && entry.runs[0].start == int64_t(c))
                return &entry;
        return nullptr;
    }

    testfiles::TempFolder folder;
    std::wstring path;
    std::vector<uint8_t> bitmap;
    uint32_t cluster;
    uint64_t count = 0;
    Ntfs::Volume volume;
    Ntfs::ScanState state;
};

TEST(NextFreeRun, RunsEndAtASetBitTheChunkOrTheTotal) {
    std::vector<uint8_t> bitmap(32, 0xFF); // 256 clusters, all in use
    bitmap[0] = 0x0F;                      // 4-7 free
    bitmap[9] = 0xFE;                      // 72 free
    bitmap[20] = 0x00;                     // 160-167 free
    bitmap[21] = 0x00;                     // 168-175 free
    struct Case {
        uint64_t from, total, chunk;
        bool found;
        uint64_t start, end;
    } cases[] = {
        {0, 256, 100, true, 4, 8},
        {6, 256, 100, true, 6, 8},
        {8, 256, 100, true, 72, 73},   // bytes 1-8 are skipped 64 bits at a time from bit 64 on
        {73, 256, 100, true, 160, 176},
        {73, 256, 5, true, 160, 165},  // no longer than a chunk
        {73, 170, 100, true, 160, 170}, // nor past the total
        {176, 256, 100, false, 0, 0},
        {0, 4, 100, false, 0, 0},
        {200, 9999, 100, false, 0, 0}, // past the bitmap counts as in use
    };
    for (const Case& c : cases) {
        uint64_t s = 0, e = 0;
        SCOPED_TRACE(c.from);
        ASSERT_EQ(Ntfs::NextFreeRun(bitmap, c.from, c.total, c.chunk, s, e), c.found);
        if (c.found) {
            EXPECT_EQ(s, c.start);
            EXPECT_EQ(e, c.end);
        }
    }
}

// 32 MiB of free clusters are four runs of 2,048 clusters: a photo starting in the first run's last
// cluster is measured with the read-ahead's bytes; a PNG hiding a photo in its own chunk, from the
// second run into the fourth, is skipped over as a whole, the clusters jumped over counted done.
TEST(CarveFreeSpace, AcrossRunsAndOverConfirmedFiles) {
    Bytes photo = Photo();
    ASSERT_GT(photo.size(), kCluster);
    CarveImage image(8192);
    image.Write(2047, photo);
    Bytes payload(2200 * kCluster, 0x55);
    // The hidden photo begins exactly at a cluster start inside the PNG (its chunk data at byte 41).
    std::copy(photo.begin(), photo.end(), payload.begin() + (3 * kCluster - 41));
    Bytes png = Png(payload);
    image.Write(4000, png);
    image.Write(7000, photo);
    image.Carve();
    ASSERT_EQ(image.state.entries.size(), 3u);
    const Ntfs::Entry* first = image.At(2047);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->size, photo.size());
    EXPECT_EQ(first->name, L"찾은파일_000001.jpg");
    EXPECT_EQ(first->folder.Text(), kCarvedFolder);
    EXPECT_EQ(first->rating, Ntfs::Rating::Good);
    EXPECT_TRUE(first->hasData);
    const Ntfs::Entry* second = image.At(4000);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->size, png.size());
    EXPECT_EQ(second->name, L"찾은파일_000002.png");
    EXPECT_EQ(image.At(4003), nullptr);
    ASSERT_NE(image.At(7000), nullptr);
    EXPECT_EQ(image.At(7000)->name, L"찾은파일_000003.jpg");
    EXPECT_EQ(image.state.carveTotal.load(), 8192u);
    EXPECT_EQ(image.state.carveDone.load(), 8192u);
    EXPECT_EQ(image.state.carvedCount.load(), 3);
    EXPECT_TRUE(image.state.log.empty());
}

// A BMP is measured by its header alone: a photo found inside it lowers it to medium; a confirmed
// file over allocated clusters is rated by them and not skipped over; found items' clusters and
// allocated clusters are not carved; the bitmap's length bounds the carving.
TEST(CarveFreeSpace, RatingsAndWhatIsNotCarved) {
    Bytes photo = Photo();
    CarveImage image(400);
    image.Write(10, Bmp(8 * kCluster));
    image.Write(13, photo);
    Bytes png = Png(Bytes(6 * kCluster, 0x33)); // 7 clusters
    image.Write(40, png);
    image.Use(43, 4);                          // 4 of its 7 clusters in use: bad
    image.Write(44, photo);                    // inside it, allocated: not a start tested
    image.Write(60, Png(Bytes(2 * kCluster, 0x44)));
    image.Use(61, 1);                          // 1 of 3 clusters in use: medium
    image.Write(100, photo);                   // a found item's clusters
    image.Write(150, photo);                   // allocated
    image.Use(150, 1);
    image.Write(399, photo);                   // past the shortened bitmap
    Ntfs::Entry known;
    known.runs = {{100, 3}};
    image.state.entries.push_back(known);
    image.bitmap.resize(392 / 8);
    image.Carve();
    struct Expect {
        uint64_t cluster;
        const wchar_t* extension;
        int32_t rating;
    } expected[] = {
        {10, L".bmp", Ntfs::Rating::Medium},
        {13, L".jpg", Ntfs::Rating::Good},
        {40, L".png", Ntfs::Rating::Bad},
        {60, L".png", Ntfs::Rating::Medium},
    };
    ASSERT_EQ(image.state.entries.size(), 1 + std::size(expected));
    int number = 1;
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.cluster);
        const Ntfs::Entry* entry = image.At(e.cluster);
        ASSERT_NE(entry, nullptr);
        wchar_t name[40];
        swprintf(name, 40, L"찾은파일_%06d%ls", number++, e.extension);
        EXPECT_EQ(entry->name, name);
        EXPECT_EQ(entry->rating, e.rating);
    }
    for (uint64_t none : {44, 100, 150, 399})
        EXPECT_EQ(image.At(none), nullptr) << none;
    EXPECT_LE(image.state.carveDone.load(), image.state.carveTotal.load());
    EXPECT_EQ(image.state.carveTotal.load(), 392u - 6);
}

// A photo with 8 KiB of text inserted at 16 KiB, which the recogniser bridges: two runs around the
// text when its continuation is free and the gap whole clusters, no file otherwise.
TEST(CarveFreeSpace, BridgedPhotos) {
    auto photo = testfiles::ReadFileBytes(testfixtures::FixturePath("formats/pictures/im_q98.jpg"));
    ASSERT_TRUE(photo && photo->size() > 150000);
    Bytes bridged = *photo;
    Bytes text = testfiles::Pattern(8192, 3);
    for (uint8_t& b : text)
        b = static_cast<uint8_t>('a' + b % 26);
    bridged.insert(bridged.begin() + 16384, text.begin(), text.end());
    const uint64_t clusters = (photo->size() + kCluster - 1) / kCluster;
    struct Case {
        const char* what;
        uint32_t clusterSize;
        int64_t usedCluster; // -1: none
        bool found;
    } cases[] = {
        {"all free", kCluster, -1, true},
        {"the continuation touches a used cluster", kCluster, 10 + 6 + 3, false},
        {"the gap is half a cluster", 4 * kCluster, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CarveImage image(c.clusterSize == kCluster ? 300 : 80, c.clusterSize); // a disk opens from 1 MiB on
        image.Write(10 * kCluster / c.clusterSize, bridged);
        if (c.usedCluster >= 0)
            image.Use(uint64_t(c.usedCluster), 1);
        image.Carve();
        const Ntfs::Entry* entry = image.At(10 * kCluster / c.clusterSize);
        ASSERT_EQ(entry != nullptr, c.found);
        if (!entry)
            continue;
        EXPECT_EQ(entry->size, photo->size());
        EXPECT_EQ(entry->runs, (std::vector<Ntfs::Run>{{10, 4}, {16, clusters - 4}}));
        EXPECT_EQ(entry->rating, Ntfs::Rating::Medium);
    }
}

// Reserves every free stretch of the address space but one of keep bytes, and gives them back at
// its end.
class AddressSpaceHog {
public:
    explicit AddressSpaceHog(SIZE_T keep) {
        void* kept = VirtualAlloc(nullptr, keep, MEM_RESERVE, PAGE_NOACCESS);
        for (SIZE_T size = SIZE_T{1} << 30; size >= 65536; size /= 2)
            while (void* block = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS))
                blocks.push_back(block);
        if (kept)
            VirtualFree(kept, 0, MEM_RELEASE);
        held = kept != nullptr;
    }
    ~AddressSpaceHog() {
        for (void* block : blocks)
            VirtualFree(block, 0, MEM_RELEASE);
    }
    bool held = false;

private:
    std::vector<void*> blocks;
};

// With room for one 32 MiB buffer and a few MiB besides, the carving gets no read-ahead buffer and
// fewer measuring threads: it reads its runs one after the other and finds the same files.
TEST(CarveFreeSpace, AddressSpaceForOneBufferOnly) {
    const Bytes photo = Photo();
    const Bytes png = Png(Bytes(40 * kCluster, 0x55));
    auto fill = [&](CarveImage& image) {
        image.Write(100, photo);
        image.Write(8191, photo); // its first cluster is the last of the first 32 MiB run
        image.Write(12000, png);
        image.Write(20000, photo);
    };
    CarveImage reference(24576);
    fill(reference);
    reference.Carve();
    ASSERT_EQ(reference.state.entries.size(), 4u);
    CarveImage image(24576);
    fill(image);
    image.bitmap.reserve(image.bitmap.size());
    {
        AddressSpaceHog hog(48 * 1048576);
        ASSERT_TRUE(hog.held);
        image.Carve();
    }
    ASSERT_EQ(image.state.entries.size(), reference.state.entries.size());
    for (size_t i = 0; i < image.state.entries.size(); ++i) {
        const Ntfs::Entry& got = image.state.entries[i];
        const Ntfs::Entry& want = reference.state.entries[i];
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.size, want.size);
        ASSERT_EQ(got.runs.size(), want.runs.size());
        EXPECT_EQ(got.runs[0].start, want.runs[0].start);
    }
    EXPECT_EQ(image.state.carveDone.load(), image.state.carveTotal.load());
}

TEST(CarveFreeSpace, NoSmallClustersTestedButTheRunsCounted) {
    CarveImage image(256);
    image.Write(3, Photo());
    std::wstring error;
    ASSERT_TRUE(image.volume.OpenDisk(image.path, error)) << Utf8(error);
    image.volume.clusterSize = 16;
    image.volume.clusterCount = 64;
    Ntfs::CarveFreeSpace(image.volume, image.bitmap, image.state, Ntfs::StopToken());
    EXPECT_TRUE(image.state.entries.empty());
    EXPECT_EQ(image.state.carveDone.load(), 64u);
}

// A carving image's original, with the cluster runs make_carve.sh wrote it to (the NTFS image's
// list gives none).
struct Original {
    std::string name;
    Bytes bytes;
    std::vector<Ntfs::Run> runs;
};

// The carving image's files in the order of their first clusters, as make_carve.sh listed them.
std::vector<Original> Originals(const char* folder) {
    std::vector<Original> files;
    const std::wstring dir = testfixtures::FixturePath(folder);
    std::ifstream order(std::filesystem::path(dir + L"\\carve.order"));
    std::string line;
    while (std::getline(order, line)) {
        Original file;
        std::istringstream fields(line);
        std::getline(fields, file.name, '\t');
        Ntfs::Run run;
        while (fields >> run.start >> run.length)
            file.runs.push_back(run);
        auto bytes = testfiles::ReadFileBytes(dir + L"\\" + testscan::Wide(file.name));
        file.bytes = bytes ? *bytes : Bytes{};
        files.push_back(std::move(file));
    }
    return files;
}

// The bytes of an entry's runs, cut to its size.
Bytes EntryBytes(const std::wstring& drive, const Ntfs::Entry& entry) {
    Ntfs::Volume volume;
    std::wstring error;
    EXPECT_TRUE(volume.OpenVolume(drive, error)) << testing::PrintToString(error);
    Bytes bytes;
    for (const Ntfs::Run& run : entry.runs) {
        Bytes piece(run.length * volume.clusterSize);
        EXPECT_TRUE(volume.ReadAt(volume.dataOffset + uint64_t(run.start) * volume.clusterSize, piece.data(),
                                  static_cast<uint32_t>(piece.size())));
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
    bytes.resize(std::min<uint64_t>(bytes.size(), entry.size));
    return bytes;
}

std::vector<const Ntfs::Entry*> Carved(const Ntfs::ScanState& state) {
    std::vector<const Ntfs::Entry*> carved;
    for (const Ntfs::Entry& entry : state.entries)
        if (entry.carved)
            carved.push_back(&entry);
    return carved;
}

// One line per carved entry (name, size, runs), for a failure to show what came back.
std::string Describe(const std::vector<const Ntfs::Entry*>& carved) {
    std::string text;
    for (const Ntfs::Entry* entry : carved) {
        text += Utf8(entry->name) + " " + std::to_string(entry->size);
        for (const Ntfs::Run& run : entry->runs)
            text += " [" + std::to_string(run.start) + " " + std::to_string(run.length) + "]";
        text += "\n";
    }
    return text;
}

// Every file comes back once, byte-identical, at the runs it was written to (a split file as its
// first part, then the clusters after the file it was split around), numbered in cluster order.
void ExpectFatCorpus(const Ntfs::ScanState& state) {
    auto originals = Originals("carve.files");
    ASSERT_EQ(originals.size(), 19u);
    auto split = [](const Original& o) { return o.runs.size() == 2; };
    ASSERT_EQ(std::count_if(originals.begin(), originals.end(), split), 6);
    for (size_t i = 0; i + 1 < originals.size(); ++i) {
        // Each split file goes on right after the whole file that follows its first part.
        const std::vector<Ntfs::Run>& around = originals[i + 1].runs;
        if (split(originals[i])) {
            ASSERT_EQ(originals[i].runs[1].start, around[0].start + int64_t(around[0].length))
                << originals[i].name;
        }
    }
    auto carved = Carved(state);
    ASSERT_EQ(carved.size(), originals.size()) << Describe(carved);
    for (size_t i = 0; i < carved.size(); ++i) {
        const Original& original = originals[i];
        SCOPED_TRACE(original.name);
        std::wstring extension = testscan::Wide(original.name.substr(original.name.rfind('.')));
        wchar_t name[40];
        swprintf(name, 40, L"찾은파일_%06u%ls", unsigned(i + 1), extension.c_str());
        EXPECT_EQ(carved[i]->name, i + 1 < carved.size() ? std::wstring(name) : L"2021-05-04 13.22.11.jpg");
        EXPECT_EQ(carved[i]->folder.Text(), L"D:\\(빈 공간에서 찾은 파일)");
        EXPECT_EQ(carved[i]->runs, original.runs) << Describe({carved[i]});
        // A file joined around another is rated medium until the content check finds it intact.
        const bool good = original.runs.size() == 1 || carved[i]->contentCheck == 1;
        EXPECT_EQ(carved[i]->rating, good ? Ntfs::Rating::Good : Ntfs::Rating::Medium);
        EXPECT_EQ(carved[i]->size, original.bytes.size());
        EXPECT_TRUE(EntryBytes(L"D:\\", *carved[i]) == original.bytes);
    }
    EXPECT_NE(carved.back()->modified, 0u);
    EXPECT_EQ(carved.back()->created, carved.back()->modified);
}

// The deep continuation as the window starts it after a quick scan.
void Continue(const std::shared_ptr<Ntfs::ScanState>& state, bool stopped = false) {
    state->deep = true;
    state->finished.store(false);
    state->stopped.store(false);
    state->carveDone.store(0);
    state->carveTotal.store(0);
    state->carvedCount.store(0);
    state->phase.store(Ntfs::ScanPhase::Carving);
    state->message.clear();
    Ntfs::DeepContinue(state, Ntfs::StopToken(std::make_shared<std::atomic<bool>>(stopped)));
    EXPECT_TRUE(state->finished.load());
    EXPECT_EQ(state->phase.load(), Ntfs::ScanPhase::Finishing);
}

TEST(CarvedDrives, Fat32DeepScanAndContinuation) {
    auto deep = testscan::RunScan(L"D:\\", true);
    ASSERT_EQ(deep->message, L"");
    ExpectFatCorpus(*deep);

    auto quick = testscan::RunScan(L"D:\\");
    ASSERT_EQ(quick->message, L"");
    EXPECT_TRUE(Carved(*quick).empty());
    ASSERT_FALSE(quick->clusterBitmap.empty());
    Continue(quick);
    EXPECT_EQ(quick->message, L"");
    ExpectFatCorpus(*quick);
    EXPECT_NE(quick->log.find(L"\r\n[이어서 정밀 스캔]\r\n정밀 스캔: 빈 공간에서 찾은 파일 19\r\n"), std::wstring::npos)
        << Utf8(quick->log);
    EXPECT_NE(quick->log.find(L"내용 검증 "), std::wstring::npos);
    EXPECT_TRUE(quick->clusterBitmap.empty());

    // A second continuation has no bitmap left: only the phase and the finished flag change.
    std::wstring log = quick->log;
    size_t count = quick->entries.size();
    Continue(quick);
    EXPECT_EQ(quick->log, log);
    EXPECT_EQ(quick->entries.size(), count);
    EXPECT_EQ(quick->carvedCount.load(), 0);
}

void ExpectNtfsCorpus(const Ntfs::ScanState& state) {
    auto originals = Originals("carve.files/ntfs");
    ASSERT_EQ(originals.size(), 3u);
    auto carved = Carved(state);
    ASSERT_EQ(carved.size(), originals.size());
    for (size_t i = 0; i < carved.size(); ++i) {
        SCOPED_TRACE(originals[i].name);
        EXPECT_TRUE(EntryBytes(L"B:\\", *carved[i]) == originals[i].bytes);
        // The folder index kept the deleted names with their sizes: the carved files take them.
        EXPECT_EQ(carved[i]->name, testscan::Wide(originals[i].name));
        EXPECT_EQ(carved[i]->folder.Text(), L"B:\\사진");
    }
    for (const Ntfs::Entry& entry : state.entries)
        EXPECT_FALSE(entry.origin == Ntfs::EntryOrigin::IndexName && !entry.isFolder &&
                     entry.name != L"남김.txt")
            << Utf8(entry.name);
}

TEST(CarvedDrives, NtfsDeepScanAndContinuation) {
    auto deep = testscan::RunScan(L"B:\\", true);
    ASSERT_EQ(deep->message, L"");
    ExpectNtfsCorpus(*deep);
    EXPECT_NE(deep->log.find(L"정밀 스캔: 빈 공간에서 찾은 파일 3, 그중 원래 이름·폴더를 붙인 것 3 (크기 차이로 맞춘 것 0)\r\n"),
              std::wstring::npos)
        << Utf8(deep->log);

    auto quick = testscan::RunScan(L"B:\\");
    ASSERT_EQ(quick->message, L"");
    ASSERT_FALSE(quick->clusterBitmap.empty());
    Continue(quick);
    EXPECT_EQ(quick->message, L"");
    ExpectNtfsCorpus(*quick);
    size_t marker = quick->log.find(L"\r\n[이어서 정밀 스캔]\r\n정밀 스캔: 빈 공간에서 찾은 파일 3, 그중 원래 이름·폴더를 붙인 것 3");
    ASSERT_NE(marker, std::wstring::npos) << Utf8(quick->log);
    EXPECT_NE(quick->log.find(L"내용 검증 ", marker), std::wstring::npos);

    std::wstring log = quick->log;
    size_t count = quick->entries.size();
    Continue(quick);
    EXPECT_EQ(quick->log, log);
    EXPECT_EQ(quick->entries.size(), count);
}

// A stop during the carving: the naming still writes its line, the verification does not run.
TEST(CarvedDrives, StoppedNtfsContinuation) {
    auto quick = testscan::RunScan(L"B:\\");
    ASSERT_EQ(quick->message, L"");
    Continue(quick, true);
    EXPECT_TRUE(quick->stopped.load());
    EXPECT_TRUE(Carved(*quick).empty());
    size_t marker = quick->log.find(L"\r\n[이어서 정밀 스캔]\r\n정밀 스캔: 빈 공간에서 찾은 파일 0, 그중 원래 이름·폴더를 붙인 것 0");
    ASSERT_NE(marker, std::wstring::npos) << Utf8(quick->log);
    EXPECT_EQ(quick->log.find(L"내용 검증 ", marker), std::wstring::npos);
}

// The drive went away after the quick scan: the open error, the quick scan's entries unchanged.
TEST(CarvedDrives, ContinuationOfAMissingDrive) {
    auto state = std::make_shared<Ntfs::ScanState>();
    state->sourcePath = testscan::kMissingDrive;
    state->clusterBitmap.assign(16, 0);
    state->entries.resize(2);
    state->log = L"빠른 스캔\r\n";
    Ntfs::Volume volume;
    std::wstring error;
    ASSERT_FALSE(volume.OpenVolume(testscan::kMissingDrive, error));
    Continue(state);
    EXPECT_EQ(state->message, error);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(state->entries.size(), 2u);
    EXPECT_EQ(state->log, L"빠른 스캔\r\n");
}

} // namespace
