// The preview of found items in the real main window: a quick scan of drive P: (the preview image
// of make_preview.sh, every file deleted), then rows selected on the "미리보기" tab: pictures fitted
// and never enlarged, texts in each encoding as the text box shows them, an erased photo, a PDF
// through a shell preview handler that cannot start, the refusals that keep temporary copies off
// scanned drives, fast row changes, a worker whose buffer cannot be had, and the sweep at closing.
// The image must come out of all of it unchanged. Also the text decoder and the extension rules
// over small inputs.
#include <windows.h>

#include <bcrypt.h>
#include <commctrl.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "storage/text_utils.h"
#include "tests/ui/host_path.h"
#include "tests/ui/main_window_fixture.h"
#include "tests/ui/screenshot.h"
#include "tests/ui/widget_host.h"
#include "ui/app/app.h"
#include "ui/app/banner.h"
#include "ui/app/scanned_drive_mask.h"
#include "ui/folders/settings.h"
#include "ui/preview/preview.h"
#include "ui/preview/text_decode.h"

namespace {

using preview::Pane;

// Expected when a registered shell handler exists but cannot be created.
constexpr wchar_t kNotOnThisSystem[] =
    L"현재 운영체제는 미리보기가 지원되지 않습니다.\n내용을 보려면 하단의 복구 단추를 누르십시오.";
// Expected when a load was started and ended in failure, as with the refused copy on Q: and the
// worker short of memory.
constexpr wchar_t kCannotPreview[] = L"미리보기를 할 수 없는 파일입니다.";
// Wine reads associations from the machine's classes only (not the user's), so the test registers
// its handler there and takes it away after each test.
constexpr wchar_t kHandlerKey[] = L".pdf\\ShellEx\\{8895b1c6-b41f-4c1c-a562-0d564250836f}";
// A class that no server stands behind: the handler's creation fails as a broken install's would.
constexpr wchar_t kBogusHandler[] = L"{4B56D1A0-7E57-4F00-8000-00000000B06E}";

// Reads 1 MiB at a time until a read fails or brings nothing. A file that cannot be opened gives a
// marker text, so it is not mistaken for an empty one.
std::string FileBytes(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "<missing>";
    std::string bytes;
    std::vector<char> buffer(1 << 20);
    DWORD got = 0;
    while (ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0)
        bytes.append(buffer.data(), got);
    CloseHandle(file);
    return bytes;
}

std::string Sha256(const std::string& bytes) {
    // Starts as zeros, so a hash that fails after the provider has opened comes out as 64 '0'
    // characters, which TearDownTestSuite looks for.
    unsigned char digest[32] = {};
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
        return "<no sha256>";
    if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0) {
        BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                       static_cast<ULONG>(bytes.size()), 0);
        BCryptFinishHash(hash, digest, sizeof digest, 0);
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    std::string hex;
    for (unsigned char b : digest) {
        const char* digits = "0123456789abcdef";
        // The high half of the byte goes first: 0xA5 becomes "a5".
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

std::wstring FixturePath(const std::wstring& relative) {
    return testui::WindowsPathFromEnv("KV_FIXTURES") + L"\\" + relative;
}

std::wstring Utf8ToWide(const std::string& bytes) {
    // UTF-16 needs no more units than UTF-8 has bytes (한 is three bytes and one unit), so this
    // size is enough. The resize below cuts it to what was written, or to nothing when the
    // conversion fails.
    std::wstring text(bytes.size(), L'\0');
    int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                                static_cast<int>(text.size()));
    text.resize(n > 0 ? n : 0);
    return text;
}

// What the text box must show of a text: its UTF-8 rendering in preview.expected/ with CR LF ends.
std::wstring ExpectedText(const std::wstring& name) {
    // Each LF of the expected file gains a CR, so "a\nb" becomes "a\r\nb". The file itself must
    // hold lone LFs: a CR LF in it would come out as CR CR LF.
    std::wstring text = Utf8ToWide(FileBytes(FixturePath(L"preview.expected\\" + name)));
    std::wstring shown;
    for (wchar_t c : text)
        shown += c == L'\n' ? std::wstring(L"\r\n") : std::wstring(1, c);
    return shown;
}

std::wstring WindowText(HWND window) {
    // One more than the length, for the null that GetWindowTextW writes; the next resize drops it
    // again.
    std::wstring text(GetWindowTextLengthW(window) + 1, L'\0');
    text.resize(GetWindowTextW(window, text.data(), static_cast<int>(text.size())));
    return text;
}

// True for a file and for a folder.
bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The first match already comes from FindFirstFileW, hence the do loop. A folder that does not
// exist also counts 0, so a caller that cares must check Exists as well.
size_t PreviewFilesIn(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"\\preview_*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    size_t count = 0;
    do
        ++count;
    while (FindNextFileW(find, &found));
    FindClose(find);
    return count;
}

// Returns void because ASSERT_EQ needs that. A failed assertion leaves this function but not the
// test that called it.
void RegisterBogusPdfHandler() {
    HKEY key;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CLASSES_ROOT, kHandlerKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    // A null value name sets the key's default value, where the handler's class id is looked up.
    // The sizeof counts bytes and includes the ending null, as REG_SZ wants.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(kBogusHandler),
                   sizeof kBogusHandler);
    RegCloseKey(key);
}

// The result is ignored: TearDown calls this after every test, also after those that registered
// nothing.
void UnregisterPdfHandler() {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kHandlerKey);
}

DriveInfo TestDriveP() {
    DriveInfo card;
    card.path = L"P:\\";
    card.name = L"미리보기 드라이브 (P:)";
    card.detail1 = L"NTFS";
    card.usedPercent = 10;
    return card;
}

// Every test gets a new main window with the preview tab open and drive P: already scanned. The
// image is hashed once before the first test and once after the last, so a change shows at the end
// of the suite without telling which test made it.
class PreviewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A function's static object lives until the process ends, so GDI+ outlasts the windows
        // and pictures of all these tests.
        static GdiplusSession gdiplus;
        testui::InitCommonControlsForTests();
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        imageSum = Sha256(FileBytes(FixturePath(L"preview.img")));
    }

    // Previewing reads the source and must never write to it.
    static void TearDownTestSuite() {
        // Without these two checks a hash that failed the same way both times would compare equal.
        // The length catches the text returned when the provider does not open, the zeros a
        // failure after that.
        EXPECT_EQ(imageSum.size(), 64u) << imageSum;
        EXPECT_NE(imageSum, std::string(64, '0'));
        EXPECT_EQ(Sha256(FileBytes(FixturePath(L"preview.img"))), imageSum)
            << "the scanned image was changed";
        CoUninitialize();
    }

    void SetUp() override {
        testui::ResetProgramState();
        ASSERT_TRUE(testui::OpenMainWindow());
        // Tab 1 is the preview, tab 0 the folder tree.
        app.SwitchRightTab(1);
        app.StartScan(TestDriveP());
        // The scan runs as a job, so the rows are looked at only after it has ended. If an
        // assertion fails here, the test body is skipped but TearDown still runs.
        ASSERT_TRUE(testui::WaitForJob()) << "the scan did not end";
        ASSERT_FALSE(app.rows.empty());
    }

    void TearDown() override {
        // The key is machine-wide and would outlive the process, so it goes even when the test
        // failed half way.
        UnregisterPdfHandler();
        testui::CloseMainWindow();
        // Drive bits left over would make the next test refuse copies that it expects to be made.
        ScannedDriveMask = 0; // only for the test: the program never clears it
    }

    // The row of the deleted file with this name (the image's names are unique), or -1.
    static int RowOf(const std::wstring& name) {
        // The result is an index into app.rows, not a position in the list; Select does that
        // translation.
        for (size_t i = 0; i < app.rows.size(); ++i)
            if (app.rows[i].name == name)
                return static_cast<int>(i);
        return -1;
    }

    // Selects only the row's list item, as a click does.
    static bool Select(const std::wstring& name) {
        // The list shows app.visibleRows, which holds indexes into app.rows in display order. With
        // visibleRows {4, 2}, row 2 is the list's item 1. A name that is not found gives -1,
        // matches nothing and returns false.
        int row = RowOf(name);
        for (size_t position = 0; position < app.visibleRows.size(); ++position)
            if (static_cast<int>(app.visibleRows[position]) == row) {
                // Item -1 means all items. Clearing them first leaves one selected row, and
                // choosing the same row again still changes its state.
                ListView_SetItemState(app.resultList, -1, 0, LVIS_SELECTED);
                ListView_SetItemState(app.resultList, static_cast<int>(position), LVIS_SELECTED,
                                      LVIS_SELECTED);
                return true;
            }
        return false;
    }

    // Pumps until the pane shows the item's finished preview.
    static bool WaitForPreview(const std::wstring& name, DWORD timeout = 20000) {
        // Unsigned subtraction keeps the elapsed time right even when the tick count wraps to 0.
        DWORD start = GetTickCount();
        while (GetTickCount() - start < timeout) {
            testui::Pump(20);
            // Both conditions are needed: right after Select the pane can still show the previous
            // item, finished, so loading alone would end the wait too early. Pumping matters as
            // well, because a worker's result arrives as a message.
            if (Pane.title == name && !Pane.loading)
                return true;
        }
        return false;
    }

    // An unknown name fails at once instead of waiting for the timeout.
    static bool Preview(const std::wstring& name) { return Select(name) && WaitForPreview(name); }

    static inline std::string imageSum;
};

TEST_F(PreviewTest, PicturesAreFittedNeverEnlargedAndTheirSizeShown) {
    ASSERT_TRUE(Preview(L"큰 사진.jpg"));
    ASSERT_TRUE(Pane.image);
    // The size is the picture's own, not the size it is drawn at.
    EXPECT_EQ(Pane.subtitle, L"4,000 × 3,000 · " + FormatByteSize(app.rows[RowOf(L"큰 사진.jpg")].size));
    EXPECT_TRUE(Pane.message.empty());
    testui::SaveScreenshot(app.hwnd, "preview_photo");

    RECT content = preview::ContentRect();
    // The tighter side sets the scale. In a content area of 400 x 500 the width would decide: 400
    // / 4000 is 0.1, so the picture would be drawn 400 x 300.
    RECT drawn = preview::FitImage(content, 4000, 3000);
    int cw = content.right - content.left, ch = content.bottom - content.top;
    EXPECT_TRUE((drawn.right - drawn.left == cw && drawn.bottom - drawn.top <= ch) ||
                (drawn.bottom - drawn.top == ch && drawn.right - drawn.left <= cw))
        << "fitted to the content's width or height";
    // Paints the pane into a bitmap, so pixels can be read whatever covers the window on the
    // screen.
    testui::Canvas canvas(Pane.pane);
    preview::Paint(Pane.pane, canvas.Dc());
    int middleY = (drawn.top + drawn.bottom) / 2, middleX = (drawn.left + drawn.right) / 2;
    // c1 is the background here, so another colour means the picture was drawn. The rectangle's
    // right is exclusive, so left + 1 and right - 2 both lie one pixel inside their edge.
    EXPECT_NE(canvas.At(middleX, middleY), widgets::Palette.c1);
    EXPECT_NE(canvas.At(drawn.left + 1, middleY), widgets::Palette.c1);
    EXPECT_NE(canvas.At(drawn.right - 2, middleY), widgets::Palette.c1);
    // There is room below the picture when the width set the scale; otherwise the probe would fall
    // outside the content.
    if (drawn.bottom + 2 < content.bottom) {
        EXPECT_EQ(canvas.At(middleX, drawn.bottom + 1), widgets::Palette.c1) << "nothing drawn past the fit";
    }

    ASSERT_TRUE(Preview(L"작은 그림.png"));
    ASSERT_TRUE(Pane.image);
    // rfind with position 0 tests whether the text starts with this; the byte size after it is
    // left open.
    EXPECT_EQ(Pane.subtitle.rfind(L"16 × 16 · ", 0), 0u) << testing::PrintToString(Pane.subtitle);
    testui::Canvas small(Pane.pane);
    preview::Paint(Pane.pane, small.Dc());
    // Starts inside out, with the minimums at the far edges and the maximums at -1, so the first
    // red pixel sets all four sides: one at (12, 30) gives {12, 30, 12, 30}.
    RECT bounds = {small.width, small.height, -1, -1};
    int red = 0;
    for (int y = 0; y < small.height; ++y)
        for (int x = 0; x < small.width; ++x) {
            COLORREF c = small.At(x, y);
            // A range instead of pure red, so that slightly blended pixels still count.
            if (GetRValue(c) > 200 && GetGValue(c) < 80 && GetBValue(c) < 80) {
                ++red;
                bounds = {std::min<LONG>(bounds.left, x), std::min<LONG>(bounds.top, y),
                          std::max<LONG>(bounds.right, x), std::max<LONG>(bounds.bottom, y)};
            }
        }
    // Allows the outer ring of the 16 x 16 square to be blended away, which leaves 14 x 14. The
    // bounds are inclusive, hence the + 1 below: columns 12 to 27 are 16 pixels.
    EXPECT_GE(red, 14 * 14);
    EXPECT_LE(bounds.right - bounds.left + 1, 16) << "not enlarged";
    EXPECT_LE(bounds.bottom - bounds.top + 1, 16) << "not enlarged";
    RECT placed = preview::FitImage(preview::ContentRect(), 16, 16);
    EXPECT_EQ(placed.right - placed.left, 16);
    EXPECT_EQ(placed.bottom - placed.top, 16);
    testui::SaveScreenshot(app.hwnd, "preview_small_picture");
}

TEST_F(PreviewTest, TextsAreDecodedByTheirEncodingAndCutWhereTheSampleEnds) {
    struct Case {
        const wchar_t* name;
        bool cut;
    };
    const Case cases[] = {
        {L"완성형.txt", false},   // CP949
        {L"유니코드.txt", false}, // UTF-16LE without a byte-order mark
        {L"줄바꿈.txt", false},   // UTF-8 with lone LF, a CR LF and a NUL
        {L"긴 글.txt", true},     // 200 KiB of UTF-8, cut inside a character at 64 KiB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        ASSERT_TRUE(Preview(c.name));
        EXPECT_TRUE(IsWindowVisible(Pane.textBox));
        EXPECT_TRUE(Pane.message.empty());
        std::wstring expected = ExpectedText(c.name);
        ASSERT_FALSE(expected.empty());
        std::wstring shown = WindowText(Pane.textBox);
        // The lengths are compared on their own to give a readable failure; the texts are compared
        // inside EXPECT_TRUE, which does not print up to 64 KiB of them.
        EXPECT_EQ(shown.size(), expected.size());
        EXPECT_TRUE(shown == expected) << "the text box shows another decoding";
        std::wstring size = FormatByteSize(app.rows[RowOf(c.name)].size);
        EXPECT_EQ(Pane.subtitle, c.cut ? size + L" · 앞 64KB 만 표시" : size);
        // The distance from the array's start is the case's index, so the pictures are numbered 0
        // to 3.
        testui::SaveScreenshot(app.hwnd, "preview_text_" + std::to_string(&c - cases));
    }
}

TEST_F(PreviewTest, AnErasedPhotoSaysSo) {
    ASSERT_TRUE(Preview(L"지워진 사진.jpg"));
    EXPECT_FALSE(Pane.image);
    // Content of nothing but zeros has its own message, apart from the one for a file that cannot
    // be previewed.
    EXPECT_EQ(Pane.message,
              L"내용이 지워졌습니다. (SSD 는 파일을 지우면 곧 그 자리를 0 으로 비우는 경우가 많습니다)");
    EXPECT_TRUE(Pane.titleShown);
    testui::SaveScreenshot(app.hwnd, "preview_erased");
}

TEST_F(PreviewTest, APdfWhoseHandlerCannotStartLeavesNoCopy) {
    RegisterBogusPdfHandler();
    CLSID clsid;
    // Finding the class id only reads the registration. That no server stands behind it shows
    // later, when the handler is created.
    ASSERT_TRUE(preview::HandlerClsid(L".pdf", clsid)) << "the registered handler is found";
    std::wstring folder = app.PreviewTempFolder();
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(Preview(L"안내.pdf"));
    EXPECT_EQ(Pane.message, kNotOnThisSystem);
    // The folder stays recorded although the copy in it is gone.
    EXPECT_TRUE(Pane.tempFolders.count(folder)) << "a copy was made for the handler";
    EXPECT_TRUE(Exists(folder));
    EXPECT_EQ(PreviewFilesIn(folder), 0u) << "the copy went with the failed handler";
    EXPECT_TRUE(Pane.handlerTempPath.empty());
    EXPECT_FALSE(Pane.handler);
    testui::SaveScreenshot(app.hwnd, "preview_pdf_failed");

    // Closing sweeps what a crashed earlier handler may have left, and the folder with it.
    HANDLE left = CreateFileW((folder + L"\\preview_1_1.pdf").c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(left, INVALID_HANDLE_VALUE);
    // Opened without sharing, the file could not be deleted by the sweep while this handle is
    // open.
    CloseHandle(left);
    // TearDown still calls CloseMainWindow after this, on a window already closed.
    app.Close();
    testui::Pump(20);
    EXPECT_FALSE(Exists(folder)) << "the preview's temporary folder stays after closing";
}

TEST_F(PreviewTest, AScannedSystemDriveRefusesCopiesButNotPicturesFromMemory) {
    RegisterBogusPdfHandler();
    // One bit for each drive letter, A being bit 0: C gives 1 << 2, which is 4. It is added to the
    // mask, so the other scanned drives stay in it.
    ScannedDriveMask.fetch_or(1u << (L'C' - L'A'));
    // Compared with the count before the preview, so folders already recorded do not matter.
    size_t folders = Pane.tempFolders.size();
    ASSERT_TRUE(Preview(L"안내.pdf"));
    EXPECT_EQ(Pane.message,
              L"스캔한 드라이브(C:)를 보호하려고 이 형식은 미리 보지 않습니다.\n복구한 뒤 열어 보세요.");
    EXPECT_EQ(Pane.tempFolders.size(), folders) << "no copy was made";
    testui::SaveScreenshot(app.hwnd, "preview_refused");

    // Under the same mask a picture still loads, as it is decoded from memory and needs no copy.
    ASSERT_TRUE(Preview(L"큰 사진.jpg"));
    EXPECT_TRUE(Pane.image);
    EXPECT_TRUE(Pane.message.empty());
}

// The copy's folder was chosen off the scanned drives, but a scan of its drive may start later:
// a copy is never written there.
TEST_F(PreviewTest, ACopyIsNeverMadeOnAScannedDrive) {
    RegisterBogusPdfHandler();
    std::wstring folder = L"Q:\\Kelvora_Temp";
    // Q is bit 16, so this adds 65536 to the mask.
    ScannedDriveMask.fetch_or(1u << (L'Q' - L'A'));
    int row = RowOf(L"안내.pdf");
    ASSERT_GE(row, 0);
    // Passes the folder in directly, going round PreviewTempFolder, which picks its folder by the
    // mask. The refusal comes before any load, so the pane can be checked without pumping.
    preview::Start(app.previewPane, app.rows[row].entryIndex, L"안내.pdf", app.rows[row].size, false, folder,
                   L"", app.scan);
    EXPECT_FALSE(Pane.loading);
    EXPECT_EQ(Pane.message, L"미리보기용 임시 파일을 둘 곳이 없습니다.");
    EXPECT_FALSE(Exists(folder));

    // A hand-made job gets past the refusal in Start and reaches the worker's own check. Worker is
    // called on this thread, so it has finished when the call returns, and the job is not touched
    // afterwards.
    preview::Job* job = new preview::Job;
    job->pane = app.previewPane;
    // Must be the pane's current generation; with an older one the result would be dropped as
    // overtaken and the message would not change.
    job->generation = Pane.generation;
    job->kind = preview::JobKind::ShellHandler;
    job->scan = app.scan;
    job->entryIndex = app.rows[row].entryIndex;
    job->size = app.rows[row].size;
    job->tempPath = L"Q:\\preview_1_1.pdf";
    preview::Worker(job);
    EXPECT_FALSE(Exists(L"Q:\\preview_1_1.pdf"));
    // The worker posts its result, so the pane shows it only after messages are pumped.
    testui::Pump(50);
    EXPECT_EQ(Pane.message, kCannotPreview);
}

TEST_F(PreviewTest, TemporaryCopiesGoOffEveryScannedDrive) {
    wchar_t module[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    std::wstring program = module;
    // Cuts at the last backslash: C:\x\test.exe becomes C:\x.
    program.erase(program.rfind(L'\\'));
    ASSERT_EQ(program[1], L':');
    wchar_t programDrive = program[0];
    struct Case {
        const char* name;
        std::vector<wchar_t> scanned;
        std::wstring destination;
        std::wstring folder;
    };
    // The order of choice is the Temp folder beside the program, then a folder in the root of the
    // destination's drive, then none, which is an empty text. A drive in the mask is passed over,
    // and a network path has no drive letter to use.
    const Case cases[] = {
        {"the program's folder", {L'P'}, L"", program + L"\\Temp"},
        {"the destination's root", {L'P', programDrive}, L"C:\\복구", L"C:\\Kelvora_Temp"},
        {"a scanned destination", {L'P', programDrive, L'C'}, L"C:\\복구", L""},
        {"a network destination", {L'P', programDrive}, L"\\\\server\\share\\복구", L""},
        {"no destination", {L'P', programDrive}, L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes out the bits of the previous case and of the scan in SetUp, so a case has just the
        // drives it lists.
        ScannedDriveMask = 0;
        for (wchar_t letter : c.scanned)
            ScannedDriveMask.fetch_or(1u << (letter - L'A'));
        SetWindowTextW(app.destEdit, c.destination.c_str());
        EXPECT_EQ(app.PreviewTempFolder(), c.folder);
    }
}

TEST_F(PreviewTest, FastRowChangesEndWithTheLastRow) {
    // Pictures, texts and the erased photo are mixed, so a late result of one kind would show up
    // in a pane that should hold another.
    const wchar_t* burst[] = {L"큰 사진.jpg",     L"긴 글.txt",   L"작은 그림.png", L"완성형.txt",
                              L"지워진 사진.jpg", L"큰 사진.jpg", L"유니코드.txt"};
    // Through the list: each selection restarts the row timer.
    for (const wchar_t* name : burst) {
        ASSERT_TRUE(Select(name));
        testui::Pump(10);
    }
    ASSERT_TRUE(WaitForPreview(L"유니코드.txt"));
    EXPECT_TRUE(WindowText(Pane.textBox) == ExpectedText(L"유니코드.txt"));

    // Straight to the pane: every start overtakes a load still running, whose result is dropped.
    for (const wchar_t* name : burst)
        app.PreviewRow(RowOf(name));
    app.PreviewRow(RowOf(L"작은 그림.png"));
    ASSERT_TRUE(WaitForPreview(L"작은 그림.png"));
    testui::Pump(500); // the overtaken loads arrive and must change nothing
    EXPECT_EQ(Pane.title, L"작은 그림.png");
    ASSERT_TRUE(Pane.image);
    // The overtaken photo is 4,000 pixels wide, so 16 proves that this is the last picture asked
    // for.
    EXPECT_EQ(Pane.image->GetWidth(), 16u);
    // A late text load would have brought the text box back.
    EXPECT_FALSE(IsWindowVisible(Pane.textBox));
    EXPECT_TRUE(Pane.message.empty());
}

TEST_F(PreviewTest, TheRightTabsSwitchBetweenTreeAndPreview) {
    ASSERT_TRUE(Preview(L"큰 사진.jpg"));
    app.SwitchRightTab(0);
    EXPECT_FALSE(IsWindowVisible(app.previewPane));
    // 9 is neither tab's number, so the 0 below must have come from the stored setting.
    DWORD stored = 9;
    EXPECT_TRUE(ReadSettingDword(L"RightTab", false, stored));
    EXPECT_EQ(stored, 0u);

    // Back on the preview tab, the shown row is previewed at once.
    Pane.title.clear();
    app.SwitchRightTab(1);
    EXPECT_TRUE(IsWindowVisible(app.previewPane));
    // The title was emptied before the switch, so this wait cannot succeed on what the pane showed
    // earlier.
    ASSERT_TRUE(WaitForPreview(L"큰 사진.jpg"));
    EXPECT_TRUE(Pane.image);

    // The tab already shown changes nothing and writes nothing.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kSettingsKey, L"RightTab");
    // The stored value was deleted just before, so a write by this call would make the read below
    // succeed.
    app.SwitchRightTab(1);
    EXPECT_FALSE(ReadSettingDword(L"RightTab", false, stored));
    EXPECT_TRUE(Pane.image);

    // Without a shown row the pane goes back to its placeholder.
    app.shownRow = -1;
    // Goes by way of tab 0, because choosing the tab already shown does nothing.
    app.SwitchRightTab(0);
    app.SwitchRightTab(1);
    EXPECT_FALSE(Pane.titleShown);
    EXPECT_FALSE(Pane.image);
    EXPECT_TRUE(Pane.message.empty());
    testui::SaveScreenshot(app.hwnd, "preview_placeholder");
}

// What cannot be shown is refused before any thread starts; the largest size a kind takes loads.
TEST_F(PreviewTest, StartRefusesWhatItCannotShowBeforeAnyLoad) {
    // With a handler registered, the PDF is refused for its size and not for want of a handler.
    RegisterBogusPdfHandler();
    std::wstring folder = app.PreviewTempFolder();
    // Takes away an empty folder from earlier, so its absence at the end tells about this test's
    // calls.
    RemoveDirectoryW(folder.c_str());
    // 64 << 20 is 67,108,864 bytes and 300 << 20 is 314,572,800. The limit itself is still
    // accepted and one byte more is refused.
    const uint64_t imageCap = 64ull << 20, handlerCap = 300ull << 20;
    struct Case {
        const wchar_t* name;
        uint64_t size;
        bool isFolder;
        std::wstring message; // empty: a load starts
    };
    const Case cases[] = {
        {L"사진", 0, true, L"폴더는 미리보기가 없습니다."},
        {L"빈.txt", 0, false, L"빈 파일입니다. (0 바이트)"},
        {L"큰.JPG", imageCap + 1, false, L"미리보기가 지원되지 않는 파일입니다."},
        {L"큰.jpg", imageCap, false, L""},
        {L"큰.pdf", handlerCap + 1, false, L"미리보기가 지원되지 않는 파일입니다."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        uint64_t generation = Pane.generation;
        preview::Start(app.previewPane, 0, c.name, c.size, c.isFolder, folder, L"", app.scan);
        // A refusal also moves the generation on, so a load still running for the item before it
        // cannot overwrite the message.
        EXPECT_EQ(Pane.generation, generation + 1);
        EXPECT_EQ(Pane.title, c.name);
        EXPECT_EQ(Pane.loading, c.message.empty());
        EXPECT_EQ(Pane.message, c.message);
        EXPECT_EQ(Pane.subtitle, c.isFolder ? L"폴더" : FormatByteSize(c.size));
    }
    EXPECT_FALSE(Exists(folder)) << "no copy's folder for a refused PDF";
    // One case did start a load, which the case after it overtook; this gives it time to end while
    // the window is still there.
    testui::Pump(200);
}

// Reserves the free address space in pieces of at least min bytes; what is left are holes smaller
// than that, enough for small allocations and a thread's stack.
class AddressSpaceHog {
public:
    // Takes blocks of one size until that fails, then halves it: from 1 GiB over 512 MiB and so on
    // down to min. The blocks are reserved but not committed, so they use up addresses and not
    // memory.
    explicit AddressSpaceHog(size_t min) {
        for (size_t size = size_t(1) << 30; size >= min; size /= 2)
            while (void* block = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS))
                blocks.push_back(block);
    }
    // A copy would release the same blocks a second time.
    AddressSpaceHog(const AddressSpaceHog&) = delete;
    AddressSpaceHog& operator=(const AddressSpaceHog&) = delete;
    // MEM_RELEASE frees a whole reservation and demands a size of 0 and the address that
    // VirtualAlloc returned.
    ~AddressSpaceHog() {
        for (void* block : blocks)
            VirtualFree(block, 0, MEM_RELEASE);
    }

private:
    std::vector<void*> blocks;
};

// In a 32-bit process the picture's buffer may not be had: the worker must still post a failed
// load instead of ending the program.
TEST_F(PreviewTest, AWorkerWithoutMemoryForItsBufferPostsAFailedLoad) {
    // The big photo's entry claiming 60 MiB: with the memory, its first bytes decode as the photo.
    int row = RowOf(L"큰 사진.jpg");
    ASSERT_GE(row, 0);
    // A scan state of its own with one entry, so the claimed size does not alter app.scan and the
    // entry's index is 0.
    auto state = std::make_shared<Ntfs::ScanState>();
    state->sourcePath = L"P:\\";
    state->entries.push_back(app.scan->entries[app.rows[row].entryIndex]);
    // Below the 64 MiB limit for pictures, so Start accepts it, yet larger than the holes of under
    // 16 MiB that the hog leaves.
    const uint64_t claimed = 60ull << 20;
    state->entries[0].size = claimed;
    {
        AddressSpaceHog hog(16u << 20);
        preview::Start(app.previewPane, 0, L"큰 사진.jpg", claimed, false, L"", L"", state);
        EXPECT_TRUE(Pane.loading) << "the worker started";
        DWORD start = GetTickCount();
        // Waits inside the hog's scope: were the addresses given back earlier, a slow worker could
        // still get its buffer.
        while (Pane.loading && GetTickCount() - start < 10000)
            testui::Pump(20);
    }
    EXPECT_FALSE(Pane.loading);
    EXPECT_FALSE(Pane.image);
    EXPECT_EQ(Pane.message, kCannotPreview);

    // The same call again without the hog, which shows that the missing memory alone made the
    // first one fail.
    preview::Start(app.previewPane, 0, L"큰 사진.jpg", claimed, false, L"", L"", state);
    ASSERT_TRUE(WaitForPreview(L"큰 사진.jpg"));
    EXPECT_TRUE(Pane.image) << "the same load with its memory shows the photo";
}

TEST(PreviewText, DecodesByMarkGuessAndFallback) {
    struct Case {
        const char* name;
        std::string bytes;
        bool truncated;
        std::wstring text;
    };
    // Texts holding zero bytes are built with an explicit length, since a plain literal would end
    // at the first zero. Zeros at the odd places of 20 bytes make the text UTF-16LE; the same
    // pattern in 8 bytes does not, and each zero is shown as a space. The big-endian text has 7
    // bytes, and the odd last one is dropped. 한 is ED 95 9C in UTF-8, so a sample cut after ED 95
    // loses both bytes. LF, CR and CR LF each become one CR LF.
    const Case cases[] = {
        {"UTF-8 mark", "\xEF\xBB\xBF\xED\x95\x9C a", false, L"한 a"},
        {"UTF-16LE mark", std::string("\xFF\xFE\x5C\xD5\x41\x00", 6), false, L"한A"},
        {"UTF-16BE mark", std::string("\xFE\xFF\xD5\x5C\x00\x41\x00", 7), false, L"한A"},
        {"UTF-16LE guessed", std::string("a\0b\0c\0d\0e\0f\0g\0h\0i\0j\0", 20), false, L"abcdefghij"},
        {"under 20 bytes no even zero is allowed", std::string("a\0b\0c\0d\0", 8), false, L"a b c d "},
        {"too short to guess", std::string("a\0b\0c\0", 6), false, L"a b c "},
        {"zeros at even places", std::string("\0a\0b\0c\0d", 8), false, L" a b c d"},
        {"cut after a lead byte", "ab\xED", true, L"ab"},
        {"cut inside a character", "ab\xED\x95", true, L"ab"},
        {"a whole sample keeps its end", "ab\xED\x95\x9C", false, L"ab한"},
        {"not UTF-8: CP949", "\xC7\xD1\xB1\xDB", false, L"한글"},
        {"CP949 cut after a lead byte", "\xC7\xD1\xB1", true, L"한"},
        {"only a cut character", "\xED\x95", true, L""},
        {"line ends", "a\nb\r\nc\rd\n\r", false, L"a\r\nb\r\nc\r\nd\r\n\r\n"},
        {"empty", "", false, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring text = preview::DecodeText(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                                c.bytes.size(), c.truncated);
        EXPECT_TRUE(text == c.text) << testing::PrintToString(text);
    }
}

TEST(PreviewText, ExtensionsAndKinds) {
    struct Case {
        const wchar_t* name;
        const wchar_t* ext;
        bool image;
        bool text;
    };
    // The extension runs from the last dot and is put in lower case, so a.b.Tiff gives .tiff. A
    // name whose one dot comes first has none, and a dot at the end gives just the dot.
    const Case cases[] = {
        {L"사진.JPG", L".jpg", true, false},  {L"메모.TXT", L".txt", false, true},
        {L".bashrc", L"", false, false},      {L"이름없음", L"", false, false},
        {L"a.b.Tiff", L".tiff", true, false}, {L"보고서.pdf", L".pdf", false, false},
        {L"끝점.", L".", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        std::wstring ext = preview::ExtensionOf(c.name);
        EXPECT_EQ(ext, c.ext);
        EXPECT_EQ(preview::IsImageExt(ext), c.image);
        EXPECT_EQ(preview::IsTextExt(ext), c.text);
    }
    // 64 MiB, the same limit that StartRefusesWhatItCannotShowBeforeAnyLoad tries from both sides.
    EXPECT_EQ(preview::CapOf(preview::JobKind::Image), 67108864u);
    EXPECT_EQ(preview::CapOf(9), 1048576u);
}

} // namespace

namespace {

// A ready copy (a live recycle-bin item's file, a restore-point copy) is read instead of the clusters.
TEST(PreviewLoad, ReadyCopiesAreReadAsTheyAre) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    std::wstring folder = std::wstring(temp) + L"kv_preview_copies";
    // Fails without harm when the folder is left from an earlier run; CREATE_ALWAYS below then
    // replaces the old files.
    CreateDirectoryW(folder.c_str(), nullptr);
    auto write = [&](const std::wstring& name, const std::string& bytes) {
        HANDLE file = CreateFileW((folder + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  0, nullptr);
        DWORD written = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
    };
    // 3 MiB of zeros with a mark at the start of each 4,096-byte block: 1 in the first, 2 in the
    // second. The marks keep it from counting as erased and would reveal blocks delivered out of
    // place.
    std::string photo(3 << 20, '\0');
    for (size_t i = 0; i < photo.size(); i += 4096)
        photo[i] = static_cast<char>(i / 4096 + 1);
    write(L"$Rphoto.jpg", photo);
    write(L"$Rzeros.jpg", std::string(10000, '\0'));
    struct Case {
        const wchar_t* file;
        uint64_t size;
        uint64_t cap;
        bool restorePoint;
        int32_t result;
        size_t delivered;
    };
    // The second case has a cap of 1 MiB on a 3 MiB file: just the first 1,048,576 bytes are
    // delivered and the load still counts as complete. The file of zeros is delivered in full and
    // reported as erased, and the missing file delivers nothing.
    const Case cases[] = {
        {L"$Rphoto.jpg", photo.size(), 64ull << 20, false, preview::LoadResult::Complete, photo.size()},
        {L"$Rphoto.jpg", photo.size(), 1ull << 20, true, preview::LoadResult::Complete, 1u << 20},
        {L"$Rzeros.jpg", 10000, 64ull << 20, false, preview::LoadResult::Erased, 10000},
        {L"$Rmissing.jpg", 10000, 64ull << 20, false, preview::LoadResult::Failed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.file)));
        Ntfs::ScanState state;
        Ntfs::Entry entry;
        entry.size = c.size;
        entry.copyPath = folder + L"\\" + c.file;
        // Exactly one of the two flags is set, so both kinds of ready copy are tried.
        entry.liveRecycleItem = !c.restorePoint;
        entry.restorePointCopy = c.restorePoint;
        state.entries.push_back(entry);
        std::string delivered;
        // Collects the pieces in the order they come; returning true asks for more.
        Ntfs::EntrySink keep = [&delivered](const uint8_t* data, uint32_t length) {
            delivered.append(reinterpret_cast<const char*>(data), length);
            return true;
        };
        std::wstring message;
        EXPECT_EQ(preview::LoadContent(0, keep, state, c.cap, message, Ntfs::StopToken()), c.result);
        EXPECT_EQ(delivered.size(), c.delivered);
        // For a complete load the bytes must be the beginning of the photo; for the other results
        // the second half makes this true.
        EXPECT_TRUE(delivered == photo.substr(0, delivered.size()) ||
                    c.result != preview::LoadResult::Complete);
        if (c.result == preview::LoadResult::Failed) {
            // 2 is the Windows error for a file that was not found.
            EXPECT_EQ(message, L"휴지통 파일을 열 수 없습니다 (오류 2)");
        }
        // The state holds one entry, so 1 is the first index past the end.
        EXPECT_EQ(preview::LoadContent(1, keep, state, c.cap, message, Ntfs::StopToken()),
                  preview::LoadResult::Failed)
            << "an index past the entries";
    }
    DeleteFileW((folder + L"\\$Rphoto.jpg").c_str());
    DeleteFileW((folder + L"\\$Rzeros.jpg").c_str());
    // Removes only an empty folder, so both files have to go first.
    RemoveDirectoryW(folder.c_str());
}

} // namespace
