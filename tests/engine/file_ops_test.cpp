// In-place file operations on real files in a folder of their own under the temporary folder; a full
// disk is the fixture's 3 MiB destination drive O: (those tests skip without it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/file_ops.h"
#include "tests/engine/temp_folder.h"

namespace {

using testfiles::Bytes;
using testfiles::Exists;
using testfiles::Listing;
using testfiles::MakeFile;
using testfiles::Pattern;
using testfiles::ReadFileBytes;

constexpr size_t MiB = 1024 * 1024;
constexpr char kNoSmallDrive[] = "the small destination drive O: is not mapped (run through ctest)";

// The fields start at zero, so a failed read gives zero times, not leftover memory.
struct Times {
    FILETIME created{}, accessed{}, written{};
};

// FILETIME is a plain pair of 32-bit halves without a comparison of its own. Both halves must
// match, so a difference of one 100 ns unit already counts.
bool operator==(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// The file's times as the file system keeps them (Wine, for one, keeps no creation time of its own).
Times ReadTimes(const std::wstring& path) {
    Times times;
    HANDLE file = CreateFileW(Ntfs::LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    // A function that returns a value cannot use ASSERT, so a failed open is recorded here and the
    // run goes on.
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
    GetFileTime(file, &times.created, &times.accessed, &times.written);
    CloseHandle(file);
    return times;
}

// The comparisons are written out inside EXPECT_TRUE because EXPECT_EQ would not compile: gtest
// finds operator== through the namespace of FILETIME, and one in an unnamed namespace is not seen
// there.
void ExpectSameTimes(const Times& actual, const Times& expected) {
    EXPECT_TRUE(actual.created == expected.created);
    EXPECT_TRUE(actual.accessed == expected.accessed);
    EXPECT_TRUE(actual.written == expected.written);
}

// Sets three distinct times long past, so that no write of today can pass for them.
void SetOldTimes(const std::wstring& path) {
    HANDLE file =
        CreateFileW(Ntfs::LongPath(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // ASSERT leaves only this helper. The calling test is marked failed but continues with its
    // next line.
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The low half comes first in each pair. The high halves are 0x10000 apart, about 326 days,
    // which puts the three times between 2000 and 2002, in the order created, accessed, written. A
    // swapped pair therefore shows.
    const FILETIME created{0x11111100, 0x01c00000}, accessed{0x22222200, 0x01c10000},
        written{0x33333300, 0x01c20000};
    EXPECT_TRUE(SetFileTime(file, &created, &accessed, &written));
    CloseHandle(file);
}

// A file of size bytes made by setting its end (fast, and sparse where the file system can), with
// its last four bytes set so that a read that stops short or lands wrong shows.
bool MakeLongFile(const std::wstring& path, int64_t size) {
    // CREATE_NEW fails on a name that exists, so a leftover file is never taken for a new one.
    HANDLE file =
        CreateFileW(Ntfs::LongPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER at{};
    // Size must be at least 4, or the offset is negative and the seek fails. For 256 MiB + 1 the
    // tail fills offsets 268435453 to 268435456, and everything before it reads as zero.
    at.QuadPart = size - 4;
    DWORD written = 0;
    bool ok = SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
              WriteFile(file, "tail", 4, &written, nullptr) && written == 4;
    CloseHandle(file);
    return ok;
}

// gtest builds a new fixture object for each test, so no test sees another's files. The aliases of
// this class further down only give each group of tests its own suite name.
class FileOps : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can rely on the folder.
    void SetUp() override { ASSERT_TRUE(folder.made); }
    // The name may contain a subfolder, as in "ver.2\notes"; this only joins the text and creates
    // nothing.
    std::wstring Path(const std::wstring& name) const { return folder.path + L"\\" + name; }

    testfiles::TempFolder folder{L"file_ops"};
};

using FileOpsRead = FileOps;

TEST_F(FileOpsRead, ReadsWholeFilesAcrossItsPieces) {
    // The sizes cover empty, a single byte, exactly 16 MiB, one byte past it, and 40 MiB + 7,
    // which is two full 16 MiB stretches and a partial third. The braces in size_t{0} matter: all
    // values in the list must have one type.
    for (size_t size : {size_t{0}, size_t{1}, 16 * MiB, 16 * MiB + 1, 40 * MiB + 7}) {
        SCOPED_TRACE(testing::Message() << "size " << size);
        const std::wstring path = Path(L"file" + std::to_wstring(size));
        const Bytes bytes = Pattern(size);
        ASSERT_TRUE(MakeFile(path, bytes));
        Bytes read = Pattern(100, 9); // what a caller held before is replaced
        EXPECT_TRUE(Ntfs::ReadWholeFile(Ntfs::LongPath(path), read));
        EXPECT_TRUE(read == bytes);
        // Deleting inside the loop keeps only one of these large files on disk at a time.
        DeleteFileW(Ntfs::LongPath(path).c_str());
    }
}

TEST_F(FileOpsRead, Reads256MiBAndNotAByteMore) {
    const std::wstring limit = Path(L"limit.bin"), over = Path(L"over.bin");
    ASSERT_TRUE(MakeLongFile(limit, 256 * MiB));
    ASSERT_TRUE(MakeLongFile(over, 256 * MiB + 1));
    Bytes read;
    ASSERT_TRUE(Ntfs::ReadWholeFile(Ntfs::LongPath(limit), read));
    // This has to be an ASSERT, because the next lines step back four bytes from the end and index
    // the first byte.
    ASSERT_EQ(read.size(), 256 * MiB);
    EXPECT_EQ(std::string(read.end() - 4, read.end()), "tail");
    EXPECT_EQ(read[0], 0);
    // The buffer still holds the 256 MiB of the successful read, so the empty check after it shows
    // that a refused file also clears old content.
    EXPECT_FALSE(Ntfs::ReadWholeFile(Ntfs::LongPath(over), read));
    EXPECT_TRUE(read.empty());
}

TEST_F(FileOpsRead, AMissingFileReadsAsNothing) {
    Bytes read = Pattern(100);
    EXPECT_FALSE(Ntfs::ReadWholeFile(Ntfs::LongPath(Path(L"gone.bin")), read));
    EXPECT_TRUE(read.empty());
}

using FileOpsWriteNew = FileOps;

TEST_F(FileOpsWriteNew, WritesEveryByte) {
    for (size_t size : {size_t{0}, size_t{3}, 20 * MiB + 5}) {
        SCOPED_TRACE(testing::Message() << "size " << size);
        const std::wstring path = Path(L"side" + std::to_wstring(size) + L" (글만).txt");
        const Bytes bytes = Pattern(size);
        // WriteNewFile gets the plain path, unlike ReadWholeFile, which is handed one already
        // passed through LongPath. For size 0 the data pointer may be null.
        EXPECT_TRUE(Ntfs::WriteNewFile(path, bytes.data(), bytes.size()));
        EXPECT_EQ(ReadFileBytes(path), bytes);
    }
}

TEST_F(FileOpsWriteNew, NeverTouchesAnExistingFile) {
    const std::wstring path = Path(L"photo (미리보기).jpg");
    // Old and new differ in both length and pattern, so overwriting, truncating or appending would
    // all show.
    const Bytes old = Pattern(300, 1), other = Pattern(10, 2);
    ASSERT_TRUE(MakeFile(path, old));
    EXPECT_FALSE(Ntfs::WriteNewFile(path, other.data(), other.size()));
    EXPECT_EQ(ReadFileBytes(path), old);
    // A missing parent folder is a failure too, and the listing below must still show the photo
    // alone.
    EXPECT_FALSE(Ntfs::WriteNewFile(Path(L"nofolder\\x.txt"), other.data(), other.size()));
    EXPECT_EQ(Listing(folder.path), std::vector<std::wstring>{L"photo (미리보기).jpg"});
}

TEST_F(FileOpsWriteNew, AFullDiskLeavesNoFile) {
    const std::wstring drive = testfiles::SmallDrive();
    if (drive.empty())
        GTEST_SKIP() << kNoSmallDrive;
    // The drive is shared, so the process number keeps test runs going on at the same time from
    // using one name.
    const std::wstring path = drive + L"file_ops_full_" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    const Bytes bytes = Pattern(8 * MiB);
    EXPECT_FALSE(Ntfs::WriteNewFile(path, bytes.data(), bytes.size()));
    EXPECT_FALSE(Exists(path));
    // This matters only when the check above failed: a partial file left behind would take space
    // from later tests on the small drive.
    DeleteFileW(Ntfs::LongPath(path).c_str());
}

using FileOpsReplace = FileOps;

TEST_F(FileOpsReplace, KeepsTheOldFileUnderTheBackupName) {
    const std::wstring path = Path(L"photo.jpg");
    const Bytes old = Pattern(5000, 1), repaired = Pattern(7000, 2);
    ASSERT_TRUE(MakeFile(path, old));
    SetOldTimes(path);
    // The expected times are read back, not taken from the constants, because a file system may
    // store them rounded.
    const Times oldTimes = ReadTimes(path);
    ASSERT_TRUE(Ntfs::ReplaceWithBackup(path, repaired));
    // Times first: reading the bytes may move the last-access time.
    const std::wstring backup = Path(L"photo (고치기 전).jpg");
    ExpectSameTimes(ReadTimes(path), oldTimes);
    ExpectSameTimes(ReadTimes(backup), oldTimes);
    EXPECT_EQ(ReadFileBytes(path), repaired);
    EXPECT_EQ(ReadFileBytes(backup), old);
    EXPECT_EQ(Listing(folder.path), (std::vector<std::wstring>{L"photo (고치기 전).jpg", L"photo.jpg"}));
}

// The suffix goes before the last dot of the file name alone: "backup.tar.gz" splits before ".gz",
// and the dot in the folder "ver.2" does not count. When a backup name is taken, numbering starts
// at (2) and goes up to the first free one.
TEST_F(FileOpsReplace, BackupNames) {
    const struct {
        std::wstring name;
        std::vector<std::wstring> taken; // backup names that exist already
        std::wstring backup;
    } cases[] = {
        {L"photo.jpg", {}, L"photo (고치기 전).jpg"},
        {L"archive", {}, L"archive (고치기 전)"},
        {L"ver.2\\notes", {}, L"ver.2\\notes (고치기 전)"},
        {L"backup.tar.gz", {}, L"backup.tar (고치기 전).gz"},
        {L"taken.jpg", {L"taken (고치기 전).jpg"}, L"taken (고치기 전) (2).jpg"},
        {L"twice.pdf",
         {L"twice (고치기 전).pdf", L"twice (고치기 전) (2).pdf"},
         L"twice (고치기 전) (3).pdf"},
    };
    Ntfs::CreateFolders(Path(L"ver.2"));
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "name " << c.name);
        // Three patterns tell the files apart: 1 is the original, 2 the replacement and 3 a backup
        // that was there before. The original must turn up under the expected name while every
        // earlier backup keeps pattern 3.
        ASSERT_TRUE(MakeFile(Path(c.name), Pattern(10, 1)));
        for (const std::wstring& taken : c.taken)
            ASSERT_TRUE(MakeFile(Path(taken), Pattern(10, 3)));
        ASSERT_TRUE(Ntfs::ReplaceWithBackup(Path(c.name), Pattern(20, 2)));
        EXPECT_EQ(ReadFileBytes(Path(c.backup)), Pattern(10, 1));
        for (const std::wstring& taken : c.taken)
            EXPECT_EQ(ReadFileBytes(Path(taken)), Pattern(10, 3));
    }
}

TEST_F(FileOpsReplace, AMissingFileIsNotReplaced) {
    const Bytes bytes = Pattern(10);
    EXPECT_FALSE(Ntfs::ReplaceWithBackup(Path(L"gone.jpg"), bytes));
    // The failed call must not create the missing file from the new bytes, nor leave a backup.
    EXPECT_TRUE(Listing(folder.path).empty());
}

// The repaired bytes do not fit: the old file must be back under its own name with its bytes and
// times, and no backup or partial file may stay.
TEST_F(FileOpsReplace, AFullDiskPutsTheOldFileBack) {
    const std::wstring drive = testfiles::SmallDrive();
    if (drive.empty())
        GTEST_SKIP() << kNoSmallDrive;
    // The fixture's own folder is not on the small drive, so this test makes a second one there.
    testfiles::TempFolder small(L"file_ops", drive);
    ASSERT_TRUE(small.made);
    const std::wstring path = small.path + L"\\photo.jpg";
    // The old file, 100 KiB, fits on the 3 MiB drive; the 8 MiB replacement cannot, so the failure
    // comes from writing the new bytes.
    const Bytes old = Pattern(100 * 1024, 1);
    ASSERT_TRUE(MakeFile(path, old));
    SetOldTimes(path);
    const Times oldTimes = ReadTimes(path);
    EXPECT_FALSE(Ntfs::ReplaceWithBackup(path, Pattern(8 * MiB, 2)));
    // Times are compared before the bytes are read, since reading may move the last-access time.
    ExpectSameTimes(ReadTimes(path), oldTimes);
    EXPECT_EQ(ReadFileBytes(path), old);
    EXPECT_EQ(Listing(small.path), std::vector<std::wstring>{L"photo.jpg"});
}

} // namespace
