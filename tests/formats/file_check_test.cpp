#include <gtest/gtest.h>

#include <string>

#include "formats/file_check.h"

namespace {

TEST(IsCheckable, TheTwentySixTypesInAnyCaseAndNothingElse) {
    const wchar_t* checkable[] = {
        L".jpg",  L".jpeg", L".jpe",  L".png",  L".gif",  L".pdf",  L".zip", L".docx", L".xlsx",
        L".pptx", L".hwpx", L".docm", L".xlsm", L".pptm", L".odt",  L".ods", L".odp",  L".epub",
        L".jar",  L".apk",  L".xps",  L".hwp",  L".mp4",  L".mov",  L".m4v", L".3gp",
        L".JPG",  L".JpEg", L".PNG",  L".Hwp",  L".MP4",  L".3GP",
    };
    for (const wchar_t* ext : checkable)
        EXPECT_TRUE(FileCheck::IsCheckable(ext)) << ext;
    const wchar_t* others[] = {
        L"",      L".",      L"jpg",    L".jpg ", L" .jpg", L".jpgx", L".txt", L".bmp",
        L".tif",  L".rar",   L".7z",    L".doc",  L".tar.gz", L".mp3", L"..jpg",
        L".\xFF2A\xFF30\xFF27", // full-width "JPG": lower-casing does not make it ASCII
    };
    for (const wchar_t* ext : others)
        EXPECT_FALSE(FileCheck::IsCheckable(ext)) << ext;
}

} // namespace
