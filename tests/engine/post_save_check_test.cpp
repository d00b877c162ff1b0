// The check after saving: the recovery of the verification drive R: (an overwritten, a whole and an
// untouched picture) with each file's status and note, and the check of files put in a folder of
// their own, one per situation: repaired with its backup, a damaged photo's preview picture, kept
// bytes, the types and variants that cannot be rated. The pictures come from the format corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/preview_side_files.h"
#include "engine/recover.h"
#include "engine/recover_run.h"
#include "storage/entry_stream.h"
#include "tests/engine/scan_fixture.h"
#include "tests/engine/temp_folder.h"
#include "tests/formats/corpus_files.h"

namespace {

using testfiles::Bytes;

// These are the exact note texts the tests compare, so a change of wording in the engine has to be
// matched here. The ones that begin with " · " are never a note on their own: they are appended to
// a main note, as in kCutNote + kBackupKept for the repaired PNG.
const wchar_t kIntact[] = L"내용 검사 통과";
const wchar_t kWontOpen[] = L"내용 검사 실패: 다른 파일이 덮어썼거나 조각이 어긋나 열리지 않을 수 있음";
const wchar_t kNotCheckable[] = L"이 형식은 내용을 검사할 수 없음 (읽기 문제는 없음)";
const wchar_t kPartial[] = L"원본에서 읽지 못했거나 덮어써진 부분이 있음";
const wchar_t kPreviewSaved[] = L" · 사진 속 작은 미리보기 그림을 \"(미리보기)\" 로 따로 살림";
const wchar_t kCutNote[] = L"망가진 뒤쪽을 잘라 내고 앞쪽(그림 위쪽)만 살림";
const wchar_t kBackupKept[] = L" · 고치기 전 파일도 함께 남김";
const wchar_t kTextSaved[] = L" · 읽을 수 있는 글을 \"(글만).txt\" 로 따로 살림";

TEST(PostSaveCheck, RecoveredPicturesGetTheirContentsVerdict) {
    auto scan = testscan::RunScan(L"R:\\");
    ASSERT_TRUE(scan->message.empty());
    // Rows are indexes into scan->entries, so the scan must stay as it is until the recovery has
    // run. Folders are left out, and only files whose folder text contains the photo folder's name
    // are taken.
    std::vector<uint32_t> rows;
    for (uint32_t i = 0; i < scan->entries.size(); ++i)
        if (!scan->entries[i].isFolder && scan->entries[i].folder.Text().find(L"사진") != std::wstring::npos)
            rows.push_back(i);
    ASSERT_EQ(rows.size(), 3u);
    testfiles::TempFolder dest{L"post_save_check"};
    auto state = std::make_shared<Ntfs::RecoverState>();
    WorkerThread worker;
    // A plain string for the lambda to copy. Naming dest.path inside a [=] lambda would capture a
    // copy of the whole TempFolder object instead.
    const std::wstring destination = dest.path;
    worker.Start([=] { Ntfs::Recover(scan, rows, destination, state, Ntfs::StopToken(), L""); });
    // The results and counters below are read only after the join, when the worker has finished
    // writing them.
    worker.Join();
    struct Expected {
        uint8_t status;
        std::wstring note;
    };
    // Keyed by file name, so the test does not depend on the order in which results arrive.
    std::map<std::wstring, Expected> expected = {
        // Foreign bytes from its first byte on: no JPEG left to cut, so it stays as saved.
        {L"덮인 사진.jpg", {Ntfs::ResultStatus::WontOpen, kWontOpen}},
        {L"멀쩡한 그림.png", {Ntfs::ResultStatus::Intact, kIntact}},
        {L"그대로.jpg", {Ntfs::ResultStatus::Intact, kIntact}},
    };
    ASSERT_EQ(state->results.size(), 3u) << "one Result per file";
    for (const Ntfs::RecoverState::Result& result : state->results) {
        const std::wstring name = result.path.substr(result.path.rfind(L'\\') + 1);
        SCOPED_TRACE(testing::PrintToString(name));
        // This has to come before expected[name]: operator[] on an unknown name would add an empty
        // entry and hide the real mistake behind a status mismatch.
        ASSERT_EQ(expected.count(name), 1u);
        EXPECT_EQ(result.status, expected[name].status);
        EXPECT_EQ(result.note, expected[name].note);
    }
    // Recovered counts files that were saved, whatever their verdict, so the overwritten picture
    // that will not open is one of the three.
    EXPECT_EQ(state->recovered.load(), 3);
    EXPECT_EQ(state->repaired.load(), 0);
    EXPECT_EQ(testfiles::Listing(dest.path).size(), 3u) << "no backup or side file";
}

void Append(Bytes& to, const Bytes& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// The low width bytes of v, lowest first: Le(0x0201, 2) gives 01 02. Width may be at most 4, since
// a shift of 32 or more on a uint32_t is undefined.
Bytes Le(uint32_t v, int width) {
    Bytes b;
    for (int i = 0; i < width; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
}

// A JPEG that is only its EXIF block, the picture itself overwritten: a little-endian TIFF block
// whose empty first directory leads to a thumbnail directory naming thumbnail.
Bytes PhotoWithThumbnail(const Bytes& thumbnail, uint32_t firstDirectory = 8) {
    Bytes tiff = {'I', 'I', 42, 0};
    // Only the pointer changes with firstDirectory; the directory itself is always written at
    // offset 8. Passing 4 therefore makes the pointer lead back into the 8-byte header.
    Append(tiff, Le(firstDirectory, 4));
    Append(tiff, Le(0, 2));  // first directory: no entries
    Append(tiff, Le(14, 4)); // the thumbnail's directory
    // This directory starts at offset 14 and has two 12-byte entries: 0x0201 holds the thumbnail's
    // offset and 0x0202 its length. Each is tag, type, count, value.
    Append(tiff, Le(2, 2));
    Append(tiff, Le(0x0201, 2));
    Append(tiff, Le(4, 2)); // LONG
    Append(tiff, Le(1, 4));
    // Offset of the thumbnail from the start of the TIFF block: 14 + 2 for the entry count + 2 *
    // 12 for the entries + 4 for the next-directory link = 44. Adding or removing an entry above
    // moves it.
    Append(tiff, Le(44, 4));
    Append(tiff, Le(0x0202, 2));
    Append(tiff, Le(4, 2));
    Append(tiff, Le(1, 4));
    Append(tiff, Le(static_cast<uint32_t>(thumbnail.size()), 4));
    Append(tiff, Le(0, 4));
    Append(tiff, thumbnail);
    Bytes photo = {0xFF, 0xD8, 0xFF, 0xE1};
    // The segment length counts its own 2 bytes and the 6 of "Exif\0\0" besides the TIFF block. It
    // is written high byte first, unlike the little-endian block inside, and has 16 bits, so the
    // thumbnail can be at most 65535 - 8 - 44 = 65483 bytes.
    const uint32_t length = static_cast<uint32_t>(tiff.size() + 8);
    photo.push_back(static_cast<uint8_t>(length >> 8));
    photo.push_back(static_cast<uint8_t>(length));
    Append(photo, {'E', 'x', 'i', 'f', 0, 0});
    Append(photo, tiff);
    Append(photo, Bytes(6000, 0x3C)); // where the picture was
    return photo;
}

// A DOCX of one stored member whose CRC does not match: nothing to rebuild, but its text is there.
Bytes BrokenDocx(const std::string& xml) {
    const std::string name = "word/document.xml";
    // The first 18 bytes of a ZIP local file header: signature, version 20, no flags, method 0
    // (stored), zero time and date, then 1, 2, 3, 4 as the CRC. The two sizes are equal because a
    // stored member is not compressed. No central directory follows the member.
    Bytes b = {'P', 'K', 3, 4, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
    Append(b, Le(static_cast<uint32_t>(xml.size()), 4));
    Append(b, Le(static_cast<uint32_t>(xml.size()), 4));
    Append(b, Le(static_cast<uint32_t>(name.size()), 2));
    Append(b, Le(0, 2));
    b.insert(b.end(), name.begin(), name.end());
    b.insert(b.end(), xml.begin(), xml.end());
    return b;
}

// A failed read is reported with EXPECT because ASSERT cannot be used in a function that returns a
// value. The caller then gets whatever was read, so tests that cut the bytes by position first
// assert that they are not empty.
Bytes Corpus(const char* name) {
    bool ok = false;
    Bytes bytes = corpus::ReadFile(std::string("formats/pictures/") + name, &ok);
    EXPECT_TRUE(ok) << name;
    return bytes;
}

TEST(PostSaveCheck, EachSituationEndsWithOneResult) {
    const Bytes png = Corpus("py_rgb_idats.png");
    const Bytes thumbnail = Corpus("cj_odd_420.jpg");
    ASSERT_FALSE(png.empty());
    ASSERT_FALSE(thumbnail.empty());
    const std::string docXml = "<w:document><w:p><w:t>지워진 보고서의 본문 한 줄</w:t></w:p></w:document>";
    // The last image data chunk cut in its middle.
    Bytes cutPng(png.begin(), png.end() - 40);
    struct Case {
        const char* what;
        std::wstring name;
        Bytes onDisk;
        Bytes kept; // the bytes kept during the copy; empty: read back
        // Partial decides the verdict only where the content cannot be checked: whole.jpg is still
        // Intact after a partial copy, while notes2.xyz becomes PartlyDamaged.
        int32_t copyResult;
        uint8_t status;
        std::wstring note;
        // The side files expected next to the saved one. They are filled by position, so a case
        // that expects only text has to spell out false for the two before it.
        bool backup = false;
        bool preview = false;
        bool text = false;
    } cases[] = {
        {"a cut PNG is repaired in place",
         L"cut.png",
         cutPng,
         {},
         Ntfs::CopyResult::Complete,
         Ntfs::ResultStatus::Repaired,
         std::wstring(kCutNote) + kBackupKept,
         true},
        {"a photo past repair keeps its preview picture",
         L"IMG_0001.jpg",
         PhotoWithThumbnail(thumbnail),
         {},
         Ntfs::CopyResult::Complete,
         Ntfs::ResultStatus::WontOpen,
         std::wstring(kWontOpen) + kPreviewSaved,
         false,
         true},
        {"an intact photo after a partial copy",
         L"whole.jpg",
         Corpus("cj_420.jpg"),
         {},
         Ntfs::CopyResult::Partial,
         Ntfs::ResultStatus::Intact,
         kIntact},
        {"kept bytes are rated, not the file", L"kept.png", Bytes(100, 7), png, Ntfs::CopyResult::Complete,
         Ntfs::ResultStatus::Intact, kIntact},
        {"a progressive photo cannot be rated",
         L"progressive.jpg",
         Corpus("cj_progressive.jpg"),
         {},
         Ntfs::CopyResult::Complete,
         Ntfs::ResultStatus::Unchecked,
         L""},
        {"a document past repair keeps its readable text",
         L"report.docx",
         BrokenDocx(docXml),
         {},
         Ntfs::CopyResult::Complete,
         Ntfs::ResultStatus::WontOpen,
         std::wstring(kWontOpen) + kTextSaved,
         false,
         false,
         true},
        {"a legacy document copied whole is not read",
         L"old.doc",
         Bytes(600, 1),
         {},
         Ntfs::CopyResult::Complete,
         Ntfs::ResultStatus::Unchecked,
         kNotCheckable},
        {"a type without a check, copied whole",
         L"notes.xyz",
         Bytes(50, 1),
         {},
         Ntfs::CopyResult::Complete,
         Ntfs::ResultStatus::Unchecked,
         kNotCheckable},
        {"a type without a check, partly read",
         L"notes2.xyz",
         Bytes(50, 1),
         {},
         Ntfs::CopyResult::Partial,
         Ntfs::ResultStatus::PartlyDamaged,
         kPartial},
    };
    // All cases share this folder, so each needs its own file stem. With a repeated stem, one
    // case's side file would be found by another that expects none.
    testfiles::TempFolder folder{L"post_save_cases"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring path = folder.path + L"\\" + c.name;
        ASSERT_TRUE(testfiles::MakeFile(path, c.onDisk));
        // A new run for each case keeps the result list and counters at this one file's values.
        Ntfs::RecoverRun run;
        run.state = std::make_shared<Ntfs::RecoverState>();
        Ntfs::Entry entry;
        entry.name = c.name;
        // The size follows the bytes that are to be rated. For kept.png that is the corpus PNG's
        // size, not the 100 filler bytes on disk.
        entry.size = c.kept.empty() ? c.onDisk.size() : c.kept.size();
        Ntfs::CheckSavedFileGuarded(run, path, entry, c.copyResult, std::make_shared<Bytes>(c.kept));
        ASSERT_EQ(run.state->results.size(), 1u);
        EXPECT_EQ(run.state->results[0].status, c.status);
        EXPECT_EQ(run.state->results[0].note, c.note);
        EXPECT_EQ(run.state->recovered.load(), 1);
        EXPECT_EQ(run.state->repaired.load(), c.backup ? 1 : 0);
        const std::wstring stem = Ntfs::PathStem(path);
        // The extension with its dot, so cut.png has its backup looked up as "cut (고치기 전).png".
        // The preview and text files below have fixed extensions instead.
        const std::wstring ext = path.substr(stem.size());
        std::optional<Bytes> backup = testfiles::ReadFileBytes(stem + L" (고치기 전)" + ext);
        EXPECT_EQ(backup.has_value(), c.backup);
        if (c.backup) {
            EXPECT_EQ(*backup, c.onDisk) << "the backup holds the bytes as saved";
            std::optional<Bytes> repaired = testfiles::ReadFileBytes(path);
            ASSERT_TRUE(repaired.has_value());
            // The repair cuts off the damaged end, so the result must be shorter than even the cut
            // file.
            EXPECT_LT(repaired->size(), c.onDisk.size());
        }
        std::optional<Bytes> preview = testfiles::ReadFileBytes(stem + L" (미리보기).jpg");
        EXPECT_EQ(preview.has_value(), c.preview);
        if (c.preview) {
            EXPECT_EQ(*preview, thumbnail) << "the embedded picture, byte for byte";
        }
        std::optional<Bytes> text = testfiles::ReadFileBytes(stem + L" (글만).txt");
        EXPECT_EQ(text.has_value(), c.text);
        if (c.text) {
            // The whole text file is compared: UTF-8 byte order mark, heading, source file name,
            // blank line, then the paragraph without its XML tags, with CRLF line ends.
            const std::string got(text->begin(), text->end());
            EXPECT_EQ(
                got,
                "\xEF\xBB\xBF"
                "Kelvora: 손상된 파일에서 읽을 수 있는 글만 뽑았습니다. 서식·그림·표 모양은 없습니다.\r\n"
                "원본 파일: report.docx\r\n\r\n지워진 보고서의 본문 한 줄\r\n");
        }
    }
}

TEST(PreviewPicture, OnlyAWholeThumbnailInsideTheFirstExifBlockIsFound) {
    const Bytes thumbnail = Corpus("cj_odd_420.jpg");
    ASSERT_FALSE(thumbnail.empty());
    // It still begins as a JPEG and its directory entries agree with its length, so only its
    // shortness and missing end set it apart from the accepted picture.
    Bytes small(thumbnail.begin(), thumbnail.begin() + 127);
    struct Case {
        const char* what;
        Bytes photo;
        bool found;
    } cases[] = {
        {"a thumbnail directory naming a picture", PhotoWithThumbnail(thumbnail), true},
        {"a picture of 127 bytes", PhotoWithThumbnail(small), false},
        {"a first directory at offset 4", PhotoWithThumbnail(thumbnail, 4), false},
        {"a byte order other than II or MM",
         [&] {
             Bytes p = PhotoWithThumbnail(thumbnail);
             // The TIFF block starts at byte 12 of the photo: 2 for the start marker, 2 for the
             // segment marker, 2 for the length and 6 for "Exif\0\0".
             p[12] = 'X';
             return p;
         }(),
         false},
        {"a picture reaching past the block",
         [&] {
             Bytes p = PhotoWithThumbnail(thumbnail);
             // The length value fills bytes 36 to 39 of the TIFF block, lowest first, so this adds
             // 0x10000000 to it.
             p[12 + 39] = 0x10; // the length's high byte: far more than the block holds
             return p;
         }(),
         false},
        {"no EXIF block", thumbnail, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        size_t offset = 0;
        uint32_t length = 0;
        EXPECT_EQ(Ntfs::FindExifPreview(c.photo.data(), c.photo.size(), offset, length), c.found);
        if (c.found) {
            EXPECT_EQ(length, thumbnail.size());
            // The offset counts from the start of the photo, not of the TIFF block: here 12 + 44 =
            // 56.
            EXPECT_TRUE(std::equal(thumbnail.begin(), thumbnail.end(), c.photo.begin() + offset));
        }
    }
}

} // namespace
