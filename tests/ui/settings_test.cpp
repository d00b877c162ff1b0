/*
 * Checks how settings are written to and read from the current user's registry key. The small
 * helpers write, remove and read single values, partly past the settings functions, so that a test
 * sees what is really stored. The tests cover text length and type, the choice of a default folder
 * for a drive, and the block on writing that ScannedDriveMask causes. That mask is shared by the
 * whole process, so the test that sets it must clear it again.
 */
#include <gtest/gtest.h>

#include <cwctype>
#include <string>

#include "ui/app/scanned_drive_mask.h"
#include "ui/folders/settings.h"

namespace {

void WriteText(const wchar_t* name, const std::wstring& text) {
    // The size is in bytes and includes the ending null: 519 characters take 1040 bytes.
    WriteSetting(name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void Remove(const wchar_t* name) {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kSettingsKey, name);
}

// An absent value or one of another type leaves the 0.
DWORD ReadDword(const wchar_t* name) {
    DWORD value = 0, bytes = sizeof value;
    RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, name, RRF_RT_REG_DWORD, nullptr, &value, &bytes);
    return value;
}

TEST(Settings, TextsRoundTripAndOverlongOnesReadEmpty) {
    WriteText(L"DestLast", L"E:\\복구한 사진");
    EXPECT_EQ(ReadSettingString(L"DestLast"), L"E:\\복구한 사진");
    WriteText(L"DestLast", std::wstring(519, L'x'));
    EXPECT_EQ(ReadSettingString(L"DestLast").size(), 519u);
    // One character past the limit reads as empty, not as a shortened path.
    WriteText(L"DestLast", std::wstring(520, L'x'));
    EXPECT_EQ(ReadSettingString(L"DestLast"), L"");
    DWORD number = 5;
    WriteSetting(L"DestLast", REG_DWORD, &number, 4); // another type reads as absent
    EXPECT_EQ(ReadSettingString(L"DestLast"), L"");
    Remove(L"DestLast");
    EXPECT_EQ(ReadSettingString(L"DestLast"), L"");
}

TEST(Settings, DefaultDestinationTakesOnlyAFolderOnThatDrive) {
    EXPECT_EQ(DestValueName(L'e'), L"Dest_E");
    struct Case {
        const wchar_t* stored; // nullptr: absent
        const wchar_t* expected;
    } cases[] = {
        {nullptr, L"E:\\Kelvora 복구"},       {L"E:", L"E:\\Kelvora 복구"},
        {L"F:\\Saved", L"E:\\Kelvora 복구"},  {L"e:\\Saved", L"e:\\Saved"},
        {L"E:\\사진 모음", L"E:\\사진 모음"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.expected)));
        if (c.stored)
            WriteText(L"Dest_E", c.stored);
        else
            Remove(L"Dest_E");
        EXPECT_EQ(DefaultDestination(L"E:\\"), c.expected);
    }
    Remove(L"Dest_E");
}

TEST(Settings, NothingIsWrittenWhileTheProfileDriveIsAScannedDrive) {
    wchar_t profile[260] = {};
    ASSERT_GE(GetEnvironmentVariableW(L"USERPROFILE", profile, 260), 2u);
    ASSERT_EQ(profile[1], L':');
    DWORD before = 3, after = 7;
    WriteSetting(L"Theme", REG_DWORD, &before, 4);
    // Bit 0 stands for A, so a profile on C sets 1 << 2 = 4.
    ScannedDriveMask |= 1u << (std::towupper(profile[0]) - L'A');
    WriteSetting(L"Theme", REG_DWORD, &after, 4);
    EXPECT_EQ(ReadDword(L"Theme"), 3u);
    ScannedDriveMask = 0; // only for the test: the program never clears it
    WriteSetting(L"Theme", REG_DWORD, &after, 4);
    EXPECT_EQ(ReadDword(L"Theme"), 7u);
    Remove(L"Theme");
}

} // namespace
