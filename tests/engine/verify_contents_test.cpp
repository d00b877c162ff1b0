// The content verification that ends a scan, on the images of tests/fixtures/make_verify.sh: an
// NTFS drive R: with a deleted photo written over (lowered), a deleted picture whose clusters the
// bitmap marks in use though they are whole (raised), and an untouched photo; and a FAT16 drive Y:
// with a deleted picture split around a live file (joined again).
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "engine/scan.h"
#include "storage/entry_stream.h"
#include "tests/engine/scan_fixture.h"

namespace {

using namespace testscan;

// Returns the first entry of that name, or null. The pointer leads into state.entries, so it holds
// only while the state lives and that vector is not changed.
const Ntfs::Entry* Named(const Ntfs::ScanState& state, const std::wstring& name) {
    for (const Ntfs::Entry& entry : state.entries)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

// Gives the last line with its closing line break. end is where that break starts, and the search
// for the break before it begins one character earlier: in "a\r\nb\r\n" end is 4, the break is
// found at 1, and "b\r\n" comes back. With no earlier break the whole log is the line.
std::wstring LastLine(const std::wstring& log) {
    size_t end = log.size() >= 2 ? log.size() - 2 : 0;
    size_t start = log.rfind(L"\r\n", end == 0 ? 0 : end - 1);
    return log.substr(start == std::wstring::npos ? 0 : start + 2);
}

// Reads an entry's content back from the drive through its runs, collecting the pieces in the
// order StreamEntry hands them over.
std::vector<uint8_t> Streamed(const wchar_t* drive, const Ntfs::Entry& entry) {
    Ntfs::Volume volume;
    std::wstring error;
    EXPECT_TRUE(volume.OpenVolume(drive, error));
    std::vector<uint8_t> bytes;
    Ntfs::RecoverState progress;
    Ntfs::StreamEntry(
        volume, entry,
        [&bytes](const uint8_t* data, uint32_t length) {
            bytes.insert(bytes.end(), data, data + length);
            return true;
        },
        progress, Ntfs::StopToken(), ~0ull);
    return bytes;
}

// contentCheck is 1 for content found whole and 2 for content that does not match. Two files are
// whole but only one counts as raised, since the untouched photo was rated Good without the check.
TEST(VerifyContents, RatingsFollowWhatTheBytesSay) {
    auto state = RunScan(L"R:\\");
    ASSERT_TRUE(state->message.empty());
    struct Case {
        const wchar_t* name;
        int32_t rating;
        uint8_t contentCheck;
    } cases[] = {
        {L"덮인 사진.jpg", Ntfs::Rating::Medium, 2}, // free clusters, foreign bytes: lowered
        {L"멀쩡한 그림.png", Ntfs::Rating::Good, 1}, // clusters marked in use, bytes whole: raised
        {L"그대로.jpg", Ntfs::Rating::Good, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        const Ntfs::Entry* entry = Named(*state, c.name);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->rating, c.rating);
        EXPECT_EQ(entry->contentCheck, c.contentCheck);
    }
    EXPECT_EQ(state->raisedToGood, 1);
    EXPECT_EQ(LastLine(state->log),
              L"내용 검증 3개(대상 3개): 온전함 확인 2개 (좋음으로 올림 1개), 내용이 어긋나 내림 1개\r\n");
}

TEST(VerifyContents, APictureSplitAroundAnotherFileIsJoinedAgain) {
    auto state = RunScan(L"Y:\\");
    ASSERT_TRUE(state->message.empty());
    const Ntfs::Entry* picture = Named(*state, L"나뉜 그림.png");
    ASSERT_NE(picture, nullptr);
    // One cluster, a gap of one, then two clusters: if the first run is cluster n, the second is n
    // + 2 and n + 3, and n + 1 belongs to the live file.
    ASSERT_EQ(picture->runs.size(), 2u);
    EXPECT_EQ(picture->runs[0].length, 1u);
    EXPECT_EQ(picture->runs[1].length, 2u);
    EXPECT_EQ(picture->runs[1].start, picture->runs[0].start + 2) << "around the one cluster in use";
    EXPECT_EQ(picture->rating, Ntfs::Rating::Good);
    EXPECT_EQ(picture->contentCheck, 1);
    // The runs could look right and still lead to wrong data, so the bytes read through them are
    // compared with the original picture.
    EXPECT_TRUE(Streamed(L"Y:\\", *picture) ==
                ReadFile(testfixtures::FixturePath("verify.files") + L"\\나뉜\\나뉜 그림.png"));
    EXPECT_EQ(LastLine(state->log), L"내용 검증 1개(대상 1개): 온전함 확인 1개 (좋음으로 올림 1개), 내용이 어긋나 "
                                    L"내림 0개, 조각을 다시 이어 살림 1개\r\n");
}

// Which found files the stage reads: the overwritten photo of R:, changed one field at a time.
TEST(VerifyContents, OnlyCheckableFilesWithTheirDataAreRead) {
    auto scanned = RunScan(L"R:\\");
    const Ntfs::Entry* photo = Named(*scanned, L"덮인 사진.jpg");
    ASSERT_NE(photo, nullptr);
    // Each change starts from a fresh copy of the photo, so a single field decides the outcome.
    // The size 134217729 is 128 * 1024 * 1024 + 1, the first value past the limit.
    struct Case {
        const char* what;
        void (*change)(Ntfs::Entry&);
        bool read;
    } cases[] = {
        {"as found", [](Ntfs::Entry&) {}, true},
        {"upper-case extension", [](Ntfs::Entry& e) { e.name = L"덮인 사진.JPG"; }, true},
        {"no extension", [](Ntfs::Entry& e) { e.name = L"덮인 사진"; }, false},
        {"a type no check knows", [](Ntfs::Entry& e) { e.name = L"덮인 사진.txt"; }, false},
        {"empty", [](Ntfs::Entry& e) { e.size = 0; }, false},
        {"past 128 MiB", [](Ntfs::Entry& e) { e.size = 134217729; }, false},
        {"encrypted", [](Ntfs::Entry& e) { e.encrypted = true; }, false},
        {"compressed", [](Ntfs::Entry& e) { e.compressed = true; }, false},
        {"name only", [](Ntfs::Entry& e) { e.rating = Ntfs::Rating::NoLocation; }, false},
        {"no runs", [](Ntfs::Entry& e) { e.runs.clear(); }, false},
        {"a restore-point copy", [](Ntfs::Entry& e) { e.restorePointCopy = true; }, false},
        {"checked before", [](Ntfs::Entry& e) { e.contentCheck = 1; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ntfs::ScanState state;
        state.sourcePath = L"R:\\";
        Ntfs::Entry entry = *photo;
        // The scan has already checked and lowered this photo. Both results are reset so that it
        // counts as unchecked again, and this comes before the change, which may set either field
        // itself.
        entry.rating = Ntfs::Rating::Good;
        entry.contentCheck = 0;
        c.change(entry);
        // Taken after the change, because the "checked before" case sets contentCheck to 1 and
        // must keep it.
        uint8_t before = entry.contentCheck;
        state.entries.push_back(entry);
        Ntfs::VerifyContents(state, Ntfs::StopToken(), nullptr);
        if (c.read) {
            // The clusters hold foreign bytes, so a file that was read must come out as a mismatch
            // and be lowered. That makes the verdict itself the proof of reading.
            EXPECT_EQ(state.entries[0].contentCheck, 2);
            EXPECT_EQ(state.entries[0].rating, Ntfs::Rating::Medium);
        } else {
            EXPECT_EQ(state.entries[0].contentCheck, before);
            EXPECT_TRUE(state.log.empty()) << "no candidate, no line";
        }
    }
}

} // namespace
