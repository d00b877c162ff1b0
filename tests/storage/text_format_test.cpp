/*
 * Checks how numbers, sizes, times and strings are turned into text. Times are built from UTC
 * calendar fields by one helper, and the tests that depend on local time use a fixture that first
 * checks the time zone. The remaining tests are plain tables or single comparisons.
 */
#include <gtest/gtest.h>

#include <shlwapi.h>

#include "storage/text_utils.h"

namespace {

// A UTC time as a FILETIME value.
uint64_t Utc(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second = 0) {
    SYSTEMTIME time = {};
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    FILETIME fileTime = {};
    // An impossible date in a table is reported here, not only as a puzzling mismatch later.
    EXPECT_TRUE(SystemTimeToFileTime(&time, &fileTime));
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    return static_cast<uint64_t>(fileTime.dwHighDateTime) << 32 | fileTime.dwLowDateTime;
}

// 999 and 1000 sit on either side of the first comma. The largest value has 20 digits, so its
// leading group has only two.
TEST(GroupDigits, InsertsACommaEveryThreeDigitsFromTheRight) {
    struct Case {
        uint64_t value;
        const wchar_t* expected;
    } cases[] = {
        {0, L"0"},
        {7, L"7"},
        {999, L"999"},
        {1000, L"1,000"},
        {12345, L"12,345"},
        {999999, L"999,999"},
        {1000000, L"1,000,000"},
        {UINT64_MAX, L"18,446,744,073,709,551,615"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.value);
        EXPECT_EQ(GroupDigits(c.value), c.expected);
    }
}

TEST(FormatByteSize, GivesTheShellsSizeText) {
    // The expected text comes from the shell itself, as its wording and separators can vary with
    // the system's settings.
    for (uint64_t bytes : {0ull, 1536ull, 5ull << 30}) {
        SCOPED_TRACE(testing::Message() << "bytes " << bytes);
        wchar_t shell[64] = {};
        ASSERT_TRUE(StrFormatByteSizeW(static_cast<LONGLONG>(bytes), shell, 64));
        const std::wstring text = FormatByteSize(bytes);
        // Equality alone would also pass if both texts were empty.
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text, shell);
    }
}

// CTest runs the test programs with TZ=Asia/Seoul (UTC+9, no daylight saving time).
class SeoulTime : public testing::Test {
protected:
    // Bias is in minutes and is added to local time to get UTC, so UTC+9 is -9 * 60 = -540. A
    // failed ASSERT in SetUp keeps the test body from running.
    void SetUp() override {
        TIME_ZONE_INFORMATION zone = {};
        GetTimeZoneInformation(&zone);
        ASSERT_EQ(zone.Bias, -540) << "run with TZ=Asia/Seoul, as CTest does";
    }
};

// 03:04 UTC plus 9 hours is 12:04. 20:30 on 31 December passes midnight and becomes 05:30 on 1
// January.
TEST_F(SeoulTime, FormatFileTimeGivesLocalMinutes) {
    struct Case {
        uint64_t fileTime;
        const wchar_t* expected;
    } cases[] = {
        {Utc(2024, 1, 2, 3, 4), L"2024-01-02 12:04"},
        {Utc(2024, 1, 2, 3, 4, 59), L"2024-01-02 12:04"}, // seconds are dropped, not rounded
        {Utc(2023, 12, 31, 20, 30), L"2024-01-01 05:30"}, // the local day and year are later
        {Utc(1990, 7, 9, 0, 0), L"1990-07-09 09:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fileTime " << c.fileTime);
        EXPECT_EQ(FormatFileTime(c.fileTime), c.expected);
    }
}

// Read as signed 64-bit numbers, the last two values are the lowest negative number and -1. No
// time zone matters here, so the fixture is not needed.
TEST(FormatFileTime, IsEmptyForValuesThatAreNotPositive) {
    for (uint64_t value : {0ull, 0x8000000000000000ull, UINT64_MAX}) {
        SCOPED_TRACE(testing::Message() << "value " << value);
        EXPECT_EQ(FormatFileTime(value), L"");
    }
}

// Needs the Seoul zone, since only a zone ahead of UTC lets the second row expose a conversion to
// local time. The value 1 is 100 nanoseconds into 1601, where FILETIME starts counting.
TEST_F(SeoulTime, FileTimeYearIsTheUtcYear) {
    struct Case {
        uint64_t fileTime;
        uint16_t expected;
    } cases[] = {
        {Utc(2024, 1, 2, 3, 4), 2024},
        {Utc(2023, 12, 31, 20, 30), 2023}, // already 2024 in Seoul
        {1, 1601},
        {0, 0},
        {0x8000000000000000ull, 0},
        {UINT64_MAX, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fileTime " << c.fileTime);
        EXPECT_EQ(Ntfs::FileTimeYear(c.fileTime), c.expected);
    }
}

// Text made up only of white space becomes empty, and the double space inside "a  b" stays.
TEST(TrimSpaces, RemovesWhiteSpaceAtBothEndsOnly) {
    struct Case {
        const wchar_t* text;
        const wchar_t* expected;
    } cases[] = {
        {L"", L""},
        {L" \t\r\n ", L""},
        {L"x", L"x"},
        {L"  Samsung SSD 870  ", L"Samsung SSD 870"},
        {L"\t사진 폴더\r\n", L"사진 폴더"},
        {L"a  b", L"a  b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "text \"" << c.text << "\"");
        EXPECT_EQ(TrimSpaces(c.text), c.expected);
    }
}

// Hangul has no letter case, so it must come through unchanged.
TEST(LowerCopy, LowersLettersAndKeepsOthers) {
    EXPECT_EQ(LowerCopy(L""), L"");
    EXPECT_EQ(LowerCopy(L"C:\\Windows\\SYSTEM32"), L"c:\\windows\\system32");
    EXPECT_EQ(LowerCopy(L"D:\\사진\\IMG_0001.JPG"), L"d:\\사진\\img_0001.jpg");
}

} // namespace
