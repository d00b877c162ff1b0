// Disk imaging from the real main window's format tab. The disk is a stand-in (KV_STAND_IN_DISKS):
// the 8 MiB NTFS fixture image ntfs_c4096.img listed as a disk that backs Q:, imaged to W: (a
// folder of the fixtures). The disk menu is answered with its keys, the file picker through its
// test hook, the message boxes from another thread. Also the destination rules and the texts.
#include <windows.h>

#include <objbase.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "storage/text_utils.h"
#include "tests/ui/box_answer.h"
#include "tests/ui/host_path.h"
#include "tests/ui/main_window_fixture.h"
#include "tests/ui/screenshot.h"
#include "tests/ui/widget_host.h"
#include "ui/app/app.h"
#include "ui/app/scan_start.h"
#include "ui/app/scanned_drive_mask.h"
#include "ui/widgets/info_bar.h"
#include "ui/widgets/overlay.h"
#include "ui/windows/disk_imaging.h"

namespace {

using testui::BoxAnswer;

constexpr wchar_t kTitle[] = L"디스크 이미지 만들기";

std::string FileBytes(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in)
        return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void WriteBytes(const std::wstring& path, const std::string& bytes) {
    std::ofstream(path.c_str(), std::ios::binary | std::ios::trunc) << bytes;
}

SYSTEMTIME Day(WORD year, WORD month, WORD day) {
    SYSTEMTIME time = {};
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    return time;
}

TEST(DiskImagingRules, DefaultFileName) {
    struct Case {
        std::wstring card;
        std::wstring name;
    } cases[] = {
        {L"디스크 1 · Samsung SSD 870", L"디스크_1_20260305.img"},
        {L"디스크 2", L"디스크_2_20260305.img"},
        {L"My old disk", L"My_old_disk_20260305.img"},
        {std::wstring(120, L'x'), std::wstring(82, L'x') + L"_20260305.img"},
    };
    for (const Case& c : cases) {
        std::wstring name = DiskImaging::DefaultFileName(c.card, Day(2026, 3, 5));
        EXPECT_EQ(name, c.name) << testing::PrintToString(c.card);
        EXPECT_LE(name.size(), 95u);
    }
}

TEST(DiskImagingRules, DestinationOnAnyVolumeOfTheDisk) {
    DriveInfo disk;
    disk.volumes = {L"D:", L"G:", L"H:"};
    struct Case {
        const wchar_t* destination;
        const wchar_t* root;
    } cases[] = {
        {L"D:\\disk.img", L"D:\\"}, {L"g:\\images\\disk.img", L"G:\\"},
        {L"H:\\a.img", L"H:\\"},    {L"E:\\disk.img", L""},
        {L"C:\\disk.img", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DiskImaging::SourceVolumeRoot(disk, c.destination), c.root) << c.destination;
    EXPECT_EQ(DiskImaging::SourceVolumeRoot(DriveInfo{}, L"D:\\disk.img"), L"") << "a disk without volumes";
}

TEST(DiskImagingRules, SpaceAndFileSystemRefusals) {
    constexpr uint64_t kGiB = 1ull << 30;
    const std::wstring tooSmall = L"저장할 곳의 여유 공간이 모자랍니다.\n\n필요: " +
                                  FormatByteSize(10 * kGiB) + L"\n여유: " + FormatByteSize(6 * kGiB);
    const std::wstring fat32 =
        L"FAT32 드라이브에는 4GB 넘는 파일을 저장할 수 없습니다. NTFS 나 exFAT 드라이브를 고르세요.";
    struct Case {
        const char* what;
        uint64_t size;
        bool resume;
        uint64_t reclaimable;
        bool freeKnown;
        uint64_t freeBytes;
        const wchar_t* fileSystem;
        std::wstring refusal;
    } cases[] = {
        {"room enough", 10 * kGiB, false, 0, true, 11 * kGiB, L"NTFS", L""},
        {"too little room", 10 * kGiB, false, 0, true, 6 * kGiB, L"NTFS", tooSmall},
        {"the replaced file's room counts", 10 * kGiB, false, 4 * kGiB, true, 6 * kGiB, L"NTFS", L""},
        {"a resumed image needs no new room", 10 * kGiB, true, 0, true, 6 * kGiB, L"NTFS", L""},
        {"unknown source size", 0, false, 0, true, 6 * kGiB, L"NTFS", L""},
        {"unknown free space", 10 * kGiB, false, 0, false, 0, L"NTFS", L""},
        {"4 GiB on FAT32", 4 * kGiB, false, 0, true, 100 * kGiB, L"FAT32", fat32},
        {"FAT32 in lower case", 4 * kGiB, false, 0, true, 100 * kGiB, L"fat32", fat32},
        {"FAT32 also when resuming", 5 * kGiB, true, 0, true, 100 * kGiB, L"FAT32", fat32},
        {"just under 4 GiB on FAT32", 4 * kGiB - 512, false, 0, true, 100 * kGiB, L"FAT32", L""},
        {"4 GiB on exFAT", 4 * kGiB, false, 0, true, 100 * kGiB, L"exFAT", L""},
        {"unknown file system", 4 * kGiB, false, 0, true, 100 * kGiB, L"", L""},
    };
    for (const Case& c : cases) {
        DiskImaging::DestinationDrive drive{c.freeKnown, c.freeBytes, c.fileSystem};
        EXPECT_EQ(DiskImaging::SpaceRefusal(c.size, c.resume, c.reclaimable, drive), c.refusal) << c.what;
    }
}

// The job thread waits for gateOpen, so that a test can stop a run before it reads anything.
std::atomic<bool> gateOpen{true};
void GatedStart(WorkerThread& worker, std::function<void()> job) {
    worker.Start([job] {
        while (!gateOpen.load())
            Sleep(5);
        job();
    });
}

// What the file picker is answered with, and what it was asked.
std::wstring pickedPath;
int pickerCalls = 0;
bool pickerSaved = false;
std::wstring pickerDefaultName;
std::wstring AnswerPicker(HWND, bool save, const std::wstring& defaultName) {
    ++pickerCalls;
    pickerSaved = save;
    pickerDefaultName = defaultName;
    return pickedPath;
}

// Chooses item menuItem (0 first) of the disk menu once it is open, keeping the item's text.
int menuItem = 0;
std::wstring menuText;
void CALLBACK ChooseMenuItem(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND menu = FindWindowW(L"#32768", nullptr);
    if (!menu || !IsWindowVisible(menu))
        return;
    KillTimer(nullptr, timer);
    auto handle = reinterpret_cast<HMENU>(SendMessageW(menu, MN_GETHMENU, 0, 0));
    wchar_t text[256] = {};
    if (handle)
        GetMenuStringW(handle, static_cast<UINT>(menuItem), text, 256, MF_BYPOSITION);
    menuText = text;
    for (int i = 0; i <= menuItem; ++i)
        PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
}

class DiskImagingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testui::InitCommonControlsForTests(); }

    void SetUp() override {
        testui::ResetProgramState();
        source = testui::WindowsPathFromEnv("KV_FIXTURES") + L"\\ntfs_c4096.img";
        ASSERT_TRUE(Exists(source));
        ASSERT_TRUE(Exists(L"W:\\")) << "the fixtures map W: for images";
        ListStandInDisk(source + L"*Q:");
        ASSERT_TRUE(testui::OpenMainWindow());
        DiskImaging::pickFile = AnswerPicker;
        pickerCalls = 0;
        pickedPath = image;
        gateOpen = true;
        RemoveImage();
    }

    void TearDown() override {
        gateOpen = true;
        testui::WaitForJob();
        JobThread::start = savedStart;
        DiskImaging::pickFile = DiskImaging::ShowFileDialog;
        testui::CloseMainWindow();
        SetEnvironmentVariableW(L"KV_STAND_IN_DISKS", nullptr);
        RemoveImage();
        ScannedDriveMask = 0; // only for the test: the program never clears it
    }

    static void ListStandInDisk(const std::wstring& entry) {
        SetEnvironmentVariableW(L"KV_STAND_IN_DISKS", entry.c_str());
    }

    void RemoveImage() {
        DeleteFileW(image.c_str());
        DeleteFileW((image + L".map").c_str());
    }

    // Shows the format tab, whose cards now list the stand-in disk; the menu item of that disk.
    int ShowFormatTab() {
        app.SwitchTab(1);
        testui::Pump(50);
        app.diskList.reset();
        app.RefreshDriveCards();
        int item = 0;
        for (const DriveInfo& card : app.cards) {
            if (card.path == source)
                return item;
            if (card.wholeDisk && card.kind == DriveInfo::Source)
                ++item;
        }
        ADD_FAILURE() << "the stand-in disk is not listed";
        return 0;
    }

    // Starts the create-image card as its button does, choosing the stand-in disk in the menu.
    void StartImagingCard() {
        menuText.clear();
        SetTimer(nullptr, 0, 50, ChooseMenuItem);
        app.StartScan(app.cards[app.cards.size() - 2]);
    }

    const widgets::OverlayData& Card() { return *widgets::OverlayDataOf(app.overlay); }

    std::wstring source;
    std::wstring image = L"W:\\kv_imaging_test.img";
    JobThread::StartFunction savedStart = JobThread::start;
};

// The whole way: a first run stopped before it read anything keeps its image and map; the second
// start resumes it to an image identical to the disk, removes the map and offers the scan, which
// reads the new image.
TEST_F(DiskImagingTest, ImagesTheDiskStopsResumesAndScansTheImage) {
    gateOpen = false;
    JobThread::start = GatedStart;
    menuItem = ShowFormatTab();
    StartImagingCard();
    EXPECT_EQ(menuText.substr(0, menuText.find(L"  (")), app.cards[static_cast<size_t>(menuItem)].name);
    EXPECT_EQ(menuText.substr(menuText.find(L"  (")), L"  (전체 " + FormatByteSize(8u << 20) + L")");
    ASSERT_EQ(app.job, App::Imaging);
    EXPECT_EQ(pickerCalls, 1);
    EXPECT_TRUE(pickerSaved);
    SYSTEMTIME today = {};
    GetLocalTime(&today);
    EXPECT_EQ(pickerDefaultName, DiskImaging::DefaultFileName(app.imageSourceName, today));
    EXPECT_EQ(app.imagePath, image);
    EXPECT_TRUE(IsWindowVisible(app.overlay));
    EXPECT_EQ(Card().title, L"디스크 이미지 만드는 중");
    EXPECT_NE(testui::ButtonText(Card().actionButton).find(L"멈춤 (나중에 이어서)"), std::wstring::npos);
    EXPECT_FALSE(IsWindowEnabled(app.recoverAllButton));
    EXPECT_FALSE(IsScannedDrive(L'Q')) << "imaging scans nothing";
    testui::Pump(250); // a poll tick
    EXPECT_EQ(Card().title, L"디스크 이미지 만드는 중 (원본은 읽기만 함)");
    testui::SaveScreenshot(app.hwnd, "imaging_running");

    app.Stop();
    EXPECT_NE(testui::ButtonText(Card().actionButton).find(L"멈추는 중…"), std::wstring::npos);
    gateOpen = true;
    ASSERT_TRUE(testui::WaitForJob());
    EXPECT_TRUE(app.image->stopped.load());
    EXPECT_FALSE(IsWindowVisible(app.overlay));
    EXPECT_TRUE(widgets::InfoBarVisible(app.infoBar));
    EXPECT_EQ(widgets::InfoBarTitle(app.infoBar), L"디스크 이미지 만들기를 멈췄습니다");
    EXPECT_TRUE(IsWindowEnabled(app.recoverAllButton));
    EXPECT_TRUE(Exists(image));
    EXPECT_TRUE(Exists(image + L".map")) << "a stopped run keeps its map";
    testui::SaveScreenshot(app.hwnd, "imaging_stopped");

    JobThread::start = savedStart;
    {
        BoxAnswer resume(kTitle, IDYES);
        BoxAnswer offer(L"디스크 이미지 완료", IDYES, 60000);
        StartImagingCard();
        ASSERT_EQ(app.job, App::Imaging);
        EXPECT_EQ(resume.text, L"이 이미지는 만들다 멈춘 것입니다. 이어서 만들까요?");
        DWORD start = GetTickCount();
        while (app.job == App::Imaging && GetTickCount() - start < 60000)
            testui::Pump(20);
        ASSERT_NE(app.job, App::Imaging) << "the imaging did not end";
        EXPECT_TRUE(app.image->resumed.load());
        EXPECT_TRUE(offer.answered.load());
        EXPECT_EQ(offer.text,
                  app.cards[static_cast<size_t>(menuItem)].name + L" 을(를) " + image +
                      L" 에 떴습니다.\n\n읽지 못한 곳 없이 모두 읽었습니다.\n\n지금 이 이미지로 포맷 "
                      L"복구 스캔을 할까요? (원본 디스크는 더 읽지 않습니다. 원본은 빼 두셔도 됩니다)");
    }
    EXPECT_TRUE(app.image->message.empty());
    EXPECT_FALSE(Exists(image + L".map")) << "a complete image has no map";
    EXPECT_TRUE(FileBytes(image) == FileBytes(source)) << "the image differs from the disk";

    // Yes started the format scan of the new image.
    EXPECT_EQ(app.source.kind, DriveInfo::ImageFile);
    EXPECT_EQ(app.source.path, image);
    EXPECT_EQ(app.source.name, L"이미지 · kv_imaging_test.img");
    EXPECT_EQ(app.lastImageFile, image);
    EXPECT_EQ(app.cards.back().path, image);
    EXPECT_EQ(app.cards.back().detail2, L"kv_imaging_test.img");
    ASSERT_TRUE(testui::WaitForJob());
    EXPECT_EQ(app.scan->diskPath, image);
    EXPECT_TRUE(app.scan->message.empty());
    testui::SaveScreenshot(app.hwnd, "imaging_scanned");
}

// Every refusal starts nothing and leaves the destination as it was: a destination on the disk's
// own volume, on a scanned drive, a No to the overwrite or resume question, the Windows disk
// declined, and too little room after Yes to the overwrite (the old image must not be gone).
TEST_F(DiskImagingTest, RefusalsStartNothingAndKeepTheDestination) {
    // Room for the big source's free-space refusal: a sparse 1 TiB file, larger than W: can hold.
    const std::wstring big = L"W:\\kv_imaging_big_source.bin";
    HANDLE file = CreateFileW(big.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end = {};
    end.QuadPart = 1ll << 40;
    ASSERT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file));
    CloseHandle(file);

    const std::string old = "an image from an earlier day";
    struct Case {
        const char* what;
        std::wstring disk;   // the stand-in entry
        std::wstring picked; // the picker's answer
        bool withMap;        // the picked file exists with a map beside it (else without)
        int answer;          // the answer to the first box
        std::wstring text;   // its text
        bool refusedAfter;   // a refusal follows that answer
    } cases[] = {
        {"on the imaged disk", source + L"*Q:", L"q:\\kv_refused.img", false, IDOK,
         L"이미지를 뜨는 디스크(Q:\\)에는 저장할 수 없습니다. 다른 드라이브를 고르세요.\n\n원본 디스크에는 "
         L"아무것도 쓰지 않습니다.",
         false},
        {"on a scanned drive", source + L"*Q:", L"R:\\kv_refused.img", false, IDOK,
         L"이번 실행에서 스캔한 드라이브에는 저장할 수 없습니다. 다른 드라이브를 고르세요.", false},
        {"overwrite declined", source + L"*Q:", image, false, IDNO,
         L"같은 이름의 파일이 있습니다. 새로 만들어 덮어쓸까요?", false},
        {"resume declined", source + L"*Q:", image, true, IDNO,
         L"이 이미지는 만들다 멈춘 것입니다. 이어서 만들까요?", false},
        {"Windows disk declined", source + L"*C:", image, false, IDNO,
         L"지금 쓰고 있는 Windows 디스크입니다. 쓰는 중인 디스크는 이미지가 일정하지 않을 수 "
         L"있습니다.\n\n계속할까요?",
         false},
        {"too little room after Yes to overwrite", big + L"*Q:", image, false, IDYES,
         L"같은 이름의 파일이 있습니다. 새로 만들어 덮어쓸까요?", true},
    };
    std::wstring listed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.disk != listed) {
            source = c.disk.substr(0, c.disk.find(L'*'));
            ListStandInDisk(c.disk);
            menuItem = ShowFormatTab();
            listed = c.disk;
        }
        ScannedDriveMask = 1u << ('R' - 'A');
        pickedPath = c.picked;
        pickerCalls = 0;
        WriteBytes(image, old);
        if (c.withMap)
            WriteBytes(image + L".map", "map");
        {
            std::vector<int> answers{c.answer};
            if (c.refusedAfter)
                answers.push_back(IDOK);
            BoxAnswer boxes(kTitle, answers, 10000);
            StartImagingCard();
            ASSERT_TRUE(boxes.answered.load());
            EXPECT_EQ(boxes.texts[0], c.text);
            if (c.refusedAfter) {
                EXPECT_TRUE(boxes.texts[1].starts_with(L"저장할 곳의 여유 공간이 모자랍니다.\n\n필요: "))
                    << testing::PrintToString(boxes.texts[1]);
            }
        }
        EXPECT_EQ(app.job, App::None) << "nothing started";
        EXPECT_EQ(FileBytes(image), old) << "the destination is as it was";
        EXPECT_EQ(Exists(image + L".map"), c.withMap);
        EXPECT_FALSE(Exists(L"Q:\\kv_refused.img"));
        EXPECT_FALSE(Exists(L"R:\\kv_refused.img"));
        EXPECT_EQ(pickerCalls, c.disk.ends_with(L"*C:") ? 0 : 1) << "the Windows disk's question comes first";
        RemoveImage();
    }
    DeleteFileW(big.c_str());
}

// The image-file card opens the picker and scans the chosen image; cancelling does nothing.
TEST_F(DiskImagingTest, ImageFileCardScansTheChosenImage) {
    ShowFormatTab();
    pickedPath = L"";
    app.StartScan(app.cards.back());
    EXPECT_EQ(pickerCalls, 1);
    EXPECT_FALSE(pickerSaved);
    EXPECT_EQ(app.job, App::None);
    EXPECT_TRUE(app.lastImageFile.empty());

    pickedPath = source;
    app.StartScan(app.cards.back());
    ASSERT_EQ(app.job, App::Scan);
    EXPECT_EQ(app.source.kind, DriveInfo::ImageFile);
    EXPECT_EQ(app.source.detail1, L"디스크 이미지 파일");
    EXPECT_EQ(app.scan->diskPath, source);
    EXPECT_EQ(app.lastImageFile, source);
    EXPECT_EQ(app.cards.back().kind, DriveInfo::ImageFileCard);
    EXPECT_EQ(app.cards.back().path, source);
    EXPECT_EQ(app.cards.back().detail2, L"ntfs_c4096.img");
    ASSERT_TRUE(testui::WaitForJob());
}

// A failed run shows the job's message as an error, with no question.
TEST_F(DiskImagingTest, FailedRunShowsTheJobsMessage) {
    pickedPath = L"W:\\kv no such folder\\disk.img";
    BoxAnswer offer(L"디스크 이미지 완료", IDNO, 3000);
    menuItem = ShowFormatTab();
    StartImagingCard();
    ASSERT_EQ(app.job, App::Imaging);
    ASSERT_TRUE(testui::WaitForJob());
    EXPECT_NE(app.image->message.find(L"이미지 파일을 만들 수 없습니다"), std::wstring::npos);
    EXPECT_TRUE(widgets::InfoBarVisible(app.infoBar));
    EXPECT_EQ(widgets::InfoBarTitle(app.infoBar), L"디스크 이미지를 만들지 못했습니다");
    testui::Pump(300);
    EXPECT_FALSE(offer.answered.load()) << "no scan is offered";
}

// The title of the dialog to cancel once it is up (its modal loop runs the timer), with a
// screenshot of it first; whether it came up.
const wchar_t* dialogTitle = nullptr;
bool dialogSeen = false;
void CALLBACK CancelDialog(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND dialog = FindWindowW(L"#32770", dialogTitle);
    if (!dialog || !IsWindowVisible(dialog))
        return;
    KillTimer(nullptr, timer);
    dialogSeen = true;
    testui::Pump(200);
    testui::SaveScreenshot(dialog, "imaging_file_dialog");
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
}

// The shell's save and open dialogs come up with their titles, and a cancel gives no path.
TEST(DiskImagingDialog, SaveAndOpenDialogsCancelToNothing) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    struct Case {
        bool save;
        const wchar_t* title;
    } cases[] = {{false, L"디스크 이미지 파일 열기"},
                 {true, L"디스크 이미지를 저장할 곳 (이미지를 뜨는 디스크가 아닌 다른 드라이브)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.title)));
        dialogTitle = c.title;
        dialogSeen = false;
        UINT_PTR timer = SetTimer(nullptr, 0, 100, CancelDialog);
        EXPECT_EQ(DiskImaging::ShowFileDialog(nullptr, c.save, L"disk_20260305.img"), L"");
        KillTimer(nullptr, timer);
        EXPECT_TRUE(dialogSeen) << "the dialog did not come up with its title";
    }
    CoUninitialize();
}

} // namespace
