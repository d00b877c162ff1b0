// Scans of real FAT12, FAT16, FAT32 and exFAT images made at test time by mkfs.fat with mtools and
// by mkfs.exfat with exfat-fuse (tests/fixtures/make_fat.sh, make_exfat.sh), mapped as drives G: to
// J: by the fixture set-up. What the images hold, with its times, is in their manifests. The tests
// run in the Asia/Seoul time zone (UTC+9 all year), the one the images were written in.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "engine/fat_scan.h"
#include "engine/recover.h"
#include "formats/file_check.h"
#include "storage/entry_stream.h"
#include "tests/engine/scan_fixture.h"

namespace {

using namespace testscan;
namespace fs = std::filesystem;

struct Drive {
    const wchar_t* root;
    const char* image;    // fixture name without its extension
    const wchar_t* label; // the file-system name the scan reports
    bool fat;             // FAT: 8.3 names, modification times in two-second steps, access dates only
};

const Drive kDrives[] = {
    {L"G:\\", "fat12", L"FAT12", true},
    {L"H:\\", "fat16", L"FAT16", true},
    {L"I:\\", "fat32", L"FAT32", true},
    {L"J:\\", "exfat", L"exFAT", false},
};

void PrintTo(const Drive& drive, std::ostream* out) {
    *out << drive.image;
}

std::string Fixture(const Drive& drive, const char* suffix) {
    return std::string(drive.image) + suffix;
}

// A time column of a manifest: "-" unknown, "~N" the clock when the item was written, N exact.
struct ManifestTime {
    bool known = false;
    bool exact = false;
    int64_t seconds = 0;
};

ManifestTime ParseTime(const std::string& text) {
    ManifestTime time;
    if (text.empty() || text == "-")
        return time;
    time.known = true;
    time.exact = text[0] != '~';
    time.seconds = std::stoll(time.exact ? text : text.substr(1));
    return time;
}

struct ItemTimes {
    ManifestTime modified;
    ManifestTime created;
};

// The time columns (the sixth and seventh) of a manifest, by the path ReadManifest gives.
std::map<std::wstring, ItemTimes> ReadTimes(const std::string& name) {
    std::ifstream in(fs::path(testfixtures::FixturePath(name.c_str())));
    std::map<std::wstring, ItemTimes> times;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string columns[7];
        for (std::string& column : columns)
            std::getline(row, column, '\t');
        std::wstring path = Wide(columns[0]);
        for (wchar_t& c : path)
            if (c == L'/')
                c = L'\\';
        times[path] = {ParseTime(columns[5]), ParseTime(columns[6])};
    }
    return times;
}

constexpr int64_t kSeoulOffset = 9 * 3600;

uint64_t FileTimeOf(int64_t unixSeconds) {
    return static_cast<uint64_t>(unixSeconds + 11644473600) * 10000000;
}

int64_t EvenSecond(int64_t seconds) {
    return seconds - seconds % 2;
}

// FAT keeps the last access as a date: midnight, local time, of the day it names.
int64_t SeoulMidnight(int64_t seconds) {
    return (seconds + kSeoulOffset) / 86400 * 86400 - kSeoulOffset;
}

// A time the image holds for an item: exactly the manifest's (in two-second steps where FAT keeps
// them so), or within a few seconds of the clock when it was written.
void ExpectTime(uint64_t scanned, const ManifestTime& time, bool twoSecondSteps, const char* which) {
    SCOPED_TRACE(which);
    if (!time.known) {
        EXPECT_NE(scanned, 0u);
    } else if (time.exact) {
        EXPECT_EQ(scanned, FileTimeOf(twoSecondSteps ? EvenSecond(time.seconds) : time.seconds));
    } else {
        EXPECT_GE(scanned, FileTimeOf(time.seconds - 2));
        EXPECT_LE(scanned, FileTimeOf(time.seconds + 5));
    }
}

// Files whose bytes the scan must bring back whole: deleted in one piece, or in pieces whose chain
// the table still holds.
bool StreamsWhole(const ManifestItem& item) {
    return item.deleted && (item.kind == "file" || item.kind == "short" || item.kind == "chained");
}

class FatImageScan : public testing::TestWithParam<Drive> {
protected:
    struct Scanned {
        std::shared_ptr<Ntfs::ScanState> state;
        std::vector<ManifestItem> manifest;
        std::map<std::wstring, ItemTimes> times;
    };

    static void TearDownTestSuite() { scans.clear(); }

    // Each drive is scanned once, by the first test that needs it.
    static const Scanned& Scan() {
        const Drive& drive = GetParam();
        Scanned& scanned = scans[drive.root];
        if (!scanned.state) {
            scanned.state = RunScan(drive.root);
            scanned.manifest = ReadManifest(Fixture(drive, ".manifest").c_str());
            scanned.times = ReadTimes(Fixture(drive, ".manifest"));
        }
        return scanned;
    }

    // The full path the scan shows for an item: deleting an entry without long-name entries costs
    // its first character, which shows as "_".
    static std::wstring ShownPath(const ManifestItem& item) {
        std::wstring path = std::wstring(GetParam().root) + item.path;
        if (item.deleted && item.kind == "short")
            path[path.rfind(L'\\') + 1] = L'_';
        return path;
    }

    static std::wstring Original(const std::wstring& relative) {
        return testfixtures::FixturePath(Fixture(GetParam(), ".files").c_str()) + L"\\" + relative;
    }

    static std::multimap<std::wstring, const Ntfs::Entry*> ByPath() {
        std::multimap<std::wstring, const Ntfs::Entry*> byPath;
        for (const Ntfs::Entry& entry : Scan().state->entries)
            byPath.emplace(FullPath(entry), &entry);
        return byPath;
    }

    static const Ntfs::Entry* Find(const ManifestItem& item) {
        auto byPath = ByPath();
        auto found = byPath.find(ShownPath(item));
        return found == byPath.end() ? nullptr : found->second;
    }

    static const ManifestItem& Item(const std::wstring& relative) {
        for (const ManifestItem& item : Scan().manifest)
            if (item.path == relative)
                return item;
        ADD_FAILURE() << "no manifest row for " << testing::PrintToString(relative);
        static const ManifestItem none;
        return none;
    }

    static std::vector<uint8_t> Stream(const Ntfs::Entry& entry, int32_t& result) {
        Ntfs::Volume volume;
        std::wstring error;
        EXPECT_TRUE(volume.OpenVolume(GetParam().root, error)) << testing::PrintToString(error);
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

    static std::map<std::wstring, Scanned> scans;
};
std::map<std::wstring, FatImageScan::Scanned> FatImageScan::scans;

TEST_P(FatImageScan, RunsAsAFileSystemScanOfItsKind) {
    const Ntfs::ScanState& state = *Scan().state;
    EXPECT_TRUE(state.message.empty()) << testing::PrintToString(state.message);
    EXPECT_EQ(state.sourceLabel, GetParam().label);
    EXPECT_EQ(state.phase.load(), 2);
    EXPECT_FALSE(state.stopped.load());
    EXPECT_FALSE(state.clusterBitmap.empty());
    EXPECT_EQ(state.scanDone.load(), state.scanTotal.load());
}

TEST_P(FatImageScan, ListsEveryDeletedItemOnceWithItsNameFolderSizeAndTimes) {
    const Scanned& scanned = Scan();
    ASSERT_FALSE(scanned.manifest.empty());
    auto byPath = ByPath();
    const bool fat = GetParam().fat;
    for (const ManifestItem& item : scanned.manifest) {
        if (!item.deleted || item.kind == "scratch")
            continue;
        std::wstring path = ShownPath(item);
        SCOPED_TRACE(testing::PrintToString(path));
        ASSERT_EQ(byPath.count(path), 1u);
        const Ntfs::Entry& entry = *byPath.find(path)->second;
        EXPECT_EQ(entry.isFolder, item.kind == "folder");
        EXPECT_EQ(entry.size, item.size);
        const ItemTimes& times = scanned.times.at(item.path);
        ExpectTime(entry.modified, times.modified, fat, "modified");
        ExpectTime(entry.created, times.created, fat, "created");
        if (times.modified.exact) {
            // mcopy -m dates the access on the day of the modification; touch sets both, and exFAT
            // keeps the access in two-second steps.
            int64_t accessed = EvenSecond(times.modified.seconds);
            EXPECT_EQ(entry.accessed, FileTimeOf(fat ? SeoulMidnight(accessed) : accessed));
        }
    }
}

// Scratch files shaped the free space; where their entries survive they may be listed, as files of
// their folders with their sizes. Anything else listed would be an item the images do not hold.
TEST_P(FatImageScan, ListsNothingElseAndNothingTwice) {
    const Scanned& scanned = Scan();
    std::set<std::wstring> expected;
    std::multimap<std::wstring, uint64_t> scratchSizes; // by folder
    for (const ManifestItem& item : scanned.manifest) {
        if (item.kind == "scratch")
            scratchSizes.emplace(std::wstring(GetParam().root) + item.path.substr(0, item.path.rfind(L'\\')),
                                 item.size);
        else if (item.deleted)
            expected.insert(ShownPath(item));
    }
    std::set<std::wstring> listed;
    for (const Ntfs::Entry& entry : scanned.state->entries) {
        std::wstring path = FullPath(entry);
        SCOPED_TRACE(testing::PrintToString(path));
        EXPECT_TRUE(listed.insert(path).second);
        if (!expected.count(path)) {
            EXPECT_FALSE(entry.isFolder);
            auto [first, last] = scratchSizes.equal_range(entry.folder.Text());
            EXPECT_TRUE(std::any_of(first, last,
                                    [&entry](const auto& scratch) { return scratch.second == entry.size; }))
                << entry.size << " bytes";
        }
    }
}

TEST_P(FatImageScan, LiveItemsAreNotListed) {
    std::set<std::wstring> listed;
    for (const Ntfs::Entry& entry : Scan().state->entries)
        listed.insert(FullPath(entry));
    int live = 0;
    for (const ManifestItem& item : Scan().manifest) {
        if (!item.deleted) {
            EXPECT_FALSE(listed.count(std::wstring(GetParam().root) + item.path))
                << testing::PrintToString(item.path);
            ++live;
        }
    }
    EXPECT_GT(live, 10);
}

// On FAT a deleted file is read from its first cluster on as one run. On exFAT that holds for files
// marked NoFatChain, and a chained file's chain is followed while the table still holds it.
TEST_P(FatImageScan, DeletedFilesStreamBackByteForByte) {
    int streamed = 0;
    for (const ManifestItem& item : Scan().manifest) {
        if (!StreamsWhole(item))
            continue;
        SCOPED_TRACE(testing::PrintToString(item.path));
        const Ntfs::Entry* entry = Find(item);
        ASSERT_NE(entry, nullptr);
        // Deleted last, so nothing has been written over them since; the scan's content check then
        // lowers only a file whose own bytes break the rules of its type (random bytes named .jpg).
        const std::vector<uint8_t> original = ReadFile(Original(item.path));
        size_t dot = item.path.rfind(L'.');
        std::wstring ext = dot == std::wstring::npos ? std::wstring() : item.path.substr(dot);
        bool wrongType = FileCheck::Check(original.data(), static_cast<uint32_t>(original.size()), ext) == 0;
        EXPECT_EQ(entry->rating, wrongType ? Ntfs::Rating::Medium : Ntfs::Rating::Good);
        int32_t result = -1;
        std::vector<uint8_t> bytes = Stream(*entry, result);
        EXPECT_EQ(result, Ntfs::CopyResult::Complete);
        EXPECT_TRUE(bytes == original) << item.kind << ", " << bytes.size() << " bytes";
        ++streamed;
    }
    EXPECT_GE(streamed, 12);
}

// 나뉜 사진.bin filled the two-cluster hole between 앞.bin and 뒤.bin and went on after 뒤.bin; its
// chain was cleared when it was deleted. The scan can only take it as contiguous: the first two
// clusters are its own, the next two are 뒤.bin's, and the last is its own third one.
TEST_P(FatImageScan, FragmentedDeletedFileIsTakenAsContiguous) {
    const ManifestItem& item = Item(L"나뉜 파일\\나뉜 사진.bin");
    const Ntfs::Entry* entry = Find(item);
    ASSERT_NE(entry, nullptr);
    const uint32_t cluster = static_cast<uint32_t>(Scan().state->clusterSize.load());
    ASSERT_EQ(item.size, 4 * cluster + cluster / 2);
    EXPECT_EQ(entry->size, item.size);
    ASSERT_EQ(entry->runs.size(), 1u);
    EXPECT_EQ(entry->runs[0].length, 5u);
    // Two of its five clusters are in use by 뒤.bin: fewer than half.
    EXPECT_EQ(entry->rating, Ntfs::Rating::Medium);

    int32_t result = -1;
    std::vector<uint8_t> bytes = Stream(*entry, result);
    EXPECT_EQ(result, Ntfs::CopyResult::Complete);
    ASSERT_EQ(bytes.size(), item.size);
    std::vector<uint8_t> original = ReadFile(Original(item.path));
    std::vector<uint8_t> after = ReadFile(Original(L"나뉜 파일\\뒤.bin"));
    ASSERT_EQ(original.size(), item.size);
    ASSERT_EQ(after.size(), 2 * cluster);
    auto at = [&bytes](size_t offset) { return bytes.begin() + static_cast<ptrdiff_t>(offset); };
    EXPECT_TRUE(std::equal(at(0), at(2 * cluster), original.begin()));
    EXPECT_TRUE(std::equal(at(2 * cluster), at(4 * cluster), after.begin()));
    EXPECT_TRUE(std::equal(at(4 * cluster), bytes.end(), original.begin() + 2 * cluster));
}

// The live 조각난 파일.bin lies in four runs over the holes of the scratch files: the table's chain
// from its first cluster gives them, ends at the end mark, and reads back the file.
TEST_P(FatImageScan, ChainOfALiveFragmentedFileGivesItsRuns) {
    std::vector<uint8_t> original = ReadFile(Original(L"조각\\조각난 파일.bin"));
    std::vector<uint8_t> image = ReadFile(testfixtures::FixturePath(Fixture(GetParam(), ".img").c_str()));
    Ntfs::Volume volume;
    std::wstring error;
    ASSERT_TRUE(volume.OpenVolume(GetParam().root, error)) << testing::PrintToString(error);
    const uint32_t cluster = volume.clusterSize;
    ASSERT_EQ(original.size(), 4u * cluster);
    auto head = std::search(image.begin() + static_cast<ptrdiff_t>(volume.dataOffset), image.end(),
                            original.begin(), original.begin() + cluster);
    ASSERT_NE(head, image.end());
    const uint64_t offset = static_cast<uint64_t>(head - image.begin()) - volume.dataOffset;
    ASSERT_EQ(offset % cluster, 0u);

    Ntfs::ScanState state;
    Ntfs::StopToken stop;
    Ntfs::FatScanner scanner(volume, state, stop);
    ASSERT_TRUE(scanner.LoadFat());
    uint64_t count = 0;
    std::vector<Ntfs::Run> runs = scanner.ChainRuns(static_cast<uint32_t>(offset / cluster + 2), 1000, count);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(runs.size(), 4u);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(scanner.ReadRunBytes(runs, original.size(), bytes));
    EXPECT_TRUE(bytes == original);
}

// Every file below folder, by its path below it (FindFirstFileW: it gives the names as saved).
void CollectFiles(const std::wstring& folder, const std::wstring& below, std::vector<std::wstring>& files) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + below + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            CollectFiles(folder, below + L"\\" + name, files);
        else
            files.push_back(below + L"\\" + name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

std::wstring FolderOf(const std::wstring& path) {
    return path.substr(0, path.rfind(L'\\'));
}

// The destination compares names without case, as Windows does: of the names in 대소문자 that differ
// only in case, each after the first is saved under a numbered name. Every file comes back in its
// folder with its bytes, and a file whose name is not taken keeps it.
TEST_P(FatImageScan, RecoveryKeepsTheFolderTreeAndBringsBackTheFiles) {
    const Scanned& scanned = Scan();
    const std::string imageName = Fixture(GetParam(), ".img");
    const std::vector<uint8_t> image = ReadFile(testfixtures::FixturePath(imageName.c_str()));
    std::vector<uint32_t> rows;
    std::multiset<std::pair<std::wstring, std::vector<uint8_t>>> expected;
    std::vector<std::wstring> shownNames;
    std::map<std::wstring, int> namesWithoutCase;
    for (const ManifestItem& item : scanned.manifest) {
        const Ntfs::Entry* entry = StreamsWhole(item) ? Find(item) : nullptr;
        if (entry) {
            rows.push_back(static_cast<uint32_t>(entry - scanned.state->entries.data()));
            std::wstring shown = ShownPath(item).substr(2);
            expected.emplace(FolderOf(shown), ReadFile(Original(item.path)));
            shownNames.push_back(shown);
            CharUpperBuffW(shown.data(), static_cast<DWORD>(shown.size()));
            ++namesWithoutCase[shown];
        }
    }
    ASSERT_FALSE(rows.empty());
    std::wstring dest =
        testfixtures::FixturePath(("scratch/recover_" + std::string(GetParam().image)).c_str());
    fs::remove_all(fs::path(dest));
    auto state = std::make_shared<Ntfs::RecoverState>();
    WorkerThread worker;
    worker.Start(
        [&] { Ntfs::Recover(scanned.state, rows, dest, state, Ntfs::StopToken(), GetParam().root); });
    worker.Join();

    ASSERT_TRUE(state->message.empty()) << testing::PrintToString(state->message);
    EXPECT_EQ(state->recovered.load(), static_cast<int32_t>(rows.size()));
    EXPECT_EQ(state->failed.load(), 0);
    // The kept folder G:\ is named G, and everything below it keeps its place.
    const std::wstring kept = dest + L"\\" + std::wstring(1, GetParam().root[0]);
    std::vector<std::wstring> files;
    CollectFiles(kept, L"", files);
    std::multiset<std::pair<std::wstring, std::vector<uint8_t>>> saved;
    for (const std::wstring& file : files)
        saved.emplace(FolderOf(file), ReadFile(kept + file));
    EXPECT_TRUE(saved == expected);
    std::set<std::wstring> names(files.begin(), files.end());
    for (const std::wstring& shown : shownNames) {
        std::wstring upper = shown;
        CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
        if (namesWithoutCase[upper] == 1) {
            EXPECT_TRUE(names.count(shown)) << testing::PrintToString(shown);
        }
    }
    // Nothing a recovery does may change the drive it recovers from.
    EXPECT_TRUE(ReadFile(testfixtures::FixturePath(imageName.c_str())) == image);
}

INSTANTIATE_TEST_SUITE_P(Drives, FatImageScan, testing::ValuesIn(kDrives),
                         [](const testing::TestParamInfo<Drive>& info) {
                             return std::string(info.param.image);
                         });

// Deleting the photo cleared the high word of its start cluster 70001, leaving 4465: a free cluster
// with nothing of a JPEG in it. The photo's own cluster is the free one of 4465 + k × 65536 whose
// first sector begins like a JPEG.
TEST(Fat32Scan, ClearedHighWordOfTheStartClusterIsFoundAgain) {
    auto state = RunScan(L"I:\\");
    const Ntfs::Entry* photo = nullptr;
    for (const Ntfs::Entry& entry : state->entries)
        if (FullPath(entry) == L"I:\\사진\\지운 풍경.jpg")
            photo = &entry;
    ASSERT_NE(photo, nullptr);
    ASSERT_FALSE(photo->runs.empty());
    EXPECT_EQ(photo->runs[0].start, 70001 - 2);
}

// Korean Windows reads 8.3 names in code page 949, and so does the scan under Wine's Korean locale:
// a deleted entry keeps all of its name but the first byte, and a live folder known by its 8.3 name
// alone names the items in it.
TEST(FatShortNames, KoreanBytesDecodeInCodePage949) {
    ASSERT_EQ(GetOEMCP(), 949u) << "Wine must run under LANG=ko_KR.UTF-8 (scripts/wine-run)";
    for (const wchar_t* root : {L"G:\\", L"H:\\", L"I:\\"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(root)));
        auto state = RunScan(root);
        std::set<std::wstring> listed;
        for (const Ntfs::Entry& entry : state->entries)
            listed.insert(FullPath(entry));
        EXPECT_TRUE(listed.count(root + std::wstring(L"문서\\_월일기.TXT")));
        EXPECT_TRUE(listed.count(root + std::wstring(L"한글\\일기 2월.txt")));
    }
}

} // namespace
