// The destination of a recovery on the real main window: the candidate drives (never the drive
// being recovered from), the check of the destination box for every spelling of a drive, the box
// filled from the remembered folders, the drive menu, and the picker's refusal. The prefix holds
// C:, the test drives Q: and R: (NTFS fixtures behind them) and the source tree Y:.
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "storage/text_utils.h"
#include "tests/ui/main_window_fixture.h"
#include "tests/ui/screenshot.h"
#include "tests/ui/widget_host.h"
#include "ui/app/app.h"
#include "ui/app/scanned_drive_mask.h"
#include "ui/folders/destination.h"
#include "ui/folders/settings.h"
#include "ui/widgets/button.h"

namespace {

constexpr uint32_t kQ = 1u << ('Q' - 'A');
constexpr uint32_t kC = 1u << ('C' - 'A');

const std::wstring kOnScannedQ =
    L"복구 위치는 스캔하는 드라이브(Q:)가 아닌 다른 드라이브여야 합니다. 같은 드라이브에 "
    L"저장하면 아직 복구하지 않은 데이터를 덮어쓸 수 있습니다.";
const std::wstring kNoLetter = L"드라이브 문자로 시작하는 경로를 입력하세요. (예: E:\\Kelvora 복구)";

DriveInfo DriveCard(const std::wstring& root) {
    DriveInfo card;
    card.path = root;
    card.name = L"드라이브 (" + root.substr(0, 2) + L")";
    return card;
}

DriveInfo DiskCard(std::vector<std::wstring> volumes) {
    DriveInfo card;
    card.path = L"\\\\.\\PhysicalDrive0";
    card.name = L"디스크 0";
    card.wholeDisk = true;
    card.volumes = std::move(volumes);
    return card;
}

bool Offered(const std::wstring& root) {
    return std::find(app.destDrives.begin(), app.destDrives.end(), root) != app.destDrives.end();
}

std::wstring BoxText() {
    wchar_t text[520] = {};
    GetWindowTextW(app.destEdit, text, 520);
    return text;
}

// Typed by the user: the box's change notification runs the check.
void Type(const std::wstring& text) {
    SetWindowTextW(app.destEdit, text.c_str());
}

std::wstring DriveButtonText() {
    const widgets::ButtonData* data = widgets::ButtonDataOf(app.destDriveButton);
    return data ? data->text : std::wstring();
}

std::wstring StoredString(const wchar_t* name) {
    return ReadSettingString(name);
}

class DestinationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testui::InitCommonControlsForTests(); }

    void SetUp() override {
        testui::ResetProgramState();
        ASSERT_TRUE(testui::OpenMainWindow());
    }

    void TearDown() override {
        testui::WaitForJob();
        testui::CloseMainWindow();
        ScannedDriveMask = 0; // only for the test: the program never clears it
    }

    // Makes the test drive Q: the scanned source of this tab, as a started scan leaves it.
    static void RecoverFromQ() {
        ScannedDriveMask |= kQ;
        app.hasResults = true;
        app.source = DriveCard(L"Q:\\");
        app.RefreshDestinations();
    }

    static void SelectCard(const std::wstring& path) {
        auto card = std::find_if(app.cards.begin(), app.cards.end(),
                                 [&](const DriveInfo& c) { return c.path == path; });
        ASSERT_NE(card, app.cards.end()) << "no card for the drive";
        SendMessageW(app.cardList, LB_SETCURSEL, card - app.cards.begin(), 0);
        app.OnCardListCommand(LBN_SELCHANGE);
    }
};

TEST_F(DestinationTest, CandidatesLeaveOutTheSourceAndEveryScannedDrive) {
    // The card list's first fill already offered the drives: nothing is selected or scanned.
    EXPECT_TRUE(Offered(L"C:\\"));
    EXPECT_TRUE(Offered(L"Q:\\"));
    EXPECT_EQ(BoxText(), L"C:\\Kelvora 복구") << "the first candidate's default fills the empty box";

    // A selected card is the source while no scan was started in the tab.
    SelectCard(L"Q:\\");
    EXPECT_FALSE(Offered(L"Q:\\"));
    EXPECT_TRUE(Offered(L"C:\\"));

    // Drives scanned earlier stay out even when another card is the source.
    ScannedDriveMask |= kQ;
    SelectCard(L"C:\\");
    EXPECT_FALSE(Offered(L"C:\\"));
    EXPECT_FALSE(Offered(L"Q:\\"));
    EXPECT_TRUE(Offered(L"R:\\"));
    EXPECT_TRUE(Offered(L"Y:\\"));
    EXPECT_EQ(BoxText(), L"R:\\Kelvora 복구") << "C: became forbidden";

    // A whole disk leaves out each of its volumes.
    ScannedDriveMask = 0;
    app.hasResults = true;
    app.source = DiskCard({L"C:", L"Y:"});
    app.RefreshDestinations();
    EXPECT_FALSE(Offered(L"C:\\"));
    EXPECT_FALSE(Offered(L"Y:\\"));
    EXPECT_TRUE(Offered(L"Q:\\"));
    Type(L"y:\\x");
    EXPECT_FALSE(app.destOk);
    EXPECT_NE(app.destStatus.find(L"스캔하는 드라이브(Y:)"), std::wstring::npos) << app.destStatus;
}

// Every spelling of the scanned drive Q: is refused; network paths pass without figures; device
// paths that name no drive letter are refused.
TEST_F(DestinationTest, StatusForEachDestinationText) {
    RecoverFromQ();
    struct Case {
        const wchar_t* text;
        bool ok;
        std::wstring status; // empty: "여유 공간 " and the size of C:
        const wchar_t* caption;
    } cases[] = {
        {L"Q:\\x", false, kOnScannedQ, L"Q 드라이브 ▼"},
        {L"q:", false, kOnScannedQ, L"Q 드라이브 ▼"},
        {L"\\\\?\\Q:\\x", false, kOnScannedQ, L"Q 드라이브 ▼"},
        {L"\\\\.\\Q:\\x", false, kOnScannedQ, L"Q 드라이브 ▼"},
        {L"\\\\?\\q:", false, kOnScannedQ, L"Q 드라이브 ▼"},
        {L"\\\\./Q:\\x", false, kOnScannedQ, L"Q 드라이브 ▼"},
        {L"//?/Q:/x", false, kOnScannedQ, L"Q 드라이브 ▼"},
        {L"\\\\?\\UNC\\server\\share", true, L"복구 위치: \\\\?\\UNC\\server\\share",
         L"다른 드라이브 선택 ▼"},
        {L"\\\\.\\unc\\server\\share", true, L"복구 위치: \\\\.\\unc\\server\\share",
         L"다른 드라이브 선택 ▼"},
        {L"\\\\server\\share\\out", true, L"복구 위치: \\\\server\\share\\out", L"다른 드라이브 선택 ▼"},
        {L"\\\\.\\PhysicalDrive0", false, kNoLetter, L"다른 드라이브 선택 ▼"},
        {L"\\\\?\\Volume{12345678-0000-0000-0000-000000000000}\\x", false, kNoLetter,
         L"다른 드라이브 선택 ▼"},
        {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\x", false, kNoLetter, L"다른 드라이브 선택 ▼"},
        {L"\\\\?\\UNC\\", false, kNoLetter, L"다른 드라이브 선택 ▼"},
        {L"  C:\\no such folder\\below  ", true, L"", L"C 드라이브 ▼"},
        {L"\\\\?\\C:\\out", true, L"", L"C 드라이브 ▼"},
        {L"c:", true, L"", L"C 드라이브 ▼"},
        {L"P:\\x", false, L"P: 드라이브가 없습니다.", L"P 드라이브 ▼"},
        {L"1:\\x", false, kNoLetter, L"1 드라이브 ▼"},
        {L"out\\folder", false, kNoLetter, L"다른 드라이브 선택 ▼"},
        {L"", false, L"복구한 파일을 저장할 위치를 지정하세요.", L"다른 드라이브 선택 ▼"},
        {L"   ", false, L"복구한 파일을 저장할 위치를 지정하세요.", L"다른 드라이브 선택 ▼"},
    };
    ULARGE_INTEGER free = {}, total = {};
    ASSERT_TRUE(GetDiskFreeSpaceExW(L"C:\\", &free, &total, nullptr));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << std::wstring(c.text).c_str() << '"');
        Type(c.text);
        EXPECT_EQ(app.destOk, c.ok);
        EXPECT_EQ(app.CheckDestination(), c.ok) << "the recovery's own check agrees";
        EXPECT_EQ(DriveButtonText(), c.caption);
        if (!c.status.empty()) {
            EXPECT_EQ(app.destStatus, c.status);
            EXPECT_EQ(app.destTotal, 0u);
            EXPECT_EQ(app.destFree, 0u);
            continue;
        }
        EXPECT_EQ(app.destTotal, total.QuadPart);
        EXPECT_GT(app.destFree, 0u);
        EXPECT_LE(app.destFree, app.destTotal);
        EXPECT_EQ(app.destStatus, L"여유 공간 " + FormatByteSize(app.destFree));
    }
}

// With every drive scanned there is nowhere to write: the box keeps its text, whatever it is.
TEST_F(DestinationTest, NoCandidateKeepsTheTextAndRefusesIt) {
    Type(L"\\\\server\\share");
    ScannedDriveMask = 0x03FFFFFF;
    app.RefreshDestinations();
    EXPECT_TRUE(app.destDrives.empty());
    EXPECT_EQ(BoxText(), L"\\\\server\\share");
    EXPECT_FALSE(app.destOk);
    EXPECT_EQ(app.destStatus, L"복구 위치로 쓸 다른 드라이브가 없습니다. USB 메모리나 외장 디스크를 연결한 "
                              L"뒤 새로 고침을 누르세요.");
}

// An empty box takes the last destination when its drive is offered, else the first candidate's
// folder; a forbidden text never takes the last destination; an allowed text stays.
TEST_F(DestinationTest, RefreshFillsAnEmptyOrForbiddenBox) {
    struct Case {
        const wchar_t* text;
        const wchar_t* last;
        const wchar_t* expected;
    } cases[] = {
        {L"", L"C:\\Saved", L"C:\\Saved"},
        {L"", L"Q:\\Saved", L"C:\\Kelvora 복구"},
        {L"", L"C:", L"C:\\Kelvora 복구"},
        {L"\\\\?\\Q:\\x", L"C:\\Saved", L"C:\\Kelvora 복구"},
        {L"q:\\x", L"C:\\Saved", L"C:\\Kelvora 복구"},
        {L"C:\\mine", L"C:\\Saved", L"C:\\mine"},
        {L"\\\\server\\share", L"C:\\Saved", L"\\\\server\\share"},
    };
    ScannedDriveMask |= kQ;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << std::wstring(c.text).c_str() << '"');
        WriteSetting(L"DestLast", REG_SZ, c.last, static_cast<DWORD>((wcslen(c.last) + 1) * sizeof(wchar_t)));
        Type(c.text);
        app.RefreshDestinations();
        EXPECT_EQ(BoxText(), c.expected);
        EXPECT_TRUE(app.destOk) << "the check ran on the new text";
    }
}

TEST_F(DestinationTest, ScanStartReplacesADestinationOnTheScannedDrive) {
    Type(L"Q:\\out");
    ASSERT_TRUE(app.destOk) << "Q: is an ordinary drive before its scan";
    app.StartScan(DriveCard(L"Q:\\"));
    EXPECT_FALSE(Offered(L"Q:\\"));
    EXPECT_EQ(BoxText(), L"C:\\Kelvora 복구");
    EXPECT_TRUE(app.destOk);
}

TEST_F(DestinationTest, RememberedFoldersPerDrive) {
    RememberDestination(L"C:\\Recovered");
    EXPECT_EQ(StoredString(L"Dest_C"), L"C:\\Recovered");
    EXPECT_EQ(StoredString(L"DestLast"), L"C:\\Recovered");
    RememberDestination(L"y:\\other");
    EXPECT_EQ(StoredString(L"Dest_Y"), L"y:\\other");
    EXPECT_EQ(StoredString(L"DestLast"), L"y:\\other");
    EXPECT_EQ(StoredString(L"Dest_C"), L"C:\\Recovered");
    for (const wchar_t* ignored : {L"C:", L"\\\\server\\share\\x", L"1:\\x", L"", L"relative"})
        RememberDestination(ignored);
    EXPECT_EQ(StoredString(L"DestLast"), L"y:\\other");
    EXPECT_EQ(StoredString(L"Dest_1"), L"");
    // The remembered folder of a drive is its default in the box and in the menu.
    EXPECT_EQ(DefaultDestination(L"C:\\"), L"C:\\Recovered");
}

// The picker refuses a folder on the source card's drive or on a scanned drive in any spelling;
// it leaves a whole disk's volumes to the status line.
TEST_F(DestinationTest, PickedFolderOnAScannedDriveIsRefused) {
    ScannedDriveMask |= kC;
    DriveInfo q = DriveCard(L"Q:\\");
    DriveInfo disk = DiskCard({L"Y:"});
    const std::wstring tail =
        L" 드라이브는 스캔한 드라이브라, 여기에 저장하면 아직 복구하지 않은 데이터를 덮어쓸 수 있습니다.";
    const std::wstring head = L"스캔한 드라이브 이외 드라이브의 폴더를 지정해야 합니다.\n\n";
    struct Case {
        const DriveInfo* source;
        const wchar_t* folder;
        std::wstring warning;
    } cases[] = {
        {&q, L"Q:\\out", head + L"Q:" + tail},
        {&q, L"\\\\?\\q:\\out", head + L"q:" + tail},
        {&q, L"C:\\out", head + L"C:" + tail},
        {nullptr, L"\\\\.\\C:\\x", head + L"C:" + tail},
        {&q, L"Y:\\out", L""},
        {&disk, L"Y:\\out", L""},
        {nullptr, L"\\\\server\\share\\x", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Destination::PickedFolderWarning(c.source, c.folder), c.warning)
            << std::wstring(c.folder).c_str();
}

// Chooses the third item of the drive menu once it is open (the menu runs its own message loop).
void CALLBACK ChooseThirdItem(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND menu = FindWindowW(L"#32768", nullptr);
    if (!menu || !IsWindowVisible(menu))
        return;
    KillTimer(nullptr, timer);
    for (int i = 0; i < 3; ++i)
        PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
}

TEST_F(DestinationTest, DriveMenuPutsTheChosenDrivesFolderInTheBox) {
    ASSERT_GE(app.destDrives.size(), 3u) << "C:, Q:, R: and Y: are offered";
    std::wstring third = app.destDrives[2];
    std::wstring remembered = third.substr(0, 2) + L"\\Saved here";
    WriteSetting(DestValueName(third[0]).c_str(), REG_SZ, remembered.c_str(),
                 static_cast<DWORD>((remembered.size() + 1) * sizeof(wchar_t)));
    SetTimer(nullptr, 0, 50, ChooseThirdItem);
    app.ShowDestinationMenu();
    EXPECT_EQ(BoxText(), remembered);
    EXPECT_TRUE(app.destOk) << "the change notification checked the new text";
    EXPECT_EQ(DriveButtonText(), std::wstring(1, third[0]) + L" 드라이브 ▼");
    EXPECT_EQ(StoredString(L"DestLast"), L"") << "a menu choice is not remembered yet";
}

} // namespace
