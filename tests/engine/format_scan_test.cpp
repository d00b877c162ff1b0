// Format recovery over whole images: a reformatted NTFS volume without a partition table and an MBR
// disk with one NTFS partition (tests/fixtures/make_format.sh), the disk number of paths, the seams
// for the partition table and the live volumes, and the slot detectors over crafted sectors.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "engine/format_scan.h"
#include "storage/byte_order.h"
#include "storage/entry_stream.h"
#include "tests/engine/scan_fixture.h"
#include "tests/engine/temp_folder.h"

namespace {

using testscan::Wide;

std::shared_ptr<Ntfs::ScanState> ScanPath(const std::wstring& path, bool deep) {
    auto state = std::make_shared<Ntfs::ScanState>();
    state->sourcePath = path;
    state->diskPath = path;
    state->deep = deep;
    WorkerThread worker;
    worker.Start([state] { Ntfs::Scan(state, Ntfs::StopToken()); });
    worker.Join();
    return state;
}

std::shared_ptr<Ntfs::ScanState> ScanImage(const char* name, bool deep) {
    return ScanPath(testfixtures::FixturePath(name), deep);
}

bool EndsWith(const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::vector<uint8_t> StreamFromDisk(const std::wstring& disk, const Ntfs::Entry& entry, int32_t& result) {
    Ntfs::Volume volume;
    std::wstring error;
    EXPECT_TRUE(volume.OpenDisk(disk, error)) << testing::PrintToString(error);
    std::vector<uint8_t> bytes;
    Ntfs::RecoverState progress;
    result = Ntfs::StreamEntry(
        volume, entry,
        [&bytes](const uint8_t* data, uint32_t length) {
            bytes.insert(bytes.end(), data, data + length);
            return true;
        },
        progress, Ntfs::StopToken(), ~0ull);
    return bytes;
}

// path (folder\name) and size of each original of the reformatted volume.
std::map<std::wstring, uint64_t> ReadReformatManifest() {
    std::ifstream in(std::filesystem::path(testfixtures::FixturePath("format_reformat.manifest")));
    std::map<std::wstring, uint64_t> items;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        items[Wide(line.substr(0, tab))] = std::stoull(line.substr(tab + 1));
    }
    return items;
}

class FormatReformatTest : public testing::TestWithParam<bool> {};

// Old files come back under their old folders with exact sizes; the file written after the format
// is not listed; the cluster fit finds the old 4 KiB clusters behind the new 16 KiB boot sector.
TEST_P(FormatReformatTest, ListsOldFilesUnderTheirFoldersAndStreamsThemBack) {
    auto state = ScanImage("format_reformat.img", GetParam());
    ASSERT_TRUE(state->finished.load());
    ASSERT_EQ(state->message, L"");
    EXPECT_EQ(state->phase.load(), Ntfs::ScanPhase::Finishing);
    EXPECT_EQ(state->sourceLabel, L"디스크");
    EXPECT_NE(state->log.find(L"디스크 -1 크기 268435456 바이트, 섹터 512\r\n"), std::wstring::npos);
    EXPECT_NE(state->log.find(L"개가 클러스터 4096 에 맞음\r\n"), std::wstring::npos) << state->log;
    EXPECT_EQ(state->log.find(L"(사용자가 중간에 멈춤)"), std::wstring::npos);
    for (const wchar_t* mark :
         {L"1단계 디스크 읽기", L"2단계 파티션·클러스터 맞추기", L"3단계 NTFS 폴더 구조",
          L"폴더 색인 이름 모으기", L"첫머리 검사", L"머리글 파일 이름 붙이기·합치기"})
        EXPECT_NE(state->log.find(std::wstring(L"[시간] ") + mark + L" "), std::wstring::npos) << mark;

    // A quick scan samples each MiB of this disk and reads only around the traces it meets.
    if (GetParam()) {
        EXPECT_EQ(state->sampleStep.load(), 0);
        EXPECT_EQ(state->log.find(L"빠른 스캔"), std::wstring::npos);
    } else {
        EXPECT_EQ(state->sampleStep.load(), 2);
        EXPECT_NE(state->log.find(L"빠른 스캔: 옛 MFT 자리 후보 0곳, 표본 256곳(1MB 간격), 읽을 구간 1개 "),
                  std::wstring::npos)
            << state->log;
        EXPECT_LT(state->log.find(L"[시간] 빠른 스캔 자리 찾기 "),
                  state->log.find(L"[시간] 1단계 디스크 읽기 "));
    }

    const auto manifest = ReadReformatManifest();
    const std::wstring prefix = L"파티션 1:\\";
    size_t underFolder = 0, streamed = 0;
    std::set<std::wstring> seen;
    for (const Ntfs::Entry& entry : state->entries) {
        EXPECT_NE(entry.name, L"새 파일.txt") << "made after the format";
        EXPECT_EQ(entry.recordNumber >> 48, 1u);
        ASSERT_EQ(entry.folder.Text().compare(0, prefix.size() - 1, prefix.substr(0, prefix.size() - 1)), 0)
            << testing::PrintToString(entry.folder.Text());
        if (entry.isFolder || entry.name.find(L".bin") == std::wstring::npos)
            continue;
        std::wstring folder = entry.folder.Text().substr(std::min(prefix.size(), entry.folder.Text().size()));
        std::wstring key = folder + L"\\" + entry.name;
        auto original = manifest.find(key);
        if (original == manifest.end()) {
            // A file whose old folder record was overwritten: somewhere under the partition.
            EXPECT_EQ(folder.rfind(L"(", 0), 0u) << testing::PrintToString(key);
            continue;
        }
        ++underFolder;
        EXPECT_TRUE(seen.insert(key).second) << testing::PrintToString(key);
        EXPECT_EQ(entry.size, original->second) << testing::PrintToString(key);
        EXPECT_EQ(entry.clusterSize, 4096u);
        EXPECT_EQ(entry.partitionOffset, 0u);
        if (entry.rating != Ntfs::Rating::Good || streamed >= 40)
            continue;
        int32_t result = -1;
        auto bytes = StreamFromDisk(state->diskPath, entry, result);
        auto expected = testscan::ReadFile(testfixtures::FixturePath("format_reformat.files/") + key);
        EXPECT_EQ(result, Ntfs::CopyResult::Complete) << testing::PrintToString(key);
        EXPECT_TRUE(bytes == expected) << testing::PrintToString(key);
        ++streamed;
    }
    // The new metadata covers the first old records and the old root's index; the rest survive.
    EXPECT_GE(underFolder, 850u);
    EXPECT_EQ(streamed, 40u);
}

INSTANTIATE_TEST_SUITE_P(QuickAndDeep, FormatReformatTest, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Deep" : "Quick"; });

std::vector<std::wstring> EntryLines(const Ntfs::ScanState& state) {
    std::vector<std::wstring> lines;
    for (const Ntfs::Entry& e : state.entries)
        lines.push_back(testscan::FullPath(e) + L"|" + std::to_wstring(e.size) + L"|" +
                        std::to_wstring(e.rating) + L"|" + std::to_wstring(e.partitionOffset));
    std::sort(lines.begin(), lines.end());
    return lines;
}

// An image is no physical disk however it is named: the same entries and disk -1 for each name,
// and the partition found by its boot sector (Wine answers no layout for an image).
TEST(FormatScanDisk, ImageNamesWithAndWithoutDigitsAreDiskMinusOne) {
    auto plain = ScanImage("evidence.img", true);
    auto numbered = ScanImage("evidence.001", true);
    for (auto* state : {plain.get(), numbered.get()}) {
        ASSERT_EQ(state->message, L"");
        EXPECT_NE(state->log.find(L"디스크 -1 크기 35651584 바이트"), std::wstring::npos) << state->log;
        EXPECT_NE(state->log.find(L"지금 파티션 0개\r\n"), std::wstring::npos);
        EXPECT_NE(state->log.find(L"파티션 후보 시작 1048576 길이 33554432 (흔적): "), std::wstring::npos);
    }
    EXPECT_EQ(EntryLines(*plain), EntryLines(*numbered));
    bool found = false;
    for (const Ntfs::Entry& e : plain->entries) {
        if (e.name != L"바다.bin")
            continue;
        found = true;
        EXPECT_EQ(e.folder.Text(), L"파티션 1:\\사진");
        EXPECT_EQ(e.partitionOffset, 1048576u);
        int32_t result = -1;
        auto bytes = StreamFromDisk(plain->diskPath, e, result);
        EXPECT_EQ(result, Ntfs::CopyResult::Complete);
        EXPECT_TRUE(bytes ==
                    testscan::ReadFile(testfixtures::FixturePath("format_mbr.files/") + L"사진\\바다.bin"));
    }
    EXPECT_TRUE(found);
}

// Reformatted FAT32 and exFAT volumes: the old subfolders vote for the old data area and cluster
// size, and their files come back under their long names, byte for byte. The old roots are gone,
// so the top folder is named by its cluster (and exFAT, without "..", has no place for it).
struct OldTreeCase {
    const char* image;
    const char* name;   // manifest and originals' folder
    const wchar_t* top; // the originals' top folder
    const wchar_t* logLine;
    const wchar_t* folder; // the found top folder's text
    uint64_t tag;
};

class FormatOldTreeTest : public testing::TestWithParam<OldTreeCase> {};

TEST_P(FormatOldTreeTest, ReformattedTreeKeepsItsLongNames) {
    const OldTreeCase& c = GetParam();
    auto state = ScanImage(c.image, true);
    ASSERT_EQ(state->message, L"");
    EXPECT_NE(state->log.find(c.logLine), std::wstring::npos) << state->log;
    EXPECT_LT(state->log.find(L"[시간] 3단계 NTFS 폴더 구조 "),
              state->log.find(L"[시간] FAT·exFAT 폴더 구조 "));
    std::ifstream in(
        std::filesystem::path(testfixtures::FixturePath((std::string(c.name) + ".manifest").c_str())));
    std::string line;
    std::getline(in, line);
    size_t checked = 0;
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        const std::wstring rel = Wide(line.substr(0, tab));
        const uint64_t size = std::stoull(line.substr(tab + 1));
        const Ntfs::Entry* found = nullptr;
        for (const Ntfs::Entry& e : state->entries)
            if (!e.isFolder && testscan::FullPath(e) == std::wstring(c.folder) + L"\\" + rel)
                found = &e;
        ASSERT_NE(found, nullptr) << testing::PrintToString(rel);
        EXPECT_EQ(found->size, size);
        EXPECT_EQ(found->rating, Ntfs::Rating::Good);
        EXPECT_EQ(found->recordNumber >> 48, c.tag);
        int32_t result = -1;
        auto bytes = StreamFromDisk(state->diskPath, *found, result);
        EXPECT_EQ(result, Ntfs::CopyResult::Complete);
        auto original =
            testfixtures::FixturePath((std::string(c.name) + ".files/").c_str()) + c.top + L"\\" + rel;
        EXPECT_TRUE(bytes == testscan::ReadFile(original)) << testing::PrintToString(rel);
        ++checked;
    }
    EXPECT_GE(checked, 3u);
}

std::string OldTreeName(const testing::TestParamInfo<OldTreeCase>& info) {
    static const char* const kNames[] = {"Fat32", "Exfat", "LostFat32"};
    return kNames[info.index];
}

INSTANTIATE_TEST_SUITE_P(
    FatAndExfat, FormatOldTreeTest,
    testing::Values(
        OldTreeCase{"format_fat32.img", "format_fat32", L"사진 모음",
                    L"FAT 옛 폴더 4개, 파일 4개 (FAT 표로 조각을 이은 것 0개, 뒤에 NTFS 파일로 덮인 것 "
                    L"0개, 클러스터 512, 데이터 시작 ",
                    L"디스크:\\폴더_3", 0x7F01},
        OldTreeCase{"format_exfat.img", "format_exfat", L"여행 사진",
                    L"exFAT 옛 폴더 3개, 파일 3개 (FAT 표로 조각을 이은 것 0개, 뒤에 NTFS 파일로 덮인 것 "
                    L"0개, 클러스터 4096, 데이터 시작 ",
                    L"디스크:\\(원래 위치 모름)\\폴더_6", 0x7F02},
        // A lost FAT32 partition keeps its table: the fragmented file is joined through it.
        OldTreeCase{"format_lostfat.img", "format_lostfat", L"자료",
                    L"옛 FAT32 표 찾음\r\nFAT 옛 폴더 2개, 파일 4개 (FAT 표로 조각을 이은 것 1개, 뒤에 "
                    L"NTFS 파일로 덮인 것 0개, 클러스터 512, 데이터 시작 1710080)",
                    L"디스크:\\폴더_3", 0x7F01}),
    OldTreeName);

// A deep scan carves files by their headers where no file system holds them, numbered in the order
// found; a header inside a named old file (a JPEG at the start of 보고서.bin) is dropped.
TEST(FormatScanCarving, HeadersOutsideFilesBecomeNumberedFiles) {
    auto state = ScanImage("format_mbr.img", true);
    ASSERT_EQ(state->message, L"");
    EXPECT_NE(state->log.find(L"머리글로 찾은 파일 4개\r\n"), std::wstring::npos) << state->log;
    EXPECT_NE(state->log.find(L"이름 있는 파일과 겹쳐 뺀 머리글 파일 1개, "), std::wstring::npos);
    EXPECT_EQ(state->carvedCount.load(), 4);
    std::map<std::wstring, const Ntfs::Entry*> carved;
    for (const Ntfs::Entry& e : state->entries)
        if (e.carved)
            carved[e.name] = &e;
    ASSERT_EQ(carved.size(), 4u);
    EXPECT_EQ(carved[L"찾은파일_000001.jpg"]->size, 0u) << "inside 보고서.bin";
    const std::pair<const wchar_t*, const wchar_t*> raw[] = {{L"찾은파일_000002.jpg", L"1.jpg"},
                                                             {L"찾은파일_000003.zip", L"2.zip"},
                                                             {L"찾은파일_000004.pdf", L"3.pdf"}};
    for (const auto& [name, original] : raw) {
        const Ntfs::Entry* e = carved[name];
        ASSERT_NE(e, nullptr) << testing::PrintToString(std::wstring(name));
        EXPECT_EQ(e->folder.Text(), L"파티션 밖:\\(빈 공간에서 찾은 파일)");
        EXPECT_EQ(e->rating, Ntfs::Rating::Good);
        auto expected = testscan::ReadFile(testfixtures::FixturePath("format_raw/") + original);
        EXPECT_EQ(e->size, expected.size());
        int32_t result = -1;
        auto bytes = StreamFromDisk(state->diskPath, *e, result);
        EXPECT_EQ(result, Ntfs::CopyResult::Complete);
        EXPECT_TRUE(bytes == expected) << testing::PrintToString(std::wstring(name));
    }
}

// The partition table's side of the MBR disk, as the layout query would give it on Windows, and a
// live volume over the partition whose bitmap marks every cluster in use.
class FormatSeamsTest : public testing::Test {
protected:
    void TearDown() override { Ntfs::SetFormatScanSources({}); }

    static bool ParseMbr(Ntfs::Volume& disk, std::vector<Ntfs::PartitionCandidate>& out) {
        alignas(4096) static uint8_t sector[4096];
        if (!disk.ReadAt(0, sector, 4096) || sector[510] != 0x55 || sector[511] != 0xAA)
            return false;
        for (int i = 0; i < 4; ++i) {
            const uint8_t* p = sector + 446 + 16 * i;
            if (p[4] == 0 || Ntfs::LoadLE32(p + 12) == 0)
                continue;
            Ntfs::PartitionCandidate c;
            c.start = uint64_t(Ntfs::LoadLE32(p + 8)) * 512;
            c.length = uint64_t(Ntfs::LoadLE32(p + 12)) * 512;
            c.inTable = true;
            out.push_back(c);
        }
        return true;
    }
};

TEST_F(FormatSeamsTest, TablePartitionAndLiveVolumeInUse) {
    std::vector<int32_t> asked;
    Ntfs::SetFormatScanSources({ParseMbr, [&asked](int32_t disk, std::wstring& log) {
                                    asked.push_back(disk);
                                    Ntfs::LiveVolume live;
                                    live.offset = 1048576;
                                    live.clusterSize = 4096;
                                    live.bitmap.assign(1024, 0xFF);
                                    live.length = 1024ull * 8 * 4096;
                                    log += L"시험용 볼륨\r\n";
                                    return std::vector<Ntfs::LiveVolume>{live};
                                }});
    // Quick: the table's partition gives its ends and the tables its two boot sectors name.
    auto state = ScanImage("format_mbr.img", false);
    ASSERT_EQ(state->message, L"");
    EXPECT_EQ(asked, std::vector<int32_t>{-1});
    EXPECT_NE(state->log.find(L"머리글로 찾은 파일 0개\r\n"), std::wstring::npos)
        << "no carving in a quick scan";
    EXPECT_NE(state->log.find(L"빠른 스캔: 옛 MFT 자리 후보 2곳, 표본 34곳(1MB 간격), 읽을 구간 "),
              std::wstring::npos)
        << state->log;
    EXPECT_NE(state->log.find(L"지금 파티션 1개\r\n시험용 볼륨\r\n"), std::wstring::npos) << state->log;
    // The table's entry and the boot sector's trace are one candidate.
    EXPECT_NE(state->log.find(L"파티션 후보 시작 1048576 길이 33554432 (지금 표): "), std::wstring::npos);
    EXPECT_EQ(state->log.find(L"(흔적)"), std::wstring::npos);
    bool found = false;
    for (const Ntfs::Entry& e : state->entries)
        if (e.name == L"바다.bin") {
            found = true;
            EXPECT_EQ(e.rating, Ntfs::Rating::Bad) << "its clusters are in use by the live volume";
        }
    EXPECT_TRUE(found);
}

// Paused after the first chunk of the disk read, the reading loop holds; a stop during the pause
// ends the wait, and the later stages still build what the read found. The run ends finished and
// stopped, in phase 2, with the stop line last, and every entry it made has its folder.
TEST(FormatScanStop, StopDuringAPauseOfTheReadEndsWithFoldersSet) {
    auto state = std::make_shared<Ntfs::ScanState>();
    state->sourcePath = testfixtures::FixturePath("format_reformat.img");
    state->diskPath = state->sourcePath;
    state->deep = true;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    WorkerThread worker;
    worker.Start([state, flag] { Ntfs::Scan(state, Ntfs::StopToken(flag)); });
    while (!state->finished.load() &&
           !(state->phase.load() == Ntfs::ScanPhase::Structures && state->scanDone.load() > 0))
        Sleep(1);
    state->paused.store(true);
    // The chunk being scanned when the pause came is finished first (slowly on a loaded host).
    uint64_t heldAt = ~0ull;
    for (int i = 0; i < 50 && state->scanDone.load() != heldAt; ++i) {
        heldAt = state->scanDone.load();
        Sleep(200);
    }
    Sleep(300);
    EXPECT_EQ(state->scanDone.load(), heldAt) << "the read went on while paused";
    EXPECT_FALSE(state->finished.load()) << "the read went on while paused";
    flag->store(true);
    worker.Join();

    EXPECT_TRUE(state->finished.load());
    EXPECT_TRUE(state->stopped.load());
    EXPECT_EQ(state->phase.load(), Ntfs::ScanPhase::Finishing);
    EXPECT_LT(state->scanDone.load(), state->scanTotal.load()) << "stopped before the read's end";
    EXPECT_EQ(state->message, L"");
    EXPECT_TRUE(EndsWith(state->log, L"(사용자가 중간에 멈춤)\r\n")) << state->log;
    EXPECT_NE(state->log.find(L"[시간] 머리글 파일 이름 붙이기·합치기 "), std::wstring::npos);
    EXPECT_EQ(state->log.find(L"(읽지 못한 곳이"), std::wstring::npos);
    EXPECT_FALSE(state->entries.empty()) << "the first chunk holds old records";
    for (const Ntfs::Entry& e : state->entries)
        EXPECT_FALSE(e.folder.Text().empty());
}

// A file that runs past the end of a 32 MiB chunk is measured through the next chunk, read ahead
// while the first is scanned: a PDF from 96 KiB before the first chunk's end, whose last "%%EOF"
// (an incremental update) lies past it, in a 40 MiB image of nothing else.
TEST(FormatScanCarving, FileAcrossTheChunkEndIsMeasuredWhole) {
    testfiles::TempFolder folder(L"format_chunk");
    ASSERT_TRUE(folder.made);
    std::string pdf = "%PDF-1.4\n";
    for (int i = 0; pdf.size() < 40000; ++i)
        pdf += "% first revision, line " + std::to_string(i) + "\n";
    pdf += "%%EOF\n";
    for (int i = 0; pdf.size() < 150000; ++i)
        pdf += "% update, line " + std::to_string(i) + "\n";
    pdf += "%%EOF\n";
    const uint64_t at = (32u << 20) - (96u << 10);
    ASSERT_GT(at + pdf.size(), 32u << 20);
    testfiles::Bytes image(40u << 20);
    std::memcpy(image.data() + at, pdf.data(), pdf.size());
    const std::wstring path = folder.path + L"\\disk.img";
    ASSERT_TRUE(testfiles::MakeFile(path, image));

    auto state = ScanPath(path, true);
    ASSERT_EQ(state->message, L"");
    ASSERT_EQ(state->entries.size(), 1u) << state->log;
    const Ntfs::Entry& e = state->entries[0];
    EXPECT_EQ(e.name, L"찾은파일_000001.pdf");
    EXPECT_EQ(e.size, pdf.size());
    ASSERT_EQ(e.runs.size(), 1u);
    EXPECT_EQ(e.runs[0].start, int64_t(at / 4096));
    int32_t result = -1;
    auto bytes = StreamFromDisk(path, e, result);
    EXPECT_EQ(result, Ntfs::CopyResult::Complete);
    EXPECT_TRUE(bytes == testfiles::Bytes(pdf.begin(), pdf.end()));
}

TEST(FormatScanDisk, MissingImageIsReportedWithoutLog) {
    auto state = ScanImage("format_missing.img", false);
    EXPECT_TRUE(state->finished.load());
    EXPECT_NE(state->message, L"");
    EXPECT_TRUE(state->entries.empty());
    EXPECT_TRUE(state->log.empty());
}

TEST(FormatDiskNumber, OnlyPhysicalDrivePathsNameADisk) {
    const std::pair<const wchar_t*, int32_t> cases[] = {
        {L"\\\\.\\PhysicalDrive0", 0},
        {L"\\\\.\\PhysicalDrive12", 12},
        {L"\\\\.\\physicaldrive3", 3},
        {L"Z:\\images\\disk.001", -1},
        {L"Z:\\backup2", -1},
        {L"\\\\.\\PhysicalDrive", -1},
        {L"\\\\.\\PhysicalDrive1x", -1},
        {L"evidence.img", -1},
    };
    for (const auto& [path, number] : cases)
        EXPECT_EQ(Ntfs::FormatDiskNumber(path), number) << testing::PrintToString(std::wstring(path));
}

// An NTFS boot sector: 512-byte sectors, the given sectors-per-cluster byte and total sectors.
std::array<uint8_t, 512> BootSector(uint8_t sectorsPerCluster, uint64_t totalSectors) {
    std::array<uint8_t, 512> s{};
    std::memcpy(s.data() + 3, "NTFS    ", 8);
    s[11] = 0x00;
    s[12] = 0x02;
    s[13] = sectorsPerCluster;
    for (int i = 0; i < 8; ++i)
        s[40 + i] = static_cast<uint8_t>(totalSectors >> (8 * i));
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

TEST(FormatDetectors, BootSectorsAddPartitionsWithinTheDisk) {
    constexpr uint64_t kDisk = 64ull << 20;
    struct Case {
        const char* what;
        uint8_t spc;
        uint64_t total;
        uint64_t at;
        size_t partitions;
        uint64_t firstStart;
        uint32_t cluster;
    };
    const Case cases[] = {
        {"8 sectors per cluster at the start", 8, 65535, 0, 1, 0, 4096},
        {"exponent form 2^11: 1 MiB clusters", 0xF5, 65535, 0, 1, 0, 1u << 20},
        {"exponent form 2^16: 32 MiB clusters, rejected before use", 0xF0, 65535, 0, 0, 0, 0},
        {"exponent 2^127: rejected before the shift", 0x81, 65535, 0, 0, 0, 0},
        {"not a power of two", 3, 65535, 0, 0, 0, 0},
        {"no sectors", 8, 0, 0, 0, 0, 0},
        {"a volume larger than the disk", 8, kDisk / 512 + 1, 0, 0, 0, 0},
        // As the first sector of a volume it would pass the disk's end; as a backup it closes one.
        {"the backup sector at a volume's end adds the volume it closes", 8, 65535, 1048576 + 65535 * 512, 1,
         1048576, 4096},
        {"a backup sector whose volume fits both ways adds both", 8, 4095, 4095 * 512, 2, 4095 * 512, 4096},
    };
    for (const Case& c : cases) {
        Ntfs::FormatTraces traces;
        auto sector = BootSector(c.spc, c.total);
        Ntfs::TakeBootSector(sector.data(), c.at, kDisk, traces);
        ASSERT_EQ(traces.partitions.size(), c.partitions) << c.what;
        if (c.partitions == 0)
            continue;
        EXPECT_EQ(traces.partitions[0].start, c.firstStart) << c.what;
        EXPECT_EQ(traces.partitions[0].bootClusterSize, c.cluster) << c.what;
        if (c.partitions == 2) {
            EXPECT_EQ(traces.partitions[1].start, 0u) << c.what;
        }
    }
}

// A FILE record header with fixups for allocated bytes; the record holds no attribute.
std::vector<uint8_t> EmptyFileRecord(uint32_t allocated) {
    std::vector<uint8_t> r(allocated + 512);
    std::memcpy(r.data(), "FILE", 4);
    r[4] = 48;
    r[6] = static_cast<uint8_t>(allocated / 512 + 1);
    r[20] = 56;
    r[24] = 64;
    r[28] = static_cast<uint8_t>(allocated);
    r[29] = static_cast<uint8_t>(allocated >> 8);
    r[56] = 0xFF;
    r[57] = 0xFF;
    r[58] = 0xFF;
    r[59] = 0xFF;
    for (uint32_t s = 510; s < allocated; s += 512) {
        r[s] = 1;
        r[50 + 2 * (s / 512)] = 0;
    }
    r[48] = 1;
    return r;
}

TEST(FormatDetectors, FileRecordsOfOddSizesOrWithoutNamesAreDropped) {
    for (uint32_t allocated : {1024u, 2048u, 4096u}) {
        Ntfs::FormatTraces traces;
        auto record = EmptyFileRecord(allocated);
        Ntfs::TakeFileRecord(record.data(), 0, record.size(), traces);
        EXPECT_TRUE(traces.records.empty()) << allocated;
        EXPECT_TRUE(traces.extensions.empty()) << allocated;
    }
    // Fewer bytes left in the chunk than the record needs.
    Ntfs::FormatTraces traces;
    auto record = EmptyFileRecord(1024);
    Ntfs::TakeFileRecord(record.data(), 0, 1000, traces);
    EXPECT_TRUE(traces.records.empty());
}

// An INDX block of 4096 bytes holding the given file-name entries, then the last entry.
struct IndexEntryFields {
    uint64_t reference;
    std::wstring name;
    uint8_t nameSpace;
};
std::vector<uint8_t> IndexBlock(const std::vector<IndexEntryFields>& entries) {
    std::vector<uint8_t> b(4096);
    std::memcpy(b.data(), "INDX", 4);
    b[4] = 40;
    b[6] = 9;
    b[24] = 40; // entries from 24 + 40 = 64
    size_t pos = 64;
    for (const IndexEntryFields& s : entries) {
        uint16_t key = static_cast<uint16_t>(66 + 2 * s.name.size());
        uint16_t length = static_cast<uint16_t>((16 + key + 7) / 8 * 8);
        uint8_t* e = b.data() + pos;
        for (int i = 0; i < 8; ++i)
            e[i] = static_cast<uint8_t>(s.reference >> (8 * i));
        e[8] = static_cast<uint8_t>(length);
        e[9] = static_cast<uint8_t>(length >> 8);
        e[10] = static_cast<uint8_t>(key);
        e[16] = 5;
        e[64] = 100;
        e[80] = static_cast<uint8_t>(s.name.size());
        e[81] = s.nameSpace;
        for (size_t i = 0; i < s.name.size(); ++i)
            e[82 + 2 * i] = static_cast<uint8_t>(s.name[i]);
        pos += length;
    }
    b[pos + 8] = 16;
    b[pos + 12] = 2;
    pos += 16;
    uint32_t end = static_cast<uint32_t>(pos - 24);
    std::memcpy(b.data() + 28, &end, 4);
    // The update sequence: value 1 at 40, then each stride's own last two bytes, which the stride
    // ends give up for the value.
    b[40] = 1;
    for (uint32_t s = 510; s < 4096; s += 512) {
        b[42 + 2 * (s / 512)] = b[s];
        b[43 + 2 * (s / 512)] = b[s + 1];
        b[s] = 1;
        b[s + 1] = 0;
    }
    return b;
}

TEST(FormatDetectors, IndexBlockKeepsOnlyUserNamesOutsideTheDosSpace) {
    Ntfs::FormatTraces traces;
    auto block = IndexBlock({{64, L"keep.txt", 1},
                             {65, L"$hidden", 1},
                             {23, L"system.txt", 1},
                             {66, L"DOSNAM~1.TXT", 2},
                             {67, L"posix", 0}});
    Ntfs::TakeIndexBlock(block.data(), 8192, block.size(), traces);
    ASSERT_EQ(traces.indexEntries.size(), 2u);
    EXPECT_EQ(traces.indexEntries[0].name, L"keep.txt");
    EXPECT_EQ(traces.indexEntries[0].position, 8192u);
    EXPECT_EQ(traces.indexEntries[0].parent, 5u);
    EXPECT_EQ(traces.indexEntries[0].size, 100u);
    EXPECT_EQ(traces.indexEntries[1].name, L"posix");
    Ntfs::FormatTraces shortOf;
    Ntfs::TakeIndexBlock(block.data(), 0, 4095, shortOf);
    EXPECT_TRUE(shortOf.indexEntries.empty());
}

// The old NTFS tree over hand-made records: the records the new file system made after a reformat
// are left out only when the partition shows one (a user record older than the new root).
Ntfs::OldRecord Record(uint32_t number, uint64_t created, uint64_t position, const wchar_t* name) {
    Ntfs::OldRecord r;
    r.recordNumber = number;
    r.created = created;
    r.changed = created;
    r.position = position;
    r.name = name;
    r.parent = 5;
    r.resident = true;
    r.hasData = true;
    return r;
}

std::vector<std::wstring> TreeNames(std::vector<Ntfs::OldRecord> records) {
    Ntfs::ScanState state;
    Ntfs::StopToken stop;
    Ntfs::Volume volume;
    Ntfs::FormatRun run(state, stop, volume);
    run.diskSize = 1 << 30;
    Ntfs::PartitionCandidate partition;
    partition.length = 1 << 30;
    partition.inTable = true;
    run.traces.partitions.push_back(partition);
    run.traces.records = std::move(records);
    Ntfs::FitPartitions(run);
    Ntfs::BuildOldNtfsTrees(run);
    std::vector<std::wstring> names;
    for (const Ntfs::Entry& e : run.entries)
        names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FormatNtfsTree, FormatTimeFilterAppliesOnlyToAReformattedPartition) {
    constexpr uint64_t T = 133000000000000000ull;
    // Lost, not reformatted: every user record is newer than the root, and all stay.
    EXPECT_EQ(TreeNames({Record(5, T, 0x5000, L"."), Record(64, T + 10, 0x10000, L"a.txt"),
                         Record(65, T + 20, 0x10400, L"b.txt")}),
              (std::vector<std::wstring>{L"a.txt", L"b.txt"}));
    // Reformatted: an older user record shows it, and what is newer than the root goes.
    EXPECT_EQ(TreeNames({Record(5, T, 0x5000, L"."), Record(64, T - 10, 0x10000, L"old.txt"),
                         Record(65, T, 0x10400, L"new.txt")}),
              (std::vector<std::wstring>{L"old.txt"}));
    // Of two copies with the same change time the lower one on the disk stays.
    auto first = Record(70, T - 5, 0x20000, L"first.txt");
    auto second = Record(70, T - 5, 0x30000, L"second.txt");
    EXPECT_EQ(TreeNames({second, first}), (std::vector<std::wstring>{L"first.txt"}));
}

} // namespace

namespace {

// Folders whose records are gone: one with a subfolder is named for what it holds, files lying
// directly in one without subfolders go to "(원래 위치 모름)", and the log lists the breaks.
TEST(FormatNtfsTree, UnknownFoldersAreNamedForWhatTheyHold) {
    constexpr uint64_t k2015 = 130775904000000000ull, k2019 = 132038208000000000ull,
                       k2020 = 132400000000000000ull;
    Ntfs::ScanState state;
    Ntfs::StopToken stop;
    Ntfs::Volume volume;
    Ntfs::FormatRun run(state, stop, volume);
    run.diskSize = 1 << 30;
    Ntfs::PartitionCandidate partition;
    partition.length = 1 << 30;
    partition.inTable = true;
    run.traces.partitions.push_back(partition);
    auto folder = Record(64, k2015, 0x10000, L"사진");
    folder.isFolder = true;
    folder.parent = 900;
    auto a = Record(65, k2015, 0x10400, L"a.jpg");
    a.parent = 64;
    auto b = Record(66, k2019, 0x10800, L"b.jpg");
    b.parent = 64;
    auto c = Record(67, k2019, 0x10C00, L"c.doc");
    c.parent = 901;
    run.traces.records = {Record(5, k2020, 0x5000, L"."), folder, a, b, c};
    Ntfs::FitPartitions(run);
    Ntfs::BuildOldNtfsTrees(run);
    std::map<std::wstring, std::wstring> folders;
    for (const Ntfs::Entry& e : run.entries)
        folders[e.name] = e.folder.Text();
    const std::wstring named = L"파티션 1:\\(이름 모를 폴더 #900 · 사진 2개 · 2015~2019)";
    EXPECT_EQ(folders[L"사진"], named);
    EXPECT_EQ(folders[L"a.jpg"], named + L"\\사진");
    EXPECT_EQ(folders[L"b.jpg"], named + L"\\사진");
    EXPECT_EQ(folders[L"c.doc"], L"파티션 1:\\(원래 위치 모름)");
    EXPECT_NE(run.log.find(
                  L"위치 모름 4개\r\n  끊긴 폴더 #900: 항목 3개, 레코드 없음\r\n  끊긴 폴더 #901: 항목 1개, "
                  L"레코드 없음\r\n"),
              std::wstring::npos)
        << run.log;
}

} // namespace

namespace {

Ntfs::OldIndexEntry IndexEntry(uint64_t reference, uint64_t parent, uint64_t size, const wchar_t* name,
                               bool folder = false) {
    Ntfs::OldIndexEntry e;
    e.position = 0x20000;
    e.fileReference = reference;
    e.parent = parent;
    e.size = size;
    e.name = name;
    e.isFolder = folder;
    e.created = 133000000000000000ull;
    return e;
}

// Files found by their headers inside a partition take the old index name of their family whose
// size is closest (within a fiftieth and 4 KiB), each name once; on equal distance the smaller size.
TEST(FormatNaming, HeaderFoundFilesTakeOldIndexNames) {
    Ntfs::ScanState state;
    Ntfs::StopToken stop;
    Ntfs::Volume volume;
    Ntfs::FormatRun run(state, stop, volume);
    run.diskSize = 1 << 30;
    Ntfs::PartitionCandidate partition;
    partition.length = 1 << 30;
    partition.inTable = true;
    run.traces.partitions.push_back(partition);
    run.traces.indexEntries = {IndexEntry(64, 5, 0, L"휴가", true), IndexEntry(65, 64, 1000010, L"바다.jpg"),
                               IndexEntry(66, 64, 999990, L"산.jpg"), IndexEntry(67, 5, 5000, L"보고서.docx"),
                               IndexEntry(68, 5, 1030000, L"먼.jpg")};
    auto carved = [&](const wchar_t* name, uint64_t size, int64_t block) {
        Ntfs::Entry e;
        e.name = name;
        e.size = size;
        e.carved = true;
        e.clusterSize = 4096;
        e.runs.push_back({block, size / 4096 + 1});
        run.headerFound.push_back(state.entries.size());
        state.entries.push_back(e);
    };
    carved(L"찾은파일_000001.jpg", 1000000, 100);
    carved(L"찾은파일_000002.jpg", 1000000, 400);
    carved(L"찾은파일_000003.jpg", 1000000, 700);
    carved(L"찾은파일_000004.zip", 5100, 1000);
    Ntfs::FitPartitions(run);
    Ntfs::BuildOldNtfsTrees(run);
    Ntfs::FinishFormatScan(run);
    ASSERT_EQ(state.entries.size(), 4u);
    EXPECT_EQ(state.entries[0].name, L"산.jpg");
    EXPECT_EQ(state.entries[0].size, 999990u);
    EXPECT_EQ(state.entries[0].runs.front().length, 245u);
    EXPECT_EQ(state.entries[0].folder.Text(), L"파티션 1:\\휴가");
    EXPECT_FALSE(state.entries[0].carved);
    EXPECT_EQ(state.entries[0].recordNumber, 1 | 1ull << 47 | 0x7F03ull << 48);
    EXPECT_EQ(state.entries[1].name, L"바다.jpg");
    // 먼.jpg is 30,000 bytes off, beyond 1,000,000 / 50 + 4096: the third keeps its own name.
    EXPECT_EQ(state.entries[2].name, L"찾은파일_000003.jpg");
    EXPECT_EQ(state.entries[2].folder.Text(), L"파티션 1:\\(빈 공간에서 찾은 파일)");
    EXPECT_EQ(state.entries[3].name, L"보고서.docx");
    EXPECT_NE(state.log.find(L"폴더 색인 이름을 붙인 파일 3개\r\n"), std::wstring::npos) << state.log;
}

} // namespace

namespace {

// One USN_RECORD_V2 of the given name, padded to a multiple of 8.
std::vector<uint8_t> UsnRecord(uint64_t number, uint64_t parent, uint64_t time, uint32_t reason, bool folder,
                               const std::wstring& name) {
    std::vector<uint8_t> r((60 + 2 * name.size() + 7) / 8 * 8);
    auto put = [&r](size_t at, uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            r[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put(0, r.size(), 4);
    put(4, 2, 2);
    put(8, number, 6);
    put(16, parent, 6);
    put(32, time, 8);
    put(40, reason, 4);
    put(52, folder ? 0x10 : 0x20, 4);
    put(56, 2 * name.size(), 2);
    put(58, 60, 2);
    for (size_t i = 0; i < name.size(); ++i)
        put(60 + 2 * i, name[i], 2);
    return r;
}

// A journal page: each record counts up to the first broken one; a folder keeps its newest name,
// never the old name of a rename; a file parented by it then finds its folder.
TEST(FormatDetectors, JournalPageNamesFoldersUpToItsFirstBrokenRecord) {
    constexpr uint64_t T = 133000000000000000ull;
    std::vector<uint8_t> page;
    for (auto record :
         {UsnRecord(900, 5, T, 0x100, true, L"옛 이름"), UsnRecord(900, 5, T + 1, 0x1000, true, L"바뀌기 전"),
          UsnRecord(900, 5, T + 2, 0x2000, true, L"여행"), UsnRecord(901, 900, T, 0x100, false, L"a.txt")})
        page.insert(page.end(), record.begin(), record.end());
    std::vector<uint8_t> broken = UsnRecord(902, 5, T, 0x100, true, L"깨짐");
    broken[4] = 3; // version 3.0 in a 2.0 walk: the walk ends here
    page.insert(page.end(), broken.begin(), broken.end());
    page.resize(8192, 0);
    Ntfs::FormatTraces traces;
    EXPECT_TRUE(Ntfs::TakeUsnPage(page.data(), 0x10000, page.size(), {}, traces));
    EXPECT_EQ(traces.usnRecords, 4u);
    ASSERT_EQ(traces.usnFolders.size(), 1u);
    EXPECT_EQ(traces.usnFolders[900].name, L"여행");
    EXPECT_EQ(traces.usnPageEnd, 0x11000u);
    // Inside the page just walked, nothing is taken again.
    EXPECT_FALSE(Ntfs::TakeUsnPage(page.data() + 512, 0x10200, page.size() - 512, {}, traces));
    EXPECT_EQ(traces.usnRecords, 4u);

    Ntfs::ScanState state;
    Ntfs::StopToken stop;
    Ntfs::Volume volume;
    Ntfs::FormatRun run(state, stop, volume);
    run.diskSize = 1 << 30;
    Ntfs::PartitionCandidate partition;
    partition.length = 1 << 30;
    partition.inTable = true;
    run.traces.partitions.push_back(partition);
    run.traces.usnFolders = traces.usnFolders;
    auto file = Record(901, T - 5, 0x20000, L"a.txt");
    file.parent = 900;
    run.traces.records = {file};
    Ntfs::FitPartitions(run);
    Ntfs::BuildOldNtfsTrees(run);
    ASSERT_EQ(run.entries.size(), 1u);
    EXPECT_EQ(run.entries[0].folder.Text(), L"파티션 1:\\여행");
    EXPECT_NE(run.log.find(L"변경 기록에서 얻은 폴더 1개"), std::wstring::npos) << run.log;
}

} // namespace
