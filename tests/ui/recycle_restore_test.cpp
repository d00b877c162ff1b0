// The recycle-bin view of the real main window and its restore command. The test drive Q: holds
// the bin make_recycle.sh wrote; the restore tests add a user's bin of their own with records
// written here (the former paths they need, hostile ones among them) and take it away again.
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "storage/output_names.h"
#include "storage/text_utils.h"
#include "tests/ui/main_window_fixture.h"
#include "tests/ui/screenshot.h"
#include "ui/app/app.h"
#include "ui/app/scanned_drive_mask.h"
#include "ui/results/recycle_restore.h"

namespace {

const std::wstring kUserBin = L"Q:\\$Recycle.Bin\\S-1-5-21-3623811015-3361044348-30300820-1001";
const std::wstring kTestBin = L"Q:\\$Recycle.Bin\\S-1-5-21-3623811015-3361044348-30300820-1009";
const std::wstring kTarget = L"Q:\\복원 시험";

uint64_t FileTimeOf(int64_t unixSeconds) {
    return static_cast<uint64_t>(unixSeconds + 11644473600LL) * 10000000ull;
}

TEST(RecycleRestoreTarget, OnlyPlainPathsOnTheBinsOwnDriveAreTaken) {
    const std::wstring copy = L"Q:\\$Recycle.Bin\\S-1-5-21-1\\$RABC.txt";
    struct Case {
        std::wstring folder, name;
        std::wstring target; // empty: refused
        DWORD error;
    } cases[] = {
        {L"Q:\\사진", L"바다.jpg", L"Q:\\사진\\바다.jpg", ERROR_SUCCESS},
        {L"Q:\\사진\\", L"바다.jpg", L"Q:\\사진\\바다.jpg", ERROR_SUCCESS},
        {L"Q:\\", L"루트.doc", L"Q:\\루트.doc", ERROR_SUCCESS},
        {L"q:\\a b\\c.d", L"...x", L"q:\\a b\\c.d\\...x", ERROR_SUCCESS},
        {L"C:\\Windows\\System32", L"심은.dll", L"", ERROR_NOT_SAME_DEVICE},
        {L"Q:\\a\\..\\..\\b", L"x.txt", L"", ERROR_INVALID_NAME},
        {L"Q:\\a\\.\\b", L"x.txt", L"", ERROR_INVALID_NAME},
        {L"Q:\\a", L"..", L"", ERROR_INVALID_NAME},
        {L"Q:\\a\\...", L"x.txt", L"", ERROR_INVALID_NAME},
        {L"Q:\\a\\b.", L"x.txt", L"", ERROR_INVALID_NAME},
        {L"Q:\\a\\b ", L"x.txt", L"", ERROR_INVALID_NAME},
        {L"Q:\\a\\\\b", L"x.txt", L"", ERROR_INVALID_NAME},
        {L"Q:\\a:b", L"x.txt", L"", ERROR_INVALID_NAME},
        {L"Q:\\a", L"x.txt:stream", L"", ERROR_INVALID_NAME},
        {L"Q:\\a/../..", L"x.txt", L"", ERROR_INVALID_NAME},
        {L"Q:\\a", L"b/../../x.txt", L"", ERROR_INVALID_NAME},
        {L"Q:/a", L"x.txt", L"", ERROR_INVALID_NAME},
        {L"Q:a", L"x.txt", L"", ERROR_INVALID_NAME},
        {L"Q:", L"x.txt", L"", ERROR_INVALID_NAME},
        {L"\\\\?\\Q:\\a", L"x.txt", L"", ERROR_INVALID_NAME},
        {L"\\\\.\\Q:\\a", L"x.txt", L"", ERROR_INVALID_NAME},
        {L"\\\\server\\share", L"x.txt", L"", ERROR_INVALID_NAME},
        {L"Q:\\a\\CON", L"x.txt", L"", ERROR_INVALID_NAME},
        {L"Q:\\a", L"nul.txt", L"", ERROR_INVALID_NAME},
        {L"Q:\\a", L"", L"", ERROR_INVALID_NAME},
        {L"Q:\\a\x0001", L"x.txt", L"", ERROR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        DWORD error = 12345;
        EXPECT_EQ(RecycleRestore::TargetPath(c.folder, c.name, copy, error), c.target)
            << testing::PrintToString(c.folder) << " " << testing::PrintToString(c.name);
        EXPECT_EQ(error, c.error) << testing::PrintToString(c.folder) << " "
                                  << testing::PrintToString(c.name);
    }
    DWORD error = 0;
    EXPECT_EQ(RecycleRestore::TargetPath(L"Q:\\a", L"x", L"\\\\?\\Q:\\$RX", error), L"")
        << "a copy path without its drive letter in front names no drive";
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_SAME_DEVICE));
}

TEST(RecycleRestoreNames, NumbersGoBeforeAFilesExtensionElseAtTheEnd) {
    struct Case {
        std::wstring name;
        bool folder;
        int n;
        std::wstring numbered;
    } cases[] = {
        {L"사진.jpg", false, 3, L"사진 (3).jpg"}, {L"a.b.c", false, 2, L"a.b (2).c"},
        {L"보관.v2", true, 2, L"보관.v2 (2)"},    {L".bashrc", false, 2, L".bashrc (2)"},
        {L"README", false, 999, L"README (999)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecycleRestore::NumberedName(c.name, c.folder, c.n), c.numbered);
    EXPECT_EQ(RecycleRestore::InfoFilePath(L"Q:\\$Recycle.Bin\\S-1\\$RAB.jpg"),
              L"Q:\\$Recycle.Bin\\S-1\\$IAB.jpg");
    EXPECT_EQ(RecycleRestore::InfoFilePath(L"Q:\\$Recycle.Bin\\S-1\\x$R.jpg"), L"");
    EXPECT_EQ(RecycleRestore::InfoFilePath(L"$RAB.jpg"), L"");
}

TEST(RecycleRestoreTexts, SummaryAndMenuCaptionCarryGroupedCounts) {
    EXPECT_EQ(RecycleRestore::Summary(3, 3, 0, L""), L"3개를 원래 있던 폴더로 되돌렸습니다.");
    EXPECT_EQ(RecycleRestore::Summary(2000, 1500, 1200, L"a.txt: 실패 (오류 5)"),
              L"1,500개를 원래 있던 폴더로 되돌렸습니다. (같은 이름이 있어 1,200개는 이름 뒤에 번호를 붙임) "
              L"500개는 옮기지 못했습니다. a.txt: 실패 (오류 5)");
    EXPECT_EQ(RecycleRestore::MenuCaption(1234), L"원래 있던 폴더로 복구 (1,234개)");
}

// The system's words for an error as the summary quotes them.
std::wstring SystemWords(DWORD error) {
    wchar_t buffer[512] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, buffer, 512,
                   nullptr);
    return TrimSpaces(buffer);
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool WriteBytes(const std::wstring& path, const std::vector<uint8_t>& bytes) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

std::vector<uint8_t> ReadBytes(const std::wstring& path) {
    std::vector<uint8_t> bytes;
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    bytes.resize(GetFileSize(file, nullptr));
    DWORD read = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);
    bytes.resize(read);
    return bytes;
}

// A version 2 $I record as Windows writes it.
std::vector<uint8_t> Record(const std::wstring& formerPath, uint64_t size, uint64_t deleted) {
    std::vector<uint8_t> bytes(28 + 2 * (formerPath.size() + 1));
    uint64_t version = 2;
    uint32_t units = static_cast<uint32_t>(formerPath.size() + 1);
    std::memcpy(bytes.data(), &version, 8);
    std::memcpy(bytes.data() + 8, &size, 8);
    std::memcpy(bytes.data() + 16, &deleted, 8);
    std::memcpy(bytes.data() + 24, &units, 4);
    std::memcpy(bytes.data() + 28, formerPath.data(), 2 * formerPath.size());
    return bytes;
}

void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring child = path + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(child);
            else
                DeleteFileW(child.c_str());
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
    DeleteFileW(path.c_str());
}

DriveInfo RecycleCard() {
    DriveInfo card;
    card.path = L"::RECYCLE";
    card.name = L"휴지통";
    card.detail1 = L"모든 드라이브의 휴지통";
    card.recycleBin = true;
    return card;
}

class RecycleViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testui::InitCommonControlsForTests(); }

    void SetUp() override {
        RemoveTree(kTestBin);
        RemoveTree(kTarget);
        testui::ResetProgramState();
        ASSERT_TRUE(testui::OpenMainWindow());
    }

    void TearDown() override {
        testui::WaitForJob();
        testui::CloseMainWindow();
        RemoveTree(kTestBin);
        RemoveTree(kTarget);
        ScannedDriveMask = 0; // only for the test: the program never clears it
    }

    static void ScanBins() {
        app.StartScan(RecycleCard());
        ASSERT_TRUE(testui::WaitForJob());
    }

    static std::wstring Cell(int item, int column) {
        wchar_t buffer[600] = {};
        ListView_GetItemText(app.resultList, item, column, buffer, 599);
        return buffer;
    }

    // The visible index of the row named name, or -1.
    static int ItemNamed(const std::wstring& name) {
        for (size_t i = 0; i < app.visibleRows.size(); ++i)
            if (app.rows[app.visibleRows[i]].name == name)
                return static_cast<int>(i);
        return -1;
    }

    // Selects exactly the rows whose entry's copy path is one of the given ones.
    static size_t SelectCopies(const std::vector<std::wstring>& copyPaths) {
        ListView_SetItemState(app.resultList, -1, 0, LVIS_SELECTED);
        size_t selected = 0;
        for (size_t i = 0; i < app.visibleRows.size(); ++i) {
            const Ntfs::Entry& entry = app.scan->entries[app.rows[app.visibleRows[i]].entryIndex];
            for (const std::wstring& path : copyPaths)
                if (entry.copyPath == path) {
                    ListView_SetItemState(app.resultList, static_cast<int>(i), LVIS_SELECTED, LVIS_SELECTED);
                    ++selected;
                }
        }
        return selected;
    }
};

TEST_F(RecycleViewTest, ListsTheBinAndKeepsRecoveriesOffItsDrive) {
    ScanBins();
    EXPECT_EQ(app.scan->message, L"");
    struct Expected {
        std::wstring name, folder;
        uint64_t size;
        bool folderItem;
        int64_t deleted;
    } expected[] = {
        {L"여름 바다.jpg", L"Q:\\사진", 5000, false, 1709616600},
        {L"메모.txt", L"Q:\\문서", 1234, false, 1709703000},
        {L"보고서.v2", L"Q:\\프로젝트", 2300, true, 1709789400},
        {L"루트 문서.doc", L"Q:\\", 777, false, 1709875800},
        {L"계약서.pdf", L"Q:\\다른 사용자", 4096, false, 1709962200},
    };
    for (const Expected& want : expected) {
        int item = ItemNamed(want.name);
        ASSERT_GE(item, 0) << testing::PrintToString(want.name);
        EXPECT_EQ(Cell(item, 4), want.folder);
        EXPECT_EQ(Cell(item, 1), want.folderItem ? L"" : FormatByteSize(want.size));
        EXPECT_EQ(Cell(item, 5), FormatFileTime(FileTimeOf(want.deleted)));
        EXPECT_EQ(Cell(item, 6), FormatFileTime(FileTimeOf(1700000000)));
        EXPECT_EQ(Cell(item, 8), L"(휴지통)");
    }
    for (const wchar_t* absent : {L"사라진.txt", L"길이 0.txt", L"짧은 기록.txt", L"판 3.txt", L"숨은.txt"})
        EXPECT_EQ(ItemNamed(absent), -1) << testing::PrintToString(std::wstring(absent));
    EXPECT_EQ(app.visibleRows.size(), std::size(expected));
    testui::SaveScreenshot(app.hwnd, "recycle_view");

    // The items are copied from Q:, so Q: is no destination now; other drives still are.
    EXPECT_TRUE(IsScannedDrive(L'Q'));
    EXPECT_FALSE(IsScannedDrive(L'C'));
    SetWindowTextW(app.destEdit, L"Q:\\복구");
    EXPECT_FALSE(app.CheckDestination());
    EXPECT_NE(app.destStatus.find(L"(Q:)"), std::wstring::npos) << testing::PrintToString(app.destStatus);
    SetWindowTextW(app.destEdit, L"C:\\Kelvora 복구");
    EXPECT_TRUE(app.CheckDestination()) << testing::PrintToString(app.destStatus);
    EXPECT_FALSE(app.CanContinueDeep());
}

// One item of the test's own bin: its $R name, the former path its record gives, whether it is a
// folder, and where a restore puts it (empty: refused, the item stays in the bin).
struct BinItem {
    std::wstring suffix;
    std::wstring formerPath;
    bool folder;
    std::wstring restoredAs;
};

const BinItem kPlaced[] = {
    {L"T01.jpg", kTarget + L"\\사진.jpg", false, kTarget + L"\\사진 (3).jpg"},
    {L"T02", kTarget + L"\\보관.v2", true, kTarget + L"\\보관.v2 (2)"},
    {L"T03", kTarget + L"\\.bashrc", false, kTarget + L"\\.bashrc (2)"},
    {L"T04.txt", kTarget + L"\\새 폴더\\깊은 곳\\새 파일.txt", false,
     kTarget + L"\\새 폴더\\깊은 곳\\새 파일.txt"},
};
const BinItem kOtherDrive = {L"T05.txt", L"C:\\복원 시험\\심은 파일.txt", false, L""};
const BinItem kHostile[] = {
    {L"T06.txt", kTarget + L"\\..\\..\\탈출.txt", false, L""},
    {L"T07.txt", kTarget + L"\\a:b\\콜론.txt", false, L""},
    {L"T08.txt", L"\\\\?\\" + kTarget + L"\\기기.txt", false, L""},
    {L"T09.txt", kTarget + L"\\CON\\장치.txt", false, L""},
    {L"T10.txt", kTarget + L"/../../슬래시.txt", false, L""},
    {L"T11.txt", kTarget + L"\\점.\\점.txt", false, L""},
};

std::wstring CopyPathOf(const BinItem& item) {
    return kTestBin + L"\\$R" + item.suffix;
}

std::wstring InfoPathOf(const BinItem& item) {
    return kTestBin + L"\\$I" + item.suffix;
}

std::vector<uint8_t> ContentOf(const BinItem& item) {
    std::vector<uint8_t> bytes(100 + item.suffix.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(item.suffix[i % item.suffix.size()] + i);
    return bytes;
}

void PutInBin(const BinItem& item) {
    std::vector<uint8_t> bytes = ContentOf(item);
    if (item.folder) {
        CreateDirectoryW(CopyPathOf(item).c_str(), nullptr);
        ASSERT_TRUE(WriteBytes(CopyPathOf(item) + L"\\안.txt", bytes));
    } else {
        ASSERT_TRUE(WriteBytes(CopyPathOf(item), bytes));
    }
    ASSERT_TRUE(WriteBytes(InfoPathOf(item), Record(item.formerPath, bytes.size(), FileTimeOf(1711000000))));
}

class RecycleRestoreTest : public RecycleViewTest {
protected:
    void SetUp() override {
        RecycleViewTest::SetUp();
        ASSERT_TRUE(CreateDirectoryW(kTestBin.c_str(), nullptr));
        for (const BinItem& item : kPlaced)
            PutInBin(item);
        PutInBin(kOtherDrive);
        for (const BinItem& item : kHostile)
            PutInBin(item);
        // Names already taken where the first three go back.
        ASSERT_TRUE(CreateDirectoryW(kTarget.c_str(), nullptr));
        ASSERT_TRUE(WriteBytes(kTarget + L"\\사진.jpg", {1}));
        ASSERT_TRUE(WriteBytes(kTarget + L"\\사진 (2).jpg", {2}));
        ASSERT_TRUE(CreateDirectoryW((kTarget + L"\\보관.v2").c_str(), nullptr));
        ASSERT_TRUE(WriteBytes(kTarget + L"\\.bashrc", {3}));
        ScanBins();
    }

    // Restores the rows of these items and waits for the rescan; returns the summary it carried.
    static std::wstring Restore(const std::vector<BinItem>& items) {
        std::vector<std::wstring> copies;
        for (const BinItem& item : items)
            copies.push_back(CopyPathOf(item));
        EXPECT_EQ(SelectCopies(copies), items.size());
        app.RestoreFromRecycleBin();
        std::wstring carried = app.carryText;
        EXPECT_EQ(app.job, App::Scan) << "the bins are scanned again";
        EXPECT_TRUE(testui::WaitForJob());
        EXPECT_EQ(app.carryText, L"") << "the rescan's summary showed the carried text";
        return carried;
    }

    static bool Listed(const BinItem& item) {
        for (const ResultRow& row : app.rows)
            if (app.scan->entries[row.entryIndex].copyPath == CopyPathOf(item))
                return true;
        return false;
    }
};

TEST_F(RecycleRestoreTest, ItemsGoBackUnderFreeNamesAndLeaveTheBin) {
    std::wstring summary = Restore({std::begin(kPlaced), std::end(kPlaced)});
    EXPECT_EQ(summary,
              L"4개를 원래 있던 폴더로 되돌렸습니다. (같은 이름이 있어 3개는 이름 뒤에 번호를 붙임)");
    for (const BinItem& item : kPlaced) {
        std::wstring file = item.folder ? item.restoredAs + L"\\안.txt" : item.restoredAs;
        EXPECT_EQ(ReadBytes(file), ContentOf(item)) << testing::PrintToString(item.restoredAs);
        EXPECT_FALSE(Exists(CopyPathOf(item))) << "moved, not copied";
        EXPECT_FALSE(Exists(InfoPathOf(item))) << "its record is removed";
        EXPECT_FALSE(Listed(item)) << "the rescanned view no longer lists it";
    }
    EXPECT_EQ(ReadBytes(kTarget + L"\\사진.jpg"), std::vector<uint8_t>{1})
        << "taken names are never replaced";
    EXPECT_EQ(ReadBytes(kTarget + L"\\사진 (2).jpg"), std::vector<uint8_t>{2});
    EXPECT_EQ(ReadBytes(kTarget + L"\\.bashrc"), std::vector<uint8_t>{3});
    EXPECT_TRUE(Listed(kOtherDrive));
    testui::SaveScreenshot(app.hwnd, "recycle_restored");
}

TEST_F(RecycleRestoreTest, FormerPathOnAnotherDriveFailsWithTheSystemsWords) {
    std::wstring summary = Restore({kOtherDrive});
    EXPECT_EQ(summary, L"0개를 원래 있던 폴더로 되돌렸습니다. 1개는 옮기지 못했습니다. 심은 파일.txt: " +
                           SystemWords(ERROR_NOT_SAME_DEVICE) + L" (오류 17)");
    EXPECT_FALSE(Exists(L"C:\\복원 시험")) << "nothing is made on the other drive";
    EXPECT_TRUE(Exists(CopyPathOf(kOtherDrive)));
    EXPECT_TRUE(Exists(InfoPathOf(kOtherDrive)));
    EXPECT_TRUE(Listed(kOtherDrive));
}

TEST_F(RecycleRestoreTest, UnsafeFormerPathsPlantNothingAnywhere) {
    std::wstring summary = Restore({std::begin(kHostile), std::end(kHostile)});
    const std::wstring lead = L"0개를 원래 있던 폴더로 되돌렸습니다. 6개는 옮기지 못했습니다. ";
    EXPECT_EQ(summary.substr(0, lead.size()), lead) << testing::PrintToString(summary);
    EXPECT_TRUE(summary.ends_with(L": " + SystemWords(ERROR_INVALID_NAME) + L" (오류 123)"))
        << testing::PrintToString(summary);
    for (const BinItem& item : kHostile) {
        EXPECT_TRUE(Exists(CopyPathOf(item))) << testing::PrintToString(item.formerPath);
        EXPECT_TRUE(Exists(InfoPathOf(item))) << testing::PrintToString(item.formerPath);
        EXPECT_TRUE(Listed(item)) << testing::PrintToString(item.formerPath);
    }
    for (const wchar_t* planted : {L"Q:\\탈출.txt", L"Q:\\슬래시.txt", L"Q:\\$Recycle.Bin\\탈출.txt"})
        EXPECT_FALSE(Exists(planted)) << testing::PrintToString(std::wstring(planted));
    std::vector<std::wstring> made;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((kTarget + L"\\*").c_str(), &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    do
        made.push_back(found.cFileName);
    while (FindNextFileW(find, &found));
    FindClose(find);
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made,
              (std::vector<std::wstring>{L".", L"..", L".bashrc", L"보관.v2", L"사진 (2).jpg", L"사진.jpg"}))
        << "no folder was made for a refused path";
}

TEST_F(RecycleRestoreTest, NothingHappensWithoutChosenItemsOrWhileAJobRuns) {
    ListView_SetItemState(app.resultList, -1, 0, LVIS_SELECTED);
    app.RestoreFromRecycleBin();
    EXPECT_EQ(app.job, App::None) << "no rescan without chosen items";
    EXPECT_EQ(app.carryText, L"");

    SelectCopies({CopyPathOf(kPlaced[0])});
    app.source.recycleBin = false;
    app.RestoreFromRecycleBin();
    app.source.recycleBin = true;
    EXPECT_EQ(app.job, App::None) << "only a recycle-bin view restores";
    EXPECT_TRUE(Exists(CopyPathOf(kPlaced[0])));
}

} // namespace
