#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/file_check.h"
#include "tests/formats/corpus_files.h"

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

int CheckBytes(const std::vector<uint8_t>& bytes, const std::wstring& ext) {
    return FileCheck::Check(bytes.data(), static_cast<uint32_t>(bytes.size()), ext);
}

// Empty and wiped content is damaged whatever the extension says, also with no checker for it.
TEST(Check, EmptyAndAllZeroContentIsDamagedUnderEveryExtension) {
    const std::vector<uint8_t> zeros(5000, 0);
    std::vector<uint8_t> oneByte = zeros;
    oneByte[1] = 7; // between two sampled bytes: only the full pass sees it
    for (const wchar_t* ext : {L".jpg", L".png", L".gif", L".pdf", L".zip", L".hwp", L".mp4", L".txt", L""}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(ext)));
        EXPECT_EQ(FileCheck::Check(nullptr, 0, ext), 0);
        EXPECT_EQ(CheckBytes(zeros, ext), 0);
        EXPECT_EQ(CheckBytes(std::vector<uint8_t>(1, 0), ext), 0);
    }
    EXPECT_EQ(CheckBytes(oneByte, L".txt"), -1) << "not all zero, and no checker";
    EXPECT_EQ(CheckBytes(oneByte, L""), -1);
}

// Each family reaches its own checker, in any case of its extension; a file under another family's
// extension is judged by that family's rules.
TEST(Check, EachExtensionReachesItsChecker) {
    struct Case {
        const char* file;
        const wchar_t* ext;
        int verdict;
    } cases[] = {
        {"formats/pictures/cj_420.jpg", L".JPG", 1},
        {"formats/pictures/cj_420.jpg", L".jpe", 1},
        {"formats/pictures/cj_progressive.jpg", L".jpeg", -1},
        {"formats/pictures/im_rgb.png", L".Png", 1},
        {"formats/pictures/im_still.gif", L".GIF", 1},
        {"formats/zip_pdf/pdf_classic.pdf", L".pdf", 1},
        {"formats/zip_pdf/pdf_xrefstream.pdf", L".pdf", -1},
        {"formats/zip_pdf/docx.docx", L".DOCX", 1},
        {"formats/zip_pdf/epub.epub", L".epub", 1},
        {"formats/zip_pdf/zip_plain.zip", L".xps", 1},
        {"formats/hwp/small512.hwp", L".HWP", 1},
        {"formats/hwp/hwp3.hwp", L".hwp", -1},
        {"formats/iso_media/h264_aac.mp4", L".mp4", 1},
        {"formats/iso_media/h264_pcm.mov", L".MOV", 1},
        {"formats/iso_media/h264_aac.3gp", L".3gp", 1},
        {"formats/iso_media/h264_aac.m4v", L".m4v", 1},
        // The wrong family's rules: a PNG named as a JPEG, a JPEG named as a GIF or a PNG.
        {"formats/pictures/im_rgb.png", L".jpg", 0},
        {"formats/pictures/cj_420.jpg", L".gif", 0},
        {"formats/pictures/cj_420.jpg", L".png", 0},
        {"formats/pictures/cj_420.jpg", L".bmp", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " as " << testing::PrintToString(std::wstring(c.ext)));
        bool ok = false;
        std::vector<uint8_t> bytes = corpus::ReadFile(c.file, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(CheckBytes(bytes, c.ext), c.verdict);
    }
}

} // namespace
