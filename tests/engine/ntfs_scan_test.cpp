// Scans of real NTFS images made by mkntfs and ntfs-3g at test time (tests/fixtures/make_ntfs.sh
// and scripts/demo-image), mapped as drives by the fixture set-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "engine/ntfs_scan.h"
#include "engine/scan.h"
#include "storage/entry_stream.h"
#include "tests/engine/scan_fixture.h"

namespace {

using namespace testscan;

class MainImageScan : public testing::Test {
protected:
    static void SetUpTestSuite() {
        state = RunScan(kMainDrive);
        manifest = ReadManifest("ntfs_main.manifest");
    }
    static void TearDownTestSuite() { state.reset(); }

    static std::shared_ptr<Ntfs::ScanState> state;
    static std::vector<ManifestItem> manifest;
};
std::shared_ptr<Ntfs::ScanState> MainImageScan::state;
std::vector<ManifestItem> MainImageScan::manifest;

TEST_F(MainImageScan, ListsEveryDeletedItemOnceWithItsPathAndSize) {
    ASSERT_TRUE(state->message.empty()) << testing::PrintToString(state->message);
    ASSERT_FALSE(manifest.empty());
    std::multimap<std::wstring, const Ntfs::Entry*> byPath;
    for (const Ntfs::Entry& entry : state->entries)
        byPath.emplace(FullPath(entry), &entry);
    for (const ManifestItem& item : manifest) {
        if (!item.deleted || item.kind == "scratch")
            continue;
        std::wstring path = std::wstring(kMainDrive) + item.path;
        SCOPED_TRACE(testing::PrintToString(path));
        ASSERT_EQ(byPath.count(path), 1u);
        const Ntfs::Entry& entry = *byPath.find(path)->second;
        EXPECT_EQ(entry.isFolder, item.kind == "folder");
        EXPECT_EQ(entry.size, item.size);
        EXPECT_NE(entry.modified, 0u);
        // Deleted last, so nothing has been written over them since.
        EXPECT_EQ(entry.rating, Ntfs::Rating::Good);
    }
}

TEST_F(MainImageScan, EveryDeletedFileStreamsBackByteForByte) {
    Ntfs::Volume volume;
    std::wstring error;
    ASSERT_TRUE(volume.OpenVolume(kMainDrive, error)) << testing::PrintToString(error);
    std::map<std::wstring, const Ntfs::Entry*> byPath;
    for (const Ntfs::Entry& entry : state->entries)
        byPath.emplace(FullPath(entry), &entry);
    int streamed = 0;
    for (const ManifestItem& item : manifest) {
        if (!item.deleted || item.kind == "scratch" || item.kind == "folder")
            continue;
        SCOPED_TRACE(testing::PrintToString(item.path));
        auto found = byPath.find(std::wstring(kMainDrive) + item.path);
        ASSERT_NE(found, byPath.end());
        std::vector<uint8_t> bytes;
        Ntfs::RecoverState progress;
        int32_t result = Ntfs::StreamEntry(
            volume, *found->second,
            [&bytes](const uint8_t* data, uint32_t length) {
                bytes.insert(bytes.end(), data, data + length);
                return true;
            },
            progress, Ntfs::StopToken(), ~0ull);
        std::wstring original = testfixtures::FixturePath("ntfs_main.files") + L"\\" + item.path;
        EXPECT_TRUE(bytes == ReadFile(original)) << item.kind;
        EXPECT_EQ(result, Ntfs::CopyResult::Complete);
        EXPECT_EQ(progress.bytesDone.load(), item.size);
        ++streamed;
    }
    EXPECT_GT(streamed, 5);
}

// A compressed file whose first $DATA piece sits in an extension record, as an attribute list can
// leave it: the base record says nothing of the compression, yet the file must come back whole.
TEST_F(MainImageScan, CompressedFileWhoseFirstPieceIsListedStreamsBackWhole) {
    const std::wstring path = L"압축\\지운 압축 글.txt";
    const Ntfs::Entry* scanned = nullptr;
    for (const Ntfs::Entry& entry : state->entries)
        if (FullPath(entry) == std::wstring(kMainDrive) + path)
            scanned = &entry;
    ASSERT_NE(scanned, nullptr);
    ASSERT_TRUE(scanned->compressed);
    Ntfs::DataExtent head;
    head.dataSize = scanned->size;
    head.runs = scanned->runs;
    head.compressed = true;
    head.compressionUnit = scanned->compressionUnit;
    Ntfs::ScanState listed;
    Ntfs::Entry& entry = listed.entries.emplace_back(*scanned);
    entry.runs.clear();
    entry.compressed = false;
    entry.compressionUnit = 0;
    Ntfs::MftTables tables;
    tables.listedEntries[entry.recordNumber] = {0, {}};
    tables.extensionData[entry.recordNumber].push_back({entry.sequence, head});
    Ntfs::CompleteListedEntries(tables, listed, Ntfs::StopToken());

    Ntfs::Volume volume;
    std::wstring error;
    ASSERT_TRUE(volume.OpenVolume(kMainDrive, error));
    std::vector<uint8_t> bytes;
    Ntfs::RecoverState progress;
    int32_t result = Ntfs::StreamEntry(
        volume, entry,
        [&bytes](const uint8_t* data, uint32_t length) {
            bytes.insert(bytes.end(), data, data + length);
            return true;
        },
        progress, Ntfs::StopToken(), ~0ull);
    EXPECT_EQ(result, Ntfs::CopyResult::Complete);
    EXPECT_TRUE(bytes == ReadFile(testfixtures::FixturePath("ntfs_main.files") + L"\\" + path));
}

TEST_F(MainImageScan, LiveItemsAreNotListed) {
    std::set<std::wstring> listed;
    for (const Ntfs::Entry& entry : state->entries)
        listed.insert(FullPath(entry));
    for (const ManifestItem& item : manifest) {
        if (!item.deleted) {
            EXPECT_FALSE(listed.count(std::wstring(kMainDrive) + item.path))
                << testing::PrintToString(item.path);
        }
    }
}

TEST_F(MainImageScan, QuickScanKeepsTheBitmapAndCountsNoReadFailures) {
    EXPECT_FALSE(state->clusterBitmap.empty());
    EXPECT_EQ(state->readFailures.load(), 0u);
    EXPECT_EQ(state->sourceLabel, L"NTFS");
    EXPECT_EQ(state->clusterSize, 4096);
    EXPECT_EQ(state->phase.load(), 2);
    EXPECT_FALSE(state->stopped.load());
}

TEST(NtfsScan, DeepScanKeepsNoBitmap) {
    auto state = RunScan(kDemoDrive, true);
    EXPECT_TRUE(state->message.empty());
    EXPECT_TRUE(state->clusterBitmap.empty());
    EXPECT_FALSE(state->entries.empty());
}

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Utf8(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

TEST(NtfsScan, ReportOfTheDemoDriveMatchesItsKnownCounts) {
    auto state = RunScan(kDemoDrive);
    ASSERT_TRUE(state->message.empty());
    std::string golden =
        ReadText(std::filesystem::path(testfixtures::SourcePath("tests/engine/golden/demo_report.txt")));
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(Utf8(state->log), golden);
}

TEST(NtfsScan, StoppedScanStillFinishesWithTheStopLine) {
    // The flag is up before the walk reads its first chunk, the one moment a test can pick for sure.
    auto state = std::make_shared<Ntfs::ScanState>();
    state->sourcePath = kMainDrive;
    Ntfs::Scan(state, Ntfs::StopToken(std::make_shared<std::atomic<bool>>(true)));
    EXPECT_TRUE(state->stopped.load());
    EXPECT_TRUE(state->finished.load());
    EXPECT_EQ(state->phase.load(), 2);
    EXPECT_TRUE(state->message.empty());
    // The stop came before the volume bitmap was read whole: a partial bitmap is never kept.
    EXPECT_TRUE(state->clusterBitmap.empty());
    const std::wstring stopLine = L"(사용자가 중간에 멈춤)\r\n";
    ASSERT_GE(state->log.size(), stopLine.size());
    EXPECT_EQ(state->log.substr(state->log.size() - stopLine.size()), stopLine);
}

TEST(NtfsScan, FailuresEndTheRunWithTheirMessage) {
    struct Case {
        const wchar_t* drive;
        std::wstring messageStart;
    } cases[] = {
        {kMissingDrive, L"드라이브를 열 수 없습니다. (오류 "},
        {kNoMftDrive, L"MFT 를 읽을 수 없습니다."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.drive)));
        auto state = RunScan(c.drive);
        EXPECT_TRUE(state->finished.load());
        EXPECT_EQ(state->phase.load(), 2);
        EXPECT_EQ(state->message.rfind(c.messageStart, 0), 0u) << testing::PrintToString(state->message);
        EXPECT_TRUE(state->entries.empty());
    }
}

// Copies of the demo drive with one MFT record rewritten as a crafted or damaged volume has it
// (tests/fixtures/setup.sh): each must give what the demo drive gives, in the same short time.
struct Found {
    uint64_t size;
    int32_t rating;
    bool operator==(const Found&) const = default;
};

std::map<std::wstring, Found> FoundItems(const Ntfs::ScanState& state) {
    std::map<std::wstring, Found> items;
    for (const Ntfs::Entry& entry : state.entries)
        items[FullPath(entry)] = {entry.size, entry.rating};
    return items;
}

std::map<std::wstring, Found> InDrive(std::map<std::wstring, Found> items, const std::wstring& root) {
    std::map<std::wstring, Found> moved;
    for (auto& [path, found] : items)
        moved[root + path.substr(3)] = found;
    return moved;
}

class CraftedDemoDrive : public testing::Test {
protected:
    static void SetUpTestSuite() { demo = FoundItems(*RunScan(kDemoDrive)); }
    static std::map<std::wstring, Found> demo;
};
std::map<std::wstring, Found> CraftedDemoDrive::demo;

TEST_F(CraftedDemoDrive, AnMftRunPastTheVolumeEndsTheWalkAtTheVolumesEnd) {
    // $MFT data size 2^40 over a run of 2^36 clusters: the walk reads to the end of the volume's
    // 16,384 clusters and no further.
    auto state = RunScan(L"P:\\");
    ASSERT_TRUE(state->message.empty()) << testing::PrintToString(state->message);
    EXPECT_GT(state->scanTotal.load(), 0u);
    EXPECT_LE(state->scanTotal.load(), 64u * 1024);
    EXPECT_EQ(state->scanDone.load(), state->scanTotal.load());
    ASSERT_FALSE(demo.empty());
    EXPECT_EQ(FoundItems(*state), InDrive(demo, L"P:\\"));
}

TEST_F(CraftedDemoDrive, ABootSectorClaimingMoreThanTheDeviceHoldsEndsTheWalkAtTheDevicesEnd) {
    // As above, with the boot sector claiming 2^40 sectors: the run is then on the claimed volume,
    // and only the device's own 64 MiB bound the records read.
    auto state = RunScan(L"E:\\");
    ASSERT_TRUE(state->message.empty()) << testing::PrintToString(state->message);
    EXPECT_GT(state->scanTotal.load(), 0u);
    EXPECT_LE(state->scanTotal.load(), 64u * 1024);
    std::set<std::wstring> found;
    for (const Ntfs::Entry& entry : state->entries)
        found.insert(L"L" + FullPath(entry).substr(1) + L"|" + std::to_wstring(entry.size));
    std::set<std::wstring> expected;
    for (const auto& [path, item] : demo)
        expected.insert(path + L"|" + std::to_wstring(item.size));
    EXPECT_EQ(found, expected);
}

TEST_F(CraftedDemoDrive, ABitmapWithAHugeDataSizeIsReadOnlyAsFarAsTheClustersNeed) {
    auto state = RunScan(L"S:\\");
    ASSERT_TRUE(state->message.empty());
    EXPECT_EQ(state->clusterBitmap.size(), 4096u); // 16,384 clusters' bits, one cluster
    EXPECT_EQ(FoundItems(*state), InDrive(demo, L"S:\\"));
}

TEST_F(CraftedDemoDrive, ABitmapTooShortForTheVolumeIsNotUsed) {
    // The structure scan alone: the content check that follows in a whole scan would raise the
    // intact photos to good by their bytes.
    auto state = std::make_shared<Ntfs::ScanState>();
    state->sourcePath = L"T:\\";
    Ntfs::ScanImpl(state, Ntfs::StopToken());
    ASSERT_TRUE(state->message.empty());
    EXPECT_TRUE(state->clusterBitmap.empty());
    // Without the allocation every file with clusters is of unknown state, never rated good.
    size_t clustered = 0;
    for (const Ntfs::Entry& entry : state->entries) {
        if (entry.isFolder || entry.resident || entry.size == 0)
            continue;
        ++clustered;
        EXPECT_EQ(entry.rating, Ntfs::Rating::Medium) << testing::PrintToString(entry.name);
    }
    EXPECT_GT(clustered, 0u);
}

} // namespace
