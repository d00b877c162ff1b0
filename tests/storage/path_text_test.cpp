/*
 * Checks four path helpers against tables of inputs and expected results. Every test walks its own
 * table and shares no state with the others, so order does not matter. The trace message puts the
 * input into a failure report, and the EXPECT checks let later rows run after one fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/text_utils.h"

namespace {

// The root reaches one place past the first colon. In "Disk 1:\a" the colon is at index 6, so the
// length is 8. "C:" gives 3 though it holds two characters, so the result can exceed the path's
// length.
TEST(RootLength, CountsTheDriveRootUpToTheBackslashAfterTheColon) {
    struct Case {
        const wchar_t* path;
        uint32_t expected;
    } cases[] = {
        {L"C:\\x", 3},        {L"C:\\", 3}, {L"C:", 3}, // the backslash is counted even when missing
        {L"Disk 1:\\a", 8},   {L"", 0},     {L"\\", 0},
        {L"abc", 0},          {L":abc", 0}, // a colon in front names no drive
        {L"\\a:b", 0},                      // a backslash before the colon
        {L"\\\\?\\C:\\x", 0},               // long-path prefix
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "path \"" << c.path << "\"");
        EXPECT_EQ(RootLength(c.path), c.expected);
    }
}

// "C:", "C:\" and "C:\\\" all become "c:\", so the spellings of one root compare equal.
TEST(FolderKey, LowersAndDropsTrailingBackslashesButKeepsTheRoots) {
    struct Case {
        const wchar_t* path;
        const wchar_t* expected;
    } cases[] = {
        {L"C:\\Data\\\\", L"c:\\data"},
        {L"c:\\data", L"c:\\data"},
        {L"C:", L"c:\\"},
        {L"C:\\", L"c:\\"},
        {L"C:\\\\\\", L"c:\\"},
        {L"D:\\사진\\여행\\", L"d:\\사진\\여행"},
        {L"Disk 1:", L"disk 1:\\"},
        {L"Disk 1:\\\\", L"disk 1:\\"},
        {L"Disk 1:\\A\\", L"disk 1:\\a"},
        {L"\\Folder\\", L"\\folder"},
        {L"", L""},
        {L"\\", L"\\"},
        {L"\\\\\\\\", L"\\\\\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "path \"" << c.path << "\"");
        EXPECT_EQ(FolderKey(c.path), c.expected);
    }
}

// An empty folder still gets a backslash, so "" and "\" give the same result.
TEST(JoinPath, PutsExactlyOneBackslashBetween) {
    struct Case {
        const wchar_t* folder;
        const wchar_t* name;
        const wchar_t* expected;
    } cases[] = {
        {L"C:\\", L"a.txt", L"C:\\a.txt"}, {L"C:\\사진", L"바다.jpg", L"C:\\사진\\바다.jpg"},
        {L"C:\\x\\", L"y", L"C:\\x\\y"},   {L"", L"a.txt", L"\\a.txt"},
        {L"\\", L"a.txt", L"\\a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "folder \"" << c.folder << "\" name \"" << c.name << "\"");
        EXPECT_EQ(JoinPath(c.folder, c.name), c.expected);
    }
}

// A path without a drive root gives an empty list even when it holds names, as "\a\b" does. The
// first element is therefore the root whenever there is one.
TEST(SplitPath, GivesTheRootThenEveryNonEmptyName) {
    using Parts = std::vector<std::wstring>;
    struct Case {
        const wchar_t* path;
        Parts expected;
    } cases[] = {
        {L"c:\\a\\\\b\\", {L"C:\\", L"a", L"b"}},
        {L"d:\\사진\\여행", {L"D:\\", L"사진", L"여행"}},
        {L"C:", {L"C:\\"}},
        {L"c:\\", {L"C:\\"}},
        {L"C:\\\\\\", {L"C:\\"}},
        {L"disk 1:\\a", {L"disk 1:\\", L"a"}}, // only a one-letter drive is upper-cased
        {L"disk 1:", {L"disk 1:\\"}},
        {L"", {}},
        {L"\\", {}},
        {L"\\a\\b", {}},
        {L":", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "path \"" << c.path << "\"");
        EXPECT_EQ(SplitPath(c.path), c.expected);
    }
}

} // namespace
