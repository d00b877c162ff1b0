// Disk imaging end to end on real files: sources written here (and the failing-read file system's
// imaging.img with three bad sectors), imaged under Wine, then the image and its map compared with
// what they must hold.
#include "engine/imaging.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../storage/fixture_paths.h"
#include "temp_folder.h"

namespace {

using testfiles::Bytes;

// Every block offset and map length checked below is worked out in blocks of this size.
constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kSourceSize = 40 * kMiB + 512; // 41 blocks, the last one a single sector

// What one run shares between the imaging thread and the test. Both members are shared pointers,
// so copying the struct into the worker's lambda copies the pointers, and both sides still see the
// same state and the same stop flag.
struct ImageRun {
    std::shared_ptr<Ntfs::ImageState> state = std::make_shared<Ntfs::ImageState>();
    std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
};

// Images on a job thread as the window does; stopAfter > 0 sets the stop flag once that many
// bytes are done (watched without sleeping, since a healthy block takes well under a millisecond).
ImageRun Image(const std::wstring& source, const std::wstring& image, uint64_t stopAfter = 0) {
    ImageRun run;
    WorkerThread worker;
    // The lambda captures by value, so the thread holds its own references to the state and the
    // flag.
    worker.Start([=] { Ntfs::CreateImage(source, image, run.state, Ntfs::StopToken(run.flag)); });
    // The loop ends on the finished flag and not on the byte count, so failed and stopped runs
    // leave it too. Setting the stop flag again on later turns changes nothing. The worker may get
    // past the threshold before the flag is seen, so callers can rely only on a lower bound for
    // the blocks done.
    while (!run.state->finished.load())
        if (stopAfter != 0 && run.state->bytesDone.load() >= stopAfter)
            run.flag->store(true);
    worker.Join();
    return run;
}

// Builds the expected map independently of WriteImageMap: six magic bytes, the source size as
// eight bytes with the lowest first, then one state byte per block. The header is therefore 14
// bytes, and a 41-block source has a map of 55. Passing no states gives the header alone.
Bytes MapBytes(uint64_t size, const Bytes& states) {
    Bytes map = {'K', 'L', 'M', 'A', 'P', '1'};
    for (int k = 0; k < 8; ++k)
        map.push_back(static_cast<uint8_t>(size >> (8 * k)));
    map.insert(map.end(), states.begin(), states.end());
    return map;
}

// Gives each test a fresh folder holding only a patterned source. The image and map paths are set
// but not created, so a test that wants leftovers has to call Leave or write them itself.
class ImagingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.made);
        source = folder.path + L"\\source.bin";
        image = folder.path + L"\\disk.img";
        map = image + L".map";
        sourceBytes = testfiles::Pattern(kSourceSize, 3);
        ASSERT_TRUE(testfiles::MakeFile(source, sourceBytes));
    }

    // An earlier run's leftovers: an image of zeros and a map file with the given bytes.
    void Leave(const Bytes& mapBytes) {
        // Zeros differ from the source's pattern, so a block that was skipped can be told from one
        // that was read again.
        ASSERT_TRUE(testfiles::MakeFile(image, Bytes(kSourceSize)));
        ASSERT_TRUE(testfiles::MakeFile(map, mapBytes));
    }

    // A missing image comes back as an empty vector, so a comparison with the source fails instead
    // of throwing.
    Bytes ImageBytes() { return testfiles::ReadFileBytes(image).value_or(Bytes()); }

    testfiles::TempFolder folder{L"kv_imaging"};
    std::wstring source, image, map;
    Bytes sourceBytes;
};

TEST_F(ImagingTest, HealthySourceIsCopiedWholeAndItsMapRemoved) {
    ImageRun run = Image(source, image);
    EXPECT_EQ(run.state->message, L"");
    EXPECT_EQ(run.state->bytesTotal.load(), kSourceSize);
    EXPECT_EQ(run.state->bytesDone.load(), kSourceSize);
    EXPECT_EQ(run.state->bytesUnreadable.load(), 0u);
    // The pass counter ends at 2 even when no block needed a second try.
    EXPECT_EQ(run.state->pass.load(), 2);
    EXPECT_FALSE(run.state->resumed.load());
    EXPECT_FALSE(run.state->stopped.load());
    EXPECT_TRUE(ImageBytes() == sourceBytes);
    EXPECT_FALSE(testfiles::Exists(map));
}

TEST_F(ImagingTest, StoppedRunLeavesItsMapAndTheNextRunContinues) {
    ImageRun first = Image(source, image, 10 * kMiB);
    ASSERT_TRUE(first.state->stopped.load());
    EXPECT_EQ(first.state->message, L"");
    std::optional<Bytes> stored = testfiles::ReadFileBytes(map);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 14u + 41u);
    EXPECT_TRUE(Bytes(stored->begin(), stored->begin() + 14) == MapBytes(kSourceSize, {}));
    // Blocks are read in order: a run of read blocks, then the ones not reached.
    size_t read = 0;
    while (read < 41 && (*stored)[14 + read] == Ntfs::ImageBlock::Read)
        ++read;
    // The stop was asked for after 10 MiB, so at least ten blocks must be marked; fewer than 41
    // proves that the run really ended early.
    EXPECT_GE(read, 10u);
    EXPECT_LT(read, 41u);
    for (size_t i = read; i < 41; ++i)
        EXPECT_EQ((*stored)[14 + i], Ntfs::ImageBlock::Unread) << "block " << i;

    ImageRun second = Image(source, image);
    EXPECT_TRUE(second.state->resumed.load());
    EXPECT_FALSE(second.state->stopped.load());
    // The total includes the blocks copied by the first run, so progress on a resumed run still
    // reaches the full size.
    EXPECT_EQ(second.state->bytesDone.load(), kSourceSize);
    EXPECT_TRUE(ImageBytes() == sourceBytes);
    EXPECT_FALSE(testfiles::Exists(map));
}

TEST_F(ImagingTest, StopBeforeTheFirstBlockReadsNothingAndKeepsAnEmptyMap) {
    // CreateImage is called directly on this thread: with the flag set beforehand there is nothing
    // to race with, and the result is the same each time.
    ImageRun run;
    run.flag->store(true);
    Ntfs::CreateImage(source, image, run.state, Ntfs::StopToken(run.flag));
    EXPECT_TRUE(run.state->finished.load());
    EXPECT_TRUE(run.state->stopped.load());
    EXPECT_EQ(run.state->bytesDone.load(), 0u);
    // Bytes(41) is 41 zero bytes, the value of an unread block. The map is written and the image
    // has its full length before any block is read, so even this run can be resumed.
    EXPECT_TRUE(testfiles::ReadFileBytes(map) == MapBytes(kSourceSize, Bytes(41)));
    EXPECT_EQ(ImageBytes().size(), kSourceSize);
}

// The image left by the earlier run holds zeros where this run must not read again.
TEST_F(ImagingTest, ResumedRunReadsOnlyTheBlocksItsMapLeftOpen) {
    Bytes states(41, Ntfs::ImageBlock::Unread);
    for (size_t i = 0; i < 10; ++i)
        states[i] = Ntfs::ImageBlock::Read;
    // A retried block is finished as well, so it must be skipped like a read one.
    states[20] = Ntfs::ImageBlock::Retried;
    Leave(MapBytes(kSourceSize, states));
    ImageRun run = Image(source, image);
    EXPECT_TRUE(run.state->resumed.load());
    // Skipped blocks count as done, though this run read only 30 of the 41.
    EXPECT_EQ(run.state->bytesDone.load(), kSourceSize);
    Bytes expected = sourceBytes;
    // Blocks 0 to 9 and block 20 were marked finished, so they keep the zeros of the old image;
    // the rest must match the source.
    std::fill(expected.begin(), expected.begin() + 10 * kMiB, 0);
    std::fill(expected.begin() + 20 * kMiB, expected.begin() + 21 * kMiB, 0);
    EXPECT_TRUE(ImageBytes() == expected);
    EXPECT_FALSE(testfiles::Exists(map));
}

// A map byte that is no state must not count as imaged: otherwise the image would be called
// complete (and its map deleted) with those blocks never read.
TEST_F(ImagingTest, UnknownMapStateIsReadAgain) {
    Bytes states(41, Ntfs::ImageBlock::Read);
    states[5] = 7;
    // Block 40 is the last one and holds only 512 bytes, so this also covers reading a short block
    // again.
    states[40] = 0xFF;
    Leave(MapBytes(kSourceSize, states));
    ImageRun run = Image(source, image);
    EXPECT_TRUE(run.state->resumed.load());
    Bytes got = ImageBytes();
    ASSERT_EQ(got.size(), kSourceSize);
    EXPECT_TRUE(std::equal(got.begin() + 5 * kMiB, got.begin() + 6 * kMiB, sourceBytes.begin() + 5 * kMiB));
    EXPECT_TRUE(std::equal(got.begin() + 40 * kMiB, got.end(), sourceBytes.begin() + 40 * kMiB));
    EXPECT_EQ(got[4 * kMiB], 0); // a Read block is still taken at its word
    EXPECT_FALSE(testfiles::Exists(map));
}

// Each map marks its blocks as read. If one were accepted, those blocks would be skipped and the
// image would keep its zeros, which the comparison with the source would show.
TEST_F(ImagingTest, MapThatDoesNotFitIsIgnoredAndTheImageMadeAnew) {
    Bytes allRead(41, Ntfs::ImageBlock::Read);
    Bytes header = MapBytes(kSourceSize, {});
    Bytes wrongMagic = MapBytes(kSourceSize, allRead);
    wrongMagic[5] = '2';
    Bytes shortStates = MapBytes(kSourceSize, Bytes(40, Ntfs::ImageBlock::Read));
    const std::pair<const char*, Bytes> cases[] = {
        {"another source size", MapBytes(kSourceSize - 512, allRead)},
        {"another magic", wrongMagic},
        {"shorter than its header", Bytes(header.begin(), header.begin() + 13)},
        {"fewer states than blocks", shortStates},
    };
    // Both files are deleted first, so each case starts from its own leftovers and not from the
    // image finished by the case before.
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        DeleteFileW(image.c_str());
        DeleteFileW(map.c_str());
        Leave(bytes);
        ImageRun run = Image(source, image);
        EXPECT_FALSE(run.state->resumed.load());
        EXPECT_TRUE(ImageBytes() == sourceBytes);
        EXPECT_FALSE(testfiles::Exists(map));
    }
}

TEST_F(ImagingTest, MapWithoutItsImageIsIgnored) {
    // The map itself is valid and says everything was read; trusting it without an image would
    // copy nothing.
    ASSERT_TRUE(testfiles::MakeFile(map, MapBytes(kSourceSize, Bytes(41, Ntfs::ImageBlock::Read))));
    ImageRun run = Image(source, image);
    EXPECT_FALSE(run.state->resumed.load());
    EXPECT_TRUE(ImageBytes() == sourceBytes);
    EXPECT_FALSE(testfiles::Exists(map));
}

TEST_F(ImagingTest, FailuresToOpenEitherSideCreateNothing) {
    ImageRun noSource = Image(folder.path + L"\\missing.bin", image);
    // Error 2 is the Windows code for a file not found, and error 3 below is the one for a path
    // not found.
    EXPECT_EQ(noSource.state->message, L"디스크를 열 수 없습니다. (오류 2)");
    EXPECT_TRUE(noSource.state->finished.load());
    EXPECT_FALSE(testfiles::Exists(image));
    EXPECT_FALSE(testfiles::Exists(map));

    ImageRun noFolder = Image(source, folder.path + L"\\no folder\\disk.img");
    EXPECT_EQ(noFolder.state->message, L"이미지 파일을 만들 수 없습니다 (오류 3)");
    // The source is opened and measured before the image is created, so the total is known even
    // though the destination failed.
    EXPECT_EQ(noFolder.state->bytesTotal.load(), kSourceSize);
    EXPECT_EQ(testfiles::Listing(folder.path), std::vector<std::wstring>{L"source.bin"});
}

// The 3 MiB NTFS drive O: takes the image's length (a sparse file) but not its blocks.
TEST_F(ImagingTest, FullDestinationEndsWithTheWriteMessageAndKeepsTheMap) {
    std::wstring drive = testfiles::SmallDrive();
    if (drive.empty())
        GTEST_SKIP() << "the small destination O: is not mapped";
    // This file lies outside any temporary folder, so the process id keeps parallel runs apart and
    // the test deletes it itself.
    std::wstring target = drive + L"kv_imaging_" + std::to_wstring(GetCurrentProcessId()) + L".img";
    ImageRun run = Image(source, target);
    EXPECT_EQ(run.state->message, L"이미지 파일에 쓰지 못했습니다. 저장할 곳의 여유 공간을 확인하세요. "
                                  L"(같은 곳으로 다시 만들면 이어서 합니다)");
    EXPECT_FALSE(run.state->stopped.load());
    // The map is read into memory and both files are deleted before the first fatal assertion, so
    // a failure there does not leave the small drive full.
    std::optional<Bytes> stored = testfiles::ReadFileBytes(target + L".map");
    DeleteFileW(target.c_str());
    DeleteFileW((target + L".map").c_str());
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 14u + 41u);
    EXPECT_LT(run.state->bytesDone.load(), 3 * kMiB);
    // The block whose write failed is not marked; no block past it was reached.
    size_t read = 0;
    while ((*stored)[14 + read] == Ntfs::ImageBlock::Read)
        ++read;
    // NTFS keeps its own structures on the 3 MiB volume, so three whole blocks cannot fit.
    EXPECT_LT(read, 3u);
    for (size_t i = read; i < 41; ++i)
        EXPECT_EQ((*stored)[14 + i], Ntfs::ImageBlock::Unread) << "block " << i;
}

// Reads pairs of byte offsets, the end being exclusive. A file that cannot be opened gives an
// empty list, which the caller's check for three ranges catches.
std::vector<std::pair<uint64_t, uint64_t>> BadRanges(const char* name) {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    std::ifstream in(std::string(std::getenv("KV_FIXTURES")) + "/" + name);
    uint64_t start = 0, end = 0;
    while (in >> start >> end)
        ranges.emplace_back(start, end);
    return ranges;
}

// Read through the failing-read file system: every read overlapping a listed sector fails with
// EIO, as a disk's unreadable sector does.
TEST(ImagingFaultyTest, UnreadableSectorsStayZeroAndAreCounted) {
    std::optional<Bytes> backing = testfiles::ReadFileBytes(testfixtures::FixturePath("imaging_backing.img"));
    ASSERT_TRUE(backing) << "the fixtures are not built";
    std::vector<std::pair<uint64_t, uint64_t>> bad = BadRanges("imaging.img.bad");
    ASSERT_EQ(bad.size(), 3u);
    testfiles::TempFolder folder(L"kv_imaging_faulty");
    std::wstring image = folder.path + L"\\faulty.img";
    ImageRun run = Image(testfixtures::FixturePath("faulty/imaging.img"), image);
    EXPECT_EQ(run.state->message, L"");
    // Three sectors of 512 bytes: only the bad sectors count as lost, not the whole blocks around
    // them.
    EXPECT_EQ(run.state->bytesUnreadable.load(), 1536u);
    // Unreadable bytes count as done too, and the map is removed: a block that was retried is
    // finished even if parts of it stay zero.
    EXPECT_EQ(run.state->bytesDone.load(), backing->size());
    EXPECT_FALSE(testfiles::Exists(image + L".map"));
    std::optional<Bytes> got = testfiles::ReadFileBytes(image);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), backing->size());
    // The expected image is the backing file with only the bad ranges zeroed, so good sectors
    // beside a bad one must have been recovered.
    Bytes expected = *backing;
    for (const auto& [start, end] : bad)
        std::fill(expected.begin() + start, expected.begin() + end, 0);
    EXPECT_TRUE(*got == expected);
}

// The size is shared by most cases so that each rejected map differs in one respect. "Another
// size" is 3 MiB + 1024, still 4 blocks, so only the size comparison can refuse it. For ~0ull the
// sizes agree and the block count must refuse it: rounding up by adding 1048575 first would wrap
// round to 0 blocks, and four states would seem enough.
TEST(ImageMapTest, ParseTakesOnlyAWholeMapOfThisSource) {
    const uint64_t size = 3 * kMiB + 512; // 4 blocks
    Bytes whole = MapBytes(size, {1, 2, 3, 0});
    struct Case {
        const char* name;
        Bytes bytes;
        uint64_t sourceSize;
        bool taken;
        Bytes states;
    };
    Bytes longer = whole;
    longer.push_back(9);
    Bytes badMagic = whole;
    badMagic[0] = 'k';
    const Case cases[] = {
        {"a whole map", whole, size, true, {1, 2, 3, 0}},
        {"bytes after the states", longer, size, true, {1, 2, 3, 0}},
        {"unknown states read as unread", MapBytes(size, {4, 7, 0x80, 0xFF}), size, true, {0, 0, 0, 0}},
        {"one state short", MapBytes(size, {1, 1, 1}), size, false, {}},
        {"header only", MapBytes(size, {}), size, false, {}},
        {"13 bytes", Bytes(whole.begin(), whole.begin() + 13), size, false, {}},
        {"empty", {}, size, false, {}},
        {"another magic", badMagic, size, false, {}},
        {"another size", MapBytes(size + 512, {1, 1, 1, 1}), size, false, {}},
        {"a size whose blocks pass the bytes", MapBytes(~0ull, {1, 1, 1, 1}), ~0ull, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 0x55 filling shows that a refused map leaves the caller's vector untouched, while an
        // accepted one replaces it.
        std::vector<uint8_t> blocks(4, 0x55);
        bool taken = Ntfs::ParseImageMap(c.bytes.data(), c.bytes.size(), c.sourceSize, blocks);
        EXPECT_EQ(taken, c.taken);
        EXPECT_TRUE(blocks == (c.taken ? c.states : Bytes(4, 0x55)));
    }
}

TEST(ImageMapTest, WrittenMapHasTheHeaderAndOneByteABlock) {
    testfiles::TempFolder folder(L"kv_imaging_map");
    std::wstring path = folder.path + L"\\a.img.map";
    const uint64_t size = 3 * kMiB + 512;
    ASSERT_EQ(Ntfs::ImageBlockCount(size), 4u);
    Ntfs::WriteImageMap(path, size, {1, 2, 3, 0});
    // 3 MiB + 512 is 3146240, or 0x300200, stored lowest byte first as 00 02 30 and five zero
    // bytes.
    Bytes expected = {'K', 'L', 'M', 'A', 'P', '1', 0x00, 0x02, 0x30, 0x00, 0, 0, 0, 0, 1, 2, 3, 0};
    EXPECT_TRUE(testfiles::ReadFileBytes(path) == expected);
    // The count rounds up: one byte past a whole block adds another block, and an empty source has
    // none.
    EXPECT_EQ(Ntfs::ImageBlockCount(0), 0u);
    EXPECT_EQ(Ntfs::ImageBlockCount(kMiB), 1u);
    EXPECT_EQ(Ntfs::ImageBlockCount(kMiB + 1), 2u);
    // States 1 and 3 count as finished. A single 0, 2 or unknown value keeps the image incomplete.
    EXPECT_TRUE(Ntfs::ImageComplete({1, 3, 1}));
    EXPECT_FALSE(Ntfs::ImageComplete({1, 3, 2}));
    EXPECT_FALSE(Ntfs::ImageComplete({1, 0}));
    EXPECT_FALSE(Ntfs::ImageComplete({1, 7}));
}

} // namespace
