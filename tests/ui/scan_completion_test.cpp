// What a finished scan leaves behind: the message texts for each outcome, the scan log's bytes and
// place, which entries become result rows, and the completion of the real main window.
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/ui/main_window_fixture.h"
#include "tests/ui/screenshot.h"
#include "tests/ui/widget_host.h"
#include "ui/app/app.h"
#include "ui/app/banner.h"
#include "ui/app/scanned_drive_mask.h"
#include "ui/folders/settings.h"
#include "ui/results/scan_completion.h"
#include "ui/results/scan_log.h"
#include "ui/results/scan_summary.h"

namespace {

using ScanSummary::Facts;
using ScanSummary::Form;
using ScanSummary::Message;

// The detail text matters: "SSD" in it adds a warning to the summary, so this card says HDD and
// gives the plain wording.
DriveInfo LocalDrive() {
    DriveInfo card;
    card.path = L"C:\\";
    card.name = L"로컬 디스크 (C:)";
    card.detail1 = L"NTFS · HDD";
    return card;
}

// "::RECYCLE" is a marker and not a path on a drive; the flag is what marks the card as the
// recycle bin.
DriveInfo RecycleBinCard() {
    DriveInfo card;
    card.path = L"::RECYCLE";
    card.name = L"휴지통";
    card.recycleBin = true;
    return card;
}

DriveInfo WholeDisk() {
    DriveInfo card;
    card.path = L"\\\\.\\PhysicalDrive1";
    card.name = L"디스크 1";
    card.wholeDisk = true;
    return card;
}

// An image file counts as a whole disk as well, and its kind is what sets it apart from a physical
// one. The read-failure test relies on that difference.
DriveInfo ImageFile() {
    DriveInfo card;
    card.path = L"D:\\backup.img";
    card.name = L"backup.img";
    card.wholeDisk = true;
    card.kind = DriveInfo::ImageFile;
    return card;
}

// The classes add up to the total, 8 + 2 + 2 = 12. Name-only files and folders stay at zero, which
// shows how the two summaries differ: the short one leaves such classes out, the long one lists
// them as 0.
RowClasses TwelveFiles() {
    RowClasses rows;
    rows.made = 12;
    rows.good = 8;
    rows.medium = 2;
    rows.bad = 2;
    return rows;
}

// A completed quick scan of a drive: the facts each case starts from.
Facts QuickScan(const DriveInfo& card) {
    Facts facts;
    // The facts hold a pointer to the card and not a copy, so the card must outlive them. The
    // tests therefore keep their cards in local variables and do not pass a temporary.
    facts.source = &card;
    facts.rows = TwelveFiles();
    facts.logPath = L"C:\\Kelvora\\Kelvora 스캔 기록.txt";
    facts.logFolder = L"C:\\Kelvora";
    facts.canContinueDeep = true;
    return facts;
}

// A text shorter than the start is no special case: compare clamps the range to the text, finds
// the two unequal and returns a nonzero value.
bool StartsWith(const std::wstring& text, const std::wstring& start) {
    return text.compare(0, start.size(), start) == 0;
}

bool Contains(const std::wstring& text, const std::wstring& part) {
    return text.find(part) != std::wstring::npos;
}

TEST(ScanSummary, ChoosesTheFormSeverityAndDeepScanOffer) {
    DriveInfo drive = LocalDrive();
    DriveInfo recycle = RecycleBinCard();
    struct Case {
        const char* name;
        const DriveInfo* card;
        // Each case starts from the facts of a fresh quick scan and changes just what it is about,
        // so the cases do not affect each other.
        std::function<void(Facts&)> change;
        Form form;
        widgets::Severity severity;
        std::wstring title;
        bool deepLink;
        bool deepHint;
    };
    const Case cases[] = {
        {"found", &drive, [](Facts&) {}, Form::Summary, widgets::kSeveritySuccess, L"스캔 완료", true, true},
        {"none with a log", &drive, [](Facts& f) { f.rows = {}; }, Form::NoResult, widgets::kSeverityWarning,
         L"찾은 항목 없음", false, true},
        {"none without a log", &drive,
         [](Facts& f) {
             // The no-result form exists to name the log. Without a log, an empty scan falls back
             // to the ordinary summary, including both deep-scan offers.
             f.rows = {};
             f.logPath.clear();
             f.logFolder.clear();
         },
         Form::Summary, widgets::kSeveritySuccess, L"스캔 완료", true, true},
        {"failed after rows", &drive, [](Facts& f) { f.failure = L"읽기 실패"; }, Form::Failure,
         widgets::kSeverityError, L"스캔이 중간에 멈췄습니다", false, false},
        {"failed without rows", &drive,
         [](Facts& f) {
             // A failure outranks an empty result. The row count decides only the title: stopped
             // midway when there are rows, could not scan when there are none.
             f.failure = L"읽기 실패";
             f.rows = {};
         },
         Form::Failure, widgets::kSeverityError, L"스캔할 수 없습니다", false, false},
        {"stopped quick scan", &drive, [](Facts& f) { f.stopped = true; }, Form::Summary,
         widgets::kSeverityInfo, L"스캔 멈춤 (찾은 만큼 표시)", true, false},
        {"stopped, nothing to continue", &drive,
         [](Facts& f) {
             // After a stop, the link to the deep scan follows canContinueDeep, while the hint is
             // gone either way.
             f.stopped = true;
             f.canContinueDeep = false;
         },
         Form::Summary, widgets::kSeverityInfo, L"스캔 멈춤 (찾은 만큼 표시)", false, false},
        {"deep scan", &drive,
         [](Facts& f) {
             f.deep = true;
             f.canContinueDeep = false;
         },
         Form::Summary, widgets::kSeveritySuccess, L"스캔 완료", false, false},
        {"recycle bin", &recycle, [](Facts& f) { f.canContinueDeep = false; }, Form::Summary,
         widgets::kSeveritySuccess, L"스캔 완료", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Facts facts = QuickScan(*c.card);
        // The change has to come after the defaults are filled in and before Compose reads them.
        c.change(facts);
        Message message = ScanSummary::Compose(facts);
        EXPECT_EQ(message.form, c.form);
        EXPECT_EQ(message.severity, c.severity);
        EXPECT_EQ(message.title, c.title);
        EXPECT_EQ(message.deepLink, c.deepLink);
        EXPECT_EQ(message.deepHint, c.deepHint);
    }
}

TEST(ScanSummary, FoundTwelveFilesOnADrive) {
    DriveInfo drive = LocalDrive();
    Message message = ScanSummary::Compose(QuickScan(drive));
    EXPECT_EQ(message.text, L"삭제된 항목 12개 · 좋음 8 · 중간 2 · 나쁨 2");
    EXPECT_EQ(message.tip,
              L"로컬 디스크 (C:)에서 삭제된 항목 12개를 찾았습니다. (복구 가능성 좋음 8 · 중간 2 · 나쁨 2 · "
              L"이름만 0 · 폴더 0) 복구할 항목을 고른 뒤 아래에서 다른 드라이브의 복구파일 저장위치를 "
              L"지정하세요.");
    // The facts do carry a log folder here. The message passes it on when its text names the log,
    // as the failure and no-result forms do, and a plain summary leaves it empty.
    EXPECT_TRUE(message.folder.empty());
}

TEST(ScanSummary, FailureAndNoResultNameTheLog) {
    DriveInfo drive = LocalDrive();
    Facts failed = QuickScan(drive);
    failed.failure = L"드라이브를 열 수 없습니다.";
    Message failure = ScanSummary::Compose(failed);
    EXPECT_EQ(failure.text, L"드라이브를 열 수 없습니다.\n스캔 기록: C:\\Kelvora\\Kelvora 스캔 기록.txt");
    EXPECT_EQ(failure.folder, L"C:\\Kelvora");

    // Without a log the failure text loses its second line, and there is no folder to offer.
    failed.logPath.clear();
    failed.logFolder.clear();
    failure = ScanSummary::Compose(failed);
    EXPECT_EQ(failure.text, L"드라이브를 열 수 없습니다.");
    EXPECT_TRUE(failure.folder.empty());

    Facts none = QuickScan(drive);
    none.rows = {};
    Message noResult = ScanSummary::Compose(none);
    EXPECT_EQ(noResult.text, L"지운 항목을 찾지 못했습니다. 원인을 살펴볼 수 있도록 스캔 기록을 남겼습니다: "
                             L"C:\\Kelvora\\Kelvora 스캔 기록.txt");
    EXPECT_EQ(noResult.folder, L"C:\\Kelvora");
}

TEST(ScanSummary, EveryNoteInItsOrderWithGroupedNumbers) {
    DriveInfo drive = LocalDrive();
    drive.detail1 = L"NTFS · SSD";
    Facts facts = QuickScan(drive);
    // The values follow the order in which RowClasses declares its fields, so reordering those
    // would silently shift the numbers. The first is the total: 1,000,000 + 200,000 + 30,000 +
    // 4,000 + 567 = 1,234,567. The carved 1,500 and the 2,500 from the change log are already
    // contained in it; the 12,345 excluded items are not.
    facts.rows = {1234567, 1000000, 200000, 30000, 4000, 567, 1500, 2500, 12345};
    facts.raisedToGood = 1001;
    facts.restorePointMatches = 2;
    // Eight is the smallest count that adds the note about read errors.
    facts.readFailures = 8;
    Message message = ScanSummary::Compose(facts);
    EXPECT_EQ(message.text,
              L"삭제된 항목 1,234,567개 · 좋음 1,000,000 · 중간 200,000 · 나쁨 30,000 · 이름만 4,000 · "
              L"폴더 567 · SSD: 지운 뒤 내용이 비워졌을 수 있음");
    // One exact comparison fixes the wording of the notes, their order and the digit grouping
    // together. Adding a note or moving one means changing this text as well.
    EXPECT_EQ(
        message.tip,
        L"로컬 디스크 (C:)에서 삭제된 항목 1,234,567개를 찾았습니다. (복구 가능성 좋음 1,000,000 · 중간 "
        L"200,000 · "
        L"나쁨 30,000 · 이름만 4,000 · 폴더 567)"
        L" 빈 공간에서 찾은 파일 1,500개 포함."
        L" 변경 기록에서 위치까지 찾은 파일 2,500개 포함."
        L" 내용을 검사해 온전함을 확인하고 \"좋음\"으로 올린 파일 1,001개 포함."
        L" Windows 복원 지점에 온전한 사본이 남아 있어 \"좋음\"이 된 파일 2개 포함."
        L" 스캔하는 동안 디스크 읽기 오류가 8번 났습니다. 디스크 상태가 나쁠 수 있습니다. 전문가 도움을 받을 "
        L"수 "
        L"있다면 [포맷 복구] 탭의 [디스크 이미지 만들기](전문가용)로 디스크를 먼저 파일로 떠 두고 그 "
        L"이미지로 "
        L"복구하면 원본을 더 상하게 하지 않습니다."
        L" \"이름만\" 4,000개는 지운 뒤 기록 자리가 다시 쓰여 이름과 폴더만 남은 파일입니다. 데이터는 빈 "
        L"공간에 "
        L"남아 있을 수 있어, 정밀 스캔으로 찾아 크기·형식이 맞으면 원래 이름과 폴더를 붙여 줍니다."
        L" 시스템·캐시·임시 파일 12,345개는 목록에서 뺐습니다."
        L" SSD 는 파일을 지우면 Windows 가 곧 그 자리를 비우는(TRIM) 경우가 많아, 찾은 파일도 내용이 0 으로 "
        L"비어 있을 수 있습니다. 미리보기에서 \"내용이 지워졌습니다\"로 나오면 그런 경우입니다."
        L" 복구할 항목을 고른 뒤 아래에서 다른 드라이브의 복구파일 저장위치를 지정하세요.");
}

TEST(ScanSummary, ReadFailuresFromEightAndNotForImagesOrTheRecycleBin) {
    // The opening of the sentence up to the number, so that one search text fits each count of
    // failures.
    const std::wstring note = L" 스캔하는 동안 디스크 읽기 오류가 ";
    DriveInfo drive = LocalDrive();
    DriveInfo disk = WholeDisk();
    DriveInfo image = ImageFile();
    DriveInfo recycle = RecycleBinCard();
    struct Case {
        const char* name;
        const DriveInfo* card;
        uint64_t failures;
        bool noted;
    };
    // The limit lies between seven and eight. A drive and a physical disk get the note from there
    // on; an image file does not get it at the same count, nor the recycle bin even at 100.
    const Case cases[] = {
        {"seven on a drive", &drive, 7, false}, {"eight on a drive", &drive, 8, true},
        {"eight on a disk", &disk, 8, true},    {"eight in an image file", &image, 8, false},
        {"recycle bin", &recycle, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Facts facts = QuickScan(*c.card);
        facts.readFailures = c.failures;
        EXPECT_EQ(Contains(ScanSummary::LongSummary(facts), note), c.noted);
    }
}

TEST(ScanSummary, OpeningsFollowTheSource) {
    DriveInfo disk = WholeDisk();
    DriveInfo recycle = RecycleBinCard();
    recycle.detail1 = L"SSD"; // the recycle bins span drives: no SSD note
    Facts facts = QuickScan(disk);
    EXPECT_TRUE(StartsWith(ScanSummary::LongSummary(facts), L"디스크 1에서 포맷 전 항목 12개를 찾았습니다."));
    EXPECT_TRUE(StartsWith(ScanSummary::ShortSummary(facts), L"포맷 전 항목 12개 · "));
    // The same facts are used again with another source, so the difference in wording comes from
    // the card alone. The exact comparison of the short summary also shows that no SSD note was
    // added.
    facts.source = &recycle;
    EXPECT_TRUE(StartsWith(ScanSummary::LongSummary(facts),
                           L"휴지통에 있거나 휴지통에서 찾은 항목 12개를 찾았습니다."));
    EXPECT_EQ(ScanSummary::ShortSummary(facts), L"휴지통 항목 12개 · 좋음 8 · 중간 2 · 나쁨 2");
}

TEST(ScanSummary, RestoreTextLeadsTheRecycleBinSummaryOnce) {
    DriveInfo recycle = RecycleBinCard();
    Facts facts = QuickScan(recycle);
    // The text of an earlier restore, waiting to be shown with the next recycle bin summary. It is
    // joined with a dot in the short text and with a line break in the tip; carryConsumed reports
    // that it has been used up.
    facts.carryText = L"3개를 되살렸습니다.";
    Message message = ScanSummary::Compose(facts);
    EXPECT_TRUE(message.carryConsumed);
    EXPECT_EQ(message.text, L"3개를 되살렸습니다. · 휴지통 항목 12개 · 좋음 8 · 중간 2 · 나쁨 2");
    EXPECT_TRUE(StartsWith(message.tip, L"3개를 되살렸습니다.\n휴지통에 있거나 휴지통에서 찾은 항목 12개"));

    // The no-result warning drops it, but it is used up all the same.
    facts.rows = {};
    message = ScanSummary::Compose(facts);
    EXPECT_EQ(message.form, Form::NoResult);
    EXPECT_TRUE(message.carryConsumed);
    EXPECT_FALSE(Contains(message.text, facts.carryText));

    // A failed run keeps it for a later completion, and so does any other source.
    facts.failure = L"실패";
    EXPECT_FALSE(ScanSummary::Compose(facts).carryConsumed);
    DriveInfo drive = LocalDrive();
    Facts other = QuickScan(drive);
    other.carryText = L"3개를 되살렸습니다.";
    message = ScanSummary::Compose(other);
    EXPECT_FALSE(message.carryConsumed);
    EXPECT_FALSE(Contains(message.text + message.tip, other.carryText));
}

// The bytes of a file, empty when it cannot be read.
std::string FileBytes(const std::wstring& path) {
    // Sharing for reading only makes the open fail while another handle still has the file open
    // for writing. A log that its writer had not closed would come back as empty and fail the
    // test.
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string bytes(GetFileSize(file, nullptr), '\0');
    DWORD read = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);
    // Cuts the string to what was really read; after a failed read that is nothing.
    bytes.resize(read);
    return bytes;
}

std::wstring FromUtf8(const std::string& bytes) {
    // The first call measures the length in UTF-16 units and the second fills the string. The byte
    // count is passed explicitly, so no terminator is converted. For empty input both calls return
    // 0 and the result is empty.
    int length = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(length, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), length);
    return text;
}

// The text of a scan log after its byte-order mark; fails the test when the mark is missing.
std::wstring LogText(const std::wstring& path) {
    std::string bytes = FileBytes(path);
    // These are EXPECTs because ASSERT cannot be used in a function that returns a value. The run
    // therefore goes on after a failure, and the length is tested again below: substr(3) would
    // throw on fewer than three bytes.
    EXPECT_GE(bytes.size(), 3u);
    EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    return bytes.size() < 3 ? std::wstring() : FromUtf8(bytes.substr(3));
}

// The lines of a text split at CR LF; a lone LF or CR fails the test.
std::vector<std::wstring> CrLfLines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    size_t start = 0;
    // Continues behind each CR LF pair. The rest after the last pair is added as a line too, so n
    // breaks give n + 1 lines: "a", "b" and an empty line for a text of two lines that ends with a
    // break.
    for (size_t at; (at = text.find(L"\r\n", start)) != std::wstring::npos; start = at + 2)
        lines.push_back(text.substr(start, at - start));
    lines.push_back(text.substr(start));
    for (const std::wstring& line : lines)
        EXPECT_EQ(line.find_first_of(L"\r\n"), std::wstring::npos) << "bare line break in a log line";
    return lines;
}

std::wstring TempFolder() {
    wchar_t path[MAX_PATH];
    DWORD length = GetTempPathW(MAX_PATH, path);
    std::wstring folder(path, length);
    // GetTempPathW ends its result with a backslash. It is removed because the callers add their
    // own before the next name.
    while (!folder.empty() && folder.back() == L'\\')
        folder.pop_back();
    return folder;
}

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH];
    // The call inside the argument list fills the buffer and returns the length before the string
    // is built from both.
    std::wstring folder(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
    return folder.substr(0, folder.rfind(L'\\'));
}

// Bit 0 stands for drive A, so "C:\..." gives 1 << 2 = 4 in either case of the letter. The path
// must begin with a drive letter; NeverOnAScannedDrive checks the colon behind it before calling
// this.
uint32_t DriveBit(const std::wstring& folder) {
    return 1u << (std::towupper(folder[0]) - L'A');
}

// A folder of its own under the temporary folder, removed with its log at the end.
class ScanLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = TempFolder() + L"\\kv_scan_log_test";
        CreateDirectoryW(folder.c_str(), nullptr);
        ScannedDriveMask = 0;
    }
    void TearDown() override {
        // The log must go first, because RemoveDirectoryW removes only an empty folder.
        DeleteFileW((folder + L"\\Kelvora 스캔 기록.txt").c_str());
        RemoveDirectoryW(folder.c_str());
        ScannedDriveMask = 0; // only for the test: the program never clears it
    }

    std::wstring folder;
};

TEST_F(ScanLogTest, HeaderLinesThenTheEngineReport) {
    Ntfs::ScanState scan;
    // The report has CR LF between its lines and none at its end. The log takes it over as it is,
    // after the header and one blank line.
    scan.log = L"MFT 레코드 5000개 검사\r\n삭제된 항목 7개";
    // Name, detail, number of rows and error text, in that order. The empty error text means that
    // no error line is written.
    ScanLog::Header header{L"로컬 디스크 (C:)", L"NTFS", 3, L""};
    std::wstring path;
    ASSERT_TRUE(ScanLog::WriteScanLog(ScanLog::Text(scan, header), folder, path));
    EXPECT_EQ(path, folder + L"\\Kelvora 스캔 기록.txt");

    std::vector<std::wstring> lines = CrLfLines(LogText(path));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_TRUE(StartsWith(lines[0], L"Kelvora v1.7.7 스캔 기록 "));
    // The date and time change with each run, so only the length is compared, against a sample
    // stamp.
    EXPECT_EQ(lines[0].size(), std::wstring(L"Kelvora v1.7.7 스캔 기록 2024-01-02 03:04:05").size());
    // The time takes the last eight characters, as in "03:04:05", so the ninth from the end is the
    // space between date and time.
    EXPECT_EQ(lines[0][lines[0].size() - 9], L' ');
    EXPECT_TRUE(StartsWith(lines[1], L"Windows "));
    EXPECT_TRUE(Contains(lines[1], L" 빌드 "));
    EXPECT_TRUE(lines[1].ends_with(L" (32비트)") || lines[1].ends_with(L" (64비트)")) << lines[1].c_str();
    EXPECT_EQ(lines[2], L"대상 로컬 디스크 (C:) · NTFS · 일반 스캔");
    EXPECT_EQ(lines[3], L"찾은 항목 3");
    EXPECT_EQ(lines[4], L"");
    EXPECT_EQ(lines[5], L"MFT 레코드 5000개 검사");
    EXPECT_EQ(lines[6], L"삭제된 항목 7개");
}

TEST_F(ScanLogTest, FailedDeepRunWithAnEmptyReportThenTheTimes) {
    Ntfs::ScanState scan;
    scan.deep = true;
    scan.message = L"엔진의 실패 문구"; // the header takes the completion's text, not this one
    ScanLog::Header header{L"디스크 1", L"", 1234, L"메모리가 부족해"};
    std::wstring path;
    ASSERT_TRUE(ScanLog::WriteScanLog(ScanLog::Text(scan, header), folder, path));
    // Seven points in milliseconds bound six steps, and each step is the difference of two
    // neighbours: 2500 - 1000 gives 1.5 seconds, 2600 - 2600 gives 0.0, and 4649 - 2600 = 2049 is
    // shown as 2.0.
    ScanLog::StepTimes times{{1000, 2500, 2600, 2600, 4649, 4750, 14750}};
    ScanLog::AppendStepTimes(path, times);

    std::wstring text = LogText(path);
    std::vector<std::wstring> lines = CrLfLines(text);
    // Four header lines, the error, a blank line, the empty report, the step times, and the empty
    // rest after the final break.
    ASSERT_EQ(lines.size(), 9u);
    // The empty detail keeps its place between the two dots; the line is not closed up.
    EXPECT_EQ(lines[2], L"대상 디스크 1 ·  · 정밀 스캔");
    EXPECT_EQ(lines[3], L"찾은 항목 1234");
    EXPECT_EQ(lines[4], L"오류: 메모리가 부족해");
    EXPECT_EQ(lines[5], L"");
    EXPECT_EQ(lines[6], L"");
    EXPECT_EQ(lines[7],
              L"[시간] 화면: 목록 줄 만들기 1.5초, 기록 쓰기 0.1초, 형식 세기 0.0초, 거르기·정렬 2.0초, 폴더 "
              L"정리 0.1초, 트리 10.0초");
    EXPECT_EQ(lines[8], L"");
    // Only the file's start carries a byte-order mark.
    EXPECT_EQ(FileBytes(path).find("\xEF\xBB\xBF", 3), std::string::npos);
}

TEST_F(ScanLogTest, ANewLogReplacesTheOldAndAMissingFolderChangesNothing) {
    std::wstring path;
    // The first log is 15,000 bytes long, three for each character. If the second write did not
    // cut the file, its remains would follow the short text.
    ASSERT_TRUE(ScanLog::WriteScanLog(std::wstring(5000, L'가'), folder, path));
    ASSERT_TRUE(ScanLog::WriteScanLog(L"짧은 기록", folder, path));
    EXPECT_EQ(LogText(path), L"짧은 기록");

    // The path argument is changed on success only, so a caller still has its earlier value after
    // a failure.
    std::wstring kept = L"앞의 경로";
    EXPECT_FALSE(ScanLog::WriteScanLog(L"x", folder + L"\\없는 폴더", kept));
    EXPECT_EQ(kept, L"앞의 경로");
    // These calls return nothing to check. A missing folder and an empty path must simply be put
    // up with.
    ScanLog::AppendStepTimes(folder + L"\\없는 폴더\\Kelvora 스캔 기록.txt", {});
    ScanLog::AppendStepTimes(L"", {});
}

TEST_F(ScanLogTest, NeverOnAScannedDrive) {
    const std::wstring program = ProgramFolder();
    const std::wstring temp = TempFolder();
    // DriveBit takes the first character as the drive letter, which would be wrong for a network
    // path, so both folders must have a colon in second place.
    ASSERT_EQ(program[1], L':');
    ASSERT_EQ(temp[1], L':');
    struct Case {
        const char* name;
        uint32_t mask;
        std::wstring expectedFolder; // empty: no log
    };
    const Case cases[] = {
        {"nothing scanned", 0, program},
        {"the program's drive scanned", DriveBit(program), DriveBit(program) == DriveBit(temp) ? L"" : temp},
        {"both drives scanned", DriveBit(program) | DriveBit(temp), L""},
        {"another drive scanned", ~(DriveBit(program) | DriveBit(temp)), program},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScannedDriveMask = c.mask;
        std::wstring path = ScanLog::WriteBesideProgram(L"기록");
        if (c.expectedFolder.empty()) {
            EXPECT_EQ(path, L"");
            continue;
        }
        EXPECT_EQ(path, c.expectedFolder + L"\\Kelvora 스캔 기록.txt");
        EXPECT_EQ(LogText(path), L"기록");
        // The log lies outside the fixture's own folder, so TearDown would not remove it. Deleting
        // it here also keeps one case from reading the file of the case before.
        DeleteFileW(path.c_str());
    }
}

TEST(ScanLogPlace, OnlyDriveLetterPathsCountAsScanned) {
    ScannedDriveMask = 1u << ('Q' - 'A');
    EXPECT_TRUE(ScanLog::OnScannedDrive(L"Q:\\Kelvora"));
    EXPECT_TRUE(ScanLog::OnScannedDrive(L"q:"));
    EXPECT_TRUE(ScanLog::OnScannedDrive(L"\\\\?\\Q:\\Kelvora"));
    EXPECT_FALSE(ScanLog::OnScannedDrive(L"C:\\Kelvora"));
    EXPECT_FALSE(ScanLog::OnScannedDrive(L"\\\\server\\share"));
    EXPECT_FALSE(ScanLog::OnScannedDrive(L"Q"));
    // This test has no fixture to reset the global mask, so it clears the mask itself.
    ScannedDriveMask = 0;
}

Ntfs::Entry MakeEntry(const std::wstring& folder, const std::wstring& name, bool isFolder, uint64_t size,
                      int32_t rating = Ntfs::Rating::Good) {
    Ntfs::Entry entry;
    entry.folder.Assign(folder);
    entry.name = name;
    entry.isFolder = isFolder;
    entry.size = size;
    entry.rating = rating;
    return entry;
}

TEST(ScanRows, SystemCacheAndTemporaryItemsAreLeftOutExceptFromTheRecycleBin) {
    using ScanRows::Admission;
    // Each entry is judged twice, as found on a drive and as found in the recycle bin. Exclude
    // applies on a drive only. Skip applies in both, and an empty file in a system folder shows
    // that it is decided first. Folders are not skipped for their size of 0.
    struct Case {
        const char* name;
        Ntfs::Entry entry;
        Admission drive;
        Admission recycleBin;
    };
    const Case cases[] = {
        {"document", MakeEntry(L"C:\\Users\\kim\\문서", L"보고서.docx", false, 100), Admission::Keep,
         Admission::Keep},
        {"empty file", MakeEntry(L"C:\\Users\\kim\\문서", L"빈 파일.txt", false, 0), Admission::Skip,
         Admission::Skip},
        {"empty file in a system folder", MakeEntry(L"C:\\Windows\\Temp", L"a.log", false, 0),
         Admission::Skip, Admission::Skip},
        {"empty folder", MakeEntry(L"C:\\Users\\kim", L"사진", true, 0), Admission::Keep, Admission::Keep},
        {"system file", MakeEntry(L"C:\\Windows\\System32", L"drivers.dll", false, 10), Admission::Exclude,
         Admission::Keep},
        {"browser cache",
         MakeEntry(L"C:\\Users\\kim\\AppData\\Local\\Google\\Chrome\\User Data\\Default", L"f_0001", false,
                   10),
         Admission::Exclude, Admission::Keep},
        {"temporary file", MakeEntry(L"D:\\작업", L"~$보고서.docx", false, 10), Admission::Exclude,
         Admission::Keep},
        {"system folder", MakeEntry(L"C:\\", L"Windows", true, 0), Admission::Exclude, Admission::Keep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScanRows::Admit(c.entry, false), c.drive);
        EXPECT_EQ(ScanRows::Admit(c.entry, true), c.recycleBin);
    }
}

TEST(ScanRows, CountsEachRowInItsClass) {
    RowClasses classes;
    // An encrypted file counts as bad; there is no class of its own for it.
    Ntfs::Entry encrypted = MakeEntry(L"C:\\a", L"e.bin", false, 1, Ntfs::Rating::Encrypted);
    // A folder is counted as a folder and as nothing else: neither its missing location nor its
    // origin in the change log raises the other counters.
    Ntfs::Entry folder = MakeEntry(L"C:\\a", L"b", true, 0, Ntfs::Rating::NoLocation);
    folder.origin = Ntfs::EntryOrigin::LogFileCopy;
    Ntfs::Entry carved = MakeEntry(L"C:\\", L"file0001.jpg", false, 5, Ntfs::Rating::Medium);
    carved.carved = true;
    Ntfs::Entry fromLog = MakeEntry(L"C:\\a", L"log.txt", false, 5, Ntfs::Rating::Good);
    fromLog.origin = Ntfs::EntryOrigin::LogFileCopy;
    Ntfs::Entry nameOnly = MakeEntry(L"C:\\a", L"n.txt", false, 5, Ntfs::Rating::NoLocation);
    // The entry from the change log is counted twice, which gives good and fromLogFile their 2.
    // The five main classes add up to the rows made, 2 + 1 + 1 + 1 + 1 = 6, while carved and
    // fromLogFile count some of the same rows again.
    for (const Ntfs::Entry* entry : {&encrypted, &folder, &carved, &fromLog, &fromLog, &nameOnly})
        ScanRows::Count(classes, *entry);
    EXPECT_EQ(classes.made, 6u);
    EXPECT_EQ(classes.good, 2u);
    EXPECT_EQ(classes.medium, 1u);
    EXPECT_EQ(classes.bad, 1u);
    EXPECT_EQ(classes.nameOnly, 1u);
    EXPECT_EQ(classes.folders, 1u);
    EXPECT_EQ(classes.carved, 1u);
    EXPECT_EQ(classes.fromLogFile, 2u);
    EXPECT_EQ(classes.excluded, 0u);
}

TEST(ScanRows, MemoryNoteGroupsBothCounts) {
    EXPECT_EQ(
        ScanRows::MemoryNote(1234567, 1000),
        L"메모리가 부족해 찾은 항목 1,234,567개 가운데 1,000개만 목록에 보여 줍니다. 필요한 폴더만 골라 먼저 "
        L"복구해 보세요.");
}

// The real main window, given a hand-made finished run as if its scan had just ended.
class FinishScanTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static GdiplusSession gdiplus;
        testui::InitCommonControlsForTests();
    }

    void SetUp() override {
        testui::ResetProgramState();
        ASSERT_TRUE(testui::OpenMainWindow());
    }

    void TearDown() override {
        testui::CloseMainWindow();
        // The log is written beside the program itself, so it is removed after each test;
        // otherwise a later test could read the log of an earlier one.
        DeleteFileW(LogPath().c_str());
        ScannedDriveMask = 0;
    }

    static std::wstring LogPath() { return ProgramFolder() + L"\\Kelvora 스캔 기록.txt"; }

    // A finished quick scan of the fixture drive Q: holding entries.
    static void Finish(std::vector<Ntfs::Entry> entries, bool recycleBin = false) {
        // Sets up by hand the state that the completion reads: the source, the scan with its
        // entries and report, and a job that still counts as running.
        app.source.path = recycleBin ? L"::RECYCLE" : L"Q:\\";
        app.source.name = recycleBin ? L"휴지통" : L"로컬 디스크 (Q:)";
        app.source.recycleBin = recycleBin;
        app.hasResults = true;
        app.scan = std::make_shared<Ntfs::ScanState>();
        app.scan->entries = std::move(entries);
        app.scan->log = L"엔진 보고";
        app.scan->finished = true;
        app.job = App::Scan;
        app.rows.resize(2); // rows fed during the run, to be replaced
        app.FinishScan();
        // Lets the window handle the messages that the completion leaves behind before the test
        // looks at the result.
        testui::Pump(50);
    }
};

// The positions matter, since the tests name rows by entry index: 0 document, 1 empty file, 2
// folder, 3 system file, 4 thumbnail cache, 5 encrypted photo. On a drive 0, 2 and 5 remain; from
// the recycle bin just the empty file is missing.
std::vector<Ntfs::Entry> MixedEntries() {
    std::vector<Ntfs::Entry> entries;
    entries.push_back(MakeEntry(L"Q:\\문서", L"보고서.docx", false, 100));
    entries.push_back(MakeEntry(L"Q:\\문서", L"빈 파일.txt", false, 0));
    entries.push_back(MakeEntry(L"Q:\\", L"사진", true, 0));
    entries.push_back(MakeEntry(L"Q:\\Windows\\System32", L"drivers.dll", false, 10));
    entries.push_back(MakeEntry(L"Q:\\문서", L"thumbs.db", false, 10));
    entries.push_back(MakeEntry(L"Q:\\사진", L"여름.jpg", false, 2000, Ntfs::Rating::Encrypted));
    return entries;
}

std::vector<uint32_t> EntryIndexes() {
    std::vector<uint32_t> indexes;
    for (const ResultRow& row : app.rows)
        indexes.push_back(row.entryIndex);
    return indexes;
}

TEST_F(FinishScanTest, RowsLeaveOutEmptyFilesAndSystemItems) {
    Finish(MixedEntries());
    EXPECT_EQ(app.job, App::None);
    EXPECT_EQ(EntryIndexes(), (std::vector<uint32_t>{0, 2, 5}));
    // Counts the entries worked through, including those that made no row, so it is 6 beside three
    // rows.
    EXPECT_EQ(app.rowsFed, 6u);
    EXPECT_EQ(app.visibleRows.size(), 3u);
    EXPECT_TRUE(IsWindowVisible(app.resultList));
    EXPECT_TRUE(IsWindowVisible(app.nameFilterEdit));
    EXPECT_TRUE(app.filterBarShown);
    EXPECT_TRUE(IsWindowEnabled(app.deepButton));
    EXPECT_TRUE(widgets::InfoBarVisible(app.infoBar));

    // The log counts the rows, not the entries, and ends with the step times.
    std::wstring log = LogText(LogPath());
    EXPECT_TRUE(Contains(log, L"\r\n대상 로컬 디스크 (Q:) · "));
    // Checked as one piece, so it also shows that no error line stands between the count and the
    // report, and that the times follow the report directly.
    EXPECT_TRUE(Contains(log, L"\r\n찾은 항목 3\r\n\r\n엔진 보고\r\n[시간] 화면: 목록 줄 만들기 "));
    EXPECT_TRUE(log.ends_with(L"초\r\n"));
}

TEST_F(FinishScanTest, ARecycleBinScanListsEverything) {
    Finish(MixedEntries(), true);
    EXPECT_EQ(EntryIndexes(), (std::vector<uint32_t>{0, 2, 3, 4, 5}));
    EXPECT_FALSE(IsWindowEnabled(app.deepButton));
}

TEST_F(FinishScanTest, NothingFoundHidesTheListAndFilters) {
    Finish({MakeEntry(L"Q:\\문서", L"빈 파일.txt", false, 0)});
    EXPECT_TRUE(app.rows.empty());
    // The empty file was still worked through, though it left no row. The log is written in this
    // case too and reports 0.
    EXPECT_EQ(app.rowsFed, 1u);
    EXPECT_FALSE(IsWindowVisible(app.resultList));
    EXPECT_FALSE(IsWindowVisible(app.nameFilterEdit));
    EXPECT_FALSE(app.filterBarShown);
    EXPECT_TRUE(Contains(LogText(LogPath()), L"\r\n찾은 항목 0\r\n"));
}

// A large run completes over several messages of the window: until the last step the job still
// runs (a tab switch is refused, a stop or a late progress tick changes nothing), and the rows, the
// log and the outcome are then those of a completion in one go.
TEST_F(FinishScanTest, ALargeRunCompletesInStepsWhileTheJobStillRuns) {
    // Enough entries that one step cannot take them all. Every fifth one is empty and is skipped,
    // leaving 200,000 / 5 * 4 = 160,000 rows.
    constexpr int kEntries = 200000;
    std::vector<Ntfs::Entry> entries;
    entries.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i)
        entries.push_back(
            MakeEntry(L"Q:\\사진", L"사진 " + std::to_wstring(i) + L".jpg", false, i % 5 == 0 ? 0 : 100));
    app.source.path = L"Q:\\";
    app.source.name = L"로컬 디스크 (Q:)";
    app.hasResults = true;
    app.scan = std::make_shared<Ntfs::ScanState>();
    app.scan->entries = std::move(entries);
    app.scan->log = L"엔진 보고";
    app.scan->finished = true;
    app.job = App::Scan;
    app.rows.resize(2);
    // The list already shows two rows from the run, which the completion must take away at its
    // start and not at its end. The state is set here and not through Finish, because Finish pumps
    // messages and would run past the moment being tested.
    app.visibleRows = {0, 1};
    ListView_SetItemCount(app.resultList, 2);
    app.FinishScan();

    // The checks that follow need a completion that is still under way, so the test ends here if
    // it has already finished. Until WaitForJob nothing pumps the messages for its next steps.
    ASSERT_EQ(app.job, App::Scan) << "200,000 rows take more than one step";
    EXPECT_EQ(ListView_GetItemCount(app.resultList), 0) << "the fed rows are gone from the list";
    // Hidden first, so that a visible bar afterwards can only come from the refused tab switch.
    widgets::HideInfoBar(app.infoBar);
    app.SwitchTab(1);
    EXPECT_EQ(app.tab, 0);
    EXPECT_TRUE(widgets::InfoBarVisible(app.infoBar));
    EXPECT_EQ(widgets::InfoBarTitle(app.infoBar), L"작업 중입니다");
    app.Stop();
    EXPECT_FALSE(app.stopRequested);
    size_t rowsSoFar = app.rows.size();
    app.PollJob();
    EXPECT_EQ(app.rows.size(), rowsSoFar) << "a late tick feeds no rows";

    ASSERT_TRUE(testui::WaitForJob());
    EXPECT_EQ(app.rows.size(), kEntries / 5 * 4u);
    EXPECT_EQ(app.rowsFed, static_cast<uint32_t>(kEntries));
    EXPECT_EQ(app.visibleRows.size(), app.rows.size());
    EXPECT_EQ(ListView_GetItemCount(app.resultList), static_cast<int>(app.rows.size()));
    // Entry 199,999 is not a multiple of five, so the last entry has a row, and its index shows
    // that the steps reached the end.
    EXPECT_EQ(app.rows.back().entryIndex, kEntries - 1u);
    EXPECT_TRUE(IsWindowVisible(app.resultList));
    EXPECT_TRUE(IsWindowVisible(app.nameFilterEdit));
    EXPECT_TRUE(IsWindowEnabled(app.deepButton));
    EXPECT_EQ(app.busyDepth, 0) << "the wait cursor went with the last step";
    EXPECT_TRUE(Contains(LogText(LogPath()), L"\r\n찾은 항목 160000\r\n\r\n엔진 보고\r\n[시간] 화면: "));
    // KillTimer fails when there is no such timer, so a false result means that the completion has
    // already removed its own.
    EXPECT_FALSE(KillTimer(app.hwnd, TimerFinishScan)) << "no step is left";
}

TEST_F(FinishScanTest, TheFolderRequestIsTakenEvenWhenItCannotBeShown) {
    // A request to open a card and show a folder once the scan is done. The completion must reset
    // all four fields even though card 99 cannot be found, or the old request would still be there
    // for the next one.
    app.cardToOpen = 3;
    app.folderToShow = L"q:\\문서";
    app.folderToShowText = L"Q:\\문서";
    app.folderToShowCard = 99; // no such card any more
    Finish(MixedEntries());
    EXPECT_EQ(app.cardToOpen, -1);
    EXPECT_TRUE(app.folderToShow.empty());
    EXPECT_TRUE(app.folderToShowText.empty());
    EXPECT_EQ(app.folderToShowCard, -1);
}

} // namespace
