// Disk imaging from the format tab: the disk menu, the destination's checks, the run on the job
// thread, its end, and the scan of an image file.
#include "ui/windows/disk_imaging.h"

#include <windows.h>

#include <shobjidl.h>
#include <winioctl.h>

#include <algorithm>
#include <cwchar>
#include <exception>
#include <memory>
#include <vector>

#include "engine/imaging.h"
#include "storage/text_utils.h"
#include "ui/app/app.h"
#include "ui/app/scan_start.h"
#include "ui/app/scanned_drive_mask.h"
#include "ui/widgets/file_dialog.h"
#include "ui/widgets/info_bar.h"
#include "ui/widgets/messages.h"
#include "ui/widgets/overlay.h"

namespace {

constexpr UINT kImagingPollPeriod = 200;
constexpr size_t kMaxDefaultNameChars = 95;
// 4 GiB. FAT32 keeps a file's size in 32 bits, so its largest file is one byte shorter and a
// source of exactly this size is refused too.
constexpr uint64_t kFat32FileLimit = 4294967296ull;
const wchar_t kTitle[] = L"디스크 이미지 만들기";

// Handles a to z alone, which is enough for drive letters and does not depend on the locale.
wchar_t UpperLetter(wchar_t c) {
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// A folder counts as existing too, and a path whose attributes cannot be read counts as missing.
bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// What deleting the file gives back to its drive: a sparse image holds only the blocks read.
uint64_t AllocatedSize(const std::wstring& path) {
    DWORD high = 0;
    DWORD low = GetCompressedFileSizeW(path.c_str(), &high);
    // INVALID_FILE_SIZE is also a possible low half of a real size, so the last error decides. A
    // failure gives 0, which makes the later space check stricter.
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
        return 0;
    return static_cast<uint64_t>(high) << 32 | low;
}

void Warn(HWND owner, const std::wstring& text) {
    MessageBoxW(owner, text.c_str(), kTitle, MB_ICONWARNING);
}

// The disk menu at the cursor: one item per whole-disk card; the chosen card's index in cards,
// or -1.
int ChooseDisk(HWND owner, const std::vector<DriveInfo>& cards) {
    // Maps menu positions to indexes in cards, as other cards are left out. If cards 0 and 2 are
    // disks, this holds {0, 2}; the second item returns choice 2 and disks[1] yields card 2.
    std::vector<size_t> disks;
    for (size_t i = 0; i < cards.size(); ++i)
        if (cards[i].wholeDisk && cards[i].kind == DriveInfo::Source)
            disks.push_back(i);
    if (disks.empty())
        return -1;
    HMENU menu = CreatePopupMenu();
    if (!menu)
        return -1;
    for (size_t i = 0; i < disks.size(); ++i) {
        const DriveInfo& disk = cards[disks[i]];
        std::wstring text =
            disk.name + L"  (" + disk.detail3 + (disk.holdsWindows ? L", Windows 디스크" : L"") + L")";
        // Ids start at 1 because TrackPopupMenu with TPM_RETURNCMD returns 0 when the menu is
        // dismissed.
        AppendMenuW(menu, MF_STRING, i + 1, text.c_str());
    }
    POINT cursor = {};
    GetCursorPos(&cursor);
    UINT choice = static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, owner, nullptr));
    DestroyMenu(menu);
    if (choice == 0 || choice > disks.size())
        return -1;
    return static_cast<int>(disks[choice - 1]);
}

// The second button, No, is the default, so pressing Enter straight away backs out.
bool AgreesToImageWindowsDisk(HWND owner) {
    return MessageBoxW(owner,
                       L"지금 쓰고 있는 Windows 디스크입니다. 쓰는 중인 디스크는 이미지가 일정하지 않을 수 "
                       L"있습니다.\n\n계속할까요?",
                       kTitle, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

// A job thread that cannot be created undoes the start, so the window never waits for a run
// that does not exist.
void UndoStart(App& owner) {
    // StartImaging sets this timer after the thread has started, so there may be none yet;
    // KillTimer then has no effect.
    KillTimer(owner.hwnd, TimerPollJob);
    owner.job = App::None;
    owner.ShowProgressOverlay(false);
    owner.InvalidateResultInfo();
    owner.ShowMessage(widgets::kSeverityError, L"디스크 이미지를 만들지 못했습니다",
                      L"작업 스레드를 만들 수 없습니다. 다른 프로그램을 닫은 뒤 다시 시도하세요.", L"");
}

} // namespace

namespace DiskImaging {

// A variable that App::PickImageFile calls through, so another function of the same type can take
// the dialog's place.
FilePicker pickFile = ShowFileDialog;

// Keeps the card name up to the separator, or all of it when there is none, and appends the date
// and extension. A card named "Disk 1 · SSD" gives "Disk_1" followed by the date part.
std::wstring DefaultFileName(const std::wstring& cardName, const SYSTEMTIME& today) {
    std::wstring stem = cardName.substr(0, cardName.find(L" · "));
    wchar_t date[16] = {};
    swprintf(date, 16, L"_%04u%02u%02u.img", static_cast<unsigned>(today.wYear),
             static_cast<unsigned>(today.wMonth), static_cast<unsigned>(today.wDay));
    std::wstring tail = date;
    // The tail is 13 characters long, so a stem of more than 82 is cut and the date and extension
    // stay whole.
    if (stem.size() + tail.size() > kMaxDefaultNameChars)
        stem.resize(kMaxDefaultNameChars - tail.size());
    std::wstring name = stem + tail;
    for (wchar_t& c : name)
        if (c == L' ')
            c = L'_';
    return name;
}

// Tells whether the destination lies on one of the disk's own volumes, where writing the image
// could overwrite the data it is meant to save. Letters compare without case, so "d:\x.img"
// matches the volume "D:" and returns its root; an empty result means no match.
std::wstring SourceVolumeRoot(const DriveInfo& disk, const std::wstring& destination) {
    if (destination.size() < 2)
        return {};
    for (const std::wstring& volume : disk.volumes)
        if (volume.size() >= 2 && UpperLetter(volume[0]) == UpperLetter(destination[0]) &&
            volume[1] == destination[1])
            return volume.substr(0, 2) + L"\\";
    return {};
}

DestinationDrive QueryDestinationDrive(const std::wstring& destination) {
    DestinationDrive drive;
    std::wstring root = destination.substr(0, 3);
    // A removable drive without a medium must not make the system show an error box.
    UINT savedMode = SetErrorMode(SEM_FAILCRITICALERRORS);
    ULARGE_INTEGER available = {};
    // When the query fails, freeKnown lets SpaceRefusal skip the space check instead of taking the
    // drive for full.
    drive.freeKnown = GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, nullptr) != 0;
    drive.freeBytes = drive.freeKnown ? available.QuadPart : 0;
    wchar_t fileSystem[MAX_PATH + 1] = {};
    // On failure the name stays empty, which does not equal FAT32 and so causes no refusal.
    if (GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fileSystem, MAX_PATH + 1))
        drive.fileSystem = fileSystem;
    // The error mode belongs to the whole process, so the earlier one is put back.
    SetErrorMode(savedMode);
    return drive;
}

// Returns the text to show, or an empty string to go ahead. Resuming skips the space check, as the
// existing image already takes up part of the space, but the FAT32 limit still applies. With a
// source of 100 GB, 70 GB free and 40 GB held by the file to be replaced, 110 GB is enough.
std::wstring SpaceRefusal(uint64_t sourceSize, bool resume, uint64_t reclaimable,
                          const DestinationDrive& drive) {
    if (!resume && sourceSize != 0 && drive.freeKnown) {
        // The cap keeps the sum from wrapping past the largest 64-bit value and coming out small.
        uint64_t free = drive.freeBytes + std::min(reclaimable, UINT64_MAX - drive.freeBytes);
        if (free < sourceSize)
            return L"저장할 곳의 여유 공간이 모자랍니다.\n\n필요: " + FormatByteSize(sourceSize) +
                   L"\n여유: " + FormatByteSize(free);
    }
    if (sourceSize >= kFat32FileLimit &&
        CompareStringOrdinal(drive.fileSystem.c_str(), -1, L"FAT32", -1, TRUE) == CSTR_EQUAL)
        return L"FAT32 드라이브에는 4GB 넘는 파일을 저장할 수 없습니다. NTFS 나 exFAT 드라이브를 고르세요.";
    return {};
}

// A result of 0 stands for a size that could not be read; SpaceRefusal then makes neither of its
// checks.
uint64_t SourceSize(const std::wstring& path) {
    HANDLE device =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE)
        return 0;
    GET_LENGTH_INFORMATION length = {};
    DWORD returned = 0;
    uint64_t size = 0;
    if (DeviceIoControl(device, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &returned,
                        nullptr) &&
        returned >= sizeof length) {
        size = static_cast<uint64_t>(length.Length.QuadPart);
    } else {
        // The length query fails on an image file, which reports its size as a file.
        LARGE_INTEGER fileSize = {};
        if (GetFileSizeEx(device, &fileSize) && fileSize.QuadPart > 0)
            size = static_cast<uint64_t>(fileSize.QuadPart);
    }
    CloseHandle(device);
    return size;
}

std::wstring ShowFileDialog(HWND owner, bool save, const std::wstring& defaultName) {
    ComOwner<IFileDialog> dialog = NewFileDialog(save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog);
    if (!dialog)
        return {};
    const COMDLG_FILTERSPEC types[] = {{L"디스크 이미지 (*.img)", L"*.img"}, {L"모든 파일 (*.*)", L"*.*"}};
    dialog->SetFileTypes(2, types);
    dialog->SetDefaultExtension(L"img");
    FILEOPENDIALOGOPTIONS before = 0;
    // SetOptions replaces the whole set, so the dialog's own defaults are read first and extended.
    dialog->GetOptions(&before);
    // FOS_FORCEFILESYSTEM limits the choice to items with a file system path, which the job and
    // the scan need.
    FILEOPENDIALOGOPTIONS options = before | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST;
    if (save) {
        // The window asks itself whether an existing image is to be continued or replaced.
        dialog->SetOptions(options & ~static_cast<FILEOPENDIALOGOPTIONS>(FOS_OVERWRITEPROMPT));
        dialog->SetTitle(L"디스크 이미지를 저장할 곳 (이미지를 뜨는 디스크가 아닌 다른 드라이브)");
        dialog->SetFileName(defaultName.c_str());
    } else {
        dialog->SetOptions(options | FOS_FILEMUSTEXIST);
        dialog->SetTitle(L"디스크 이미지 파일 열기");
    }
    return ShowForPath(*dialog, owner);
}

} // namespace DiskImaging

std::wstring App::PickImageFile(bool save, const std::wstring& defaultName) {
    return DiskImaging::pickFile(hwnd, save, defaultName);
}

// The lambda holds copies of both paths and of both shared pointers, so the state and the stop
// flag live as long as the job, even if the window lets go of its own.
std::function<void()> App::ImagingJob(std::wstring sourcePath, std::wstring imagePath,
                                      std::shared_ptr<Ntfs::ImageState> state,
                                      std::shared_ptr<std::atomic<bool>> stop) {
    return [sourcePath, imagePath, state, stop] {
        Ntfs::CreateImage(sourcePath, imagePath, state, Ntfs::StopToken(stop));
    };
}

// The questions and refusals come before the first change: up to the deletion of the old file, an
// early return leaves the disk and the running state as they were. After it the order is state,
// overlay, thread, timer.
void App::StartImaging() {
    int chosen = ChooseDisk(hwnd, cards);
    if (chosen < 0)
        return;
    // A copy: the cards may be rebuilt while the boxes below are open.
    DriveInfo disk = cards[static_cast<size_t>(chosen)];
    if (disk.holdsWindows && !AgreesToImageWindowsDisk(hwnd))
        return;
    SYSTEMTIME today = {};
    GetLocalTime(&today);
    std::wstring destination = PickImageFile(true, DiskImaging::DefaultFileName(disk.name, today));
    // Requires a path that begins with a drive letter, such as "E:\"; an empty result from the
    // dialog and a network path both end the start here.
    if (destination.size() < 3 || destination[1] != L':')
        return;
    if (std::wstring root = DiskImaging::SourceVolumeRoot(disk, destination); !root.empty()) {
        Warn(hwnd,
             L"이미지를 뜨는 디스크(" + root +
                 L")에는 저장할 수 없습니다. 다른 드라이브를 고르세요.\n\n원본 디스크에는 아무것도 쓰지 "
                 L"않습니다.");
        return;
    }
    // Writing to a scanned drive could overwrite deleted files that have not been recovered yet.
    if (IsScannedDrive(destination[0])) {
        Warn(hwnd, L"이번 실행에서 스캔한 드라이브에는 저장할 수 없습니다. 다른 드라이브를 고르세요.");
        return;
    }
    uint64_t size = DiskImaging::SourceSize(disk.path);
    bool exists = Exists(destination);
    // A .map file beside the image marks one that was interrupted. Without it the existing file is
    // treated as something to replace.
    bool resume = exists && Exists(destination + L".map");
    if (exists) {
        const wchar_t* question = resume ? L"이 이미지는 만들다 멈춘 것입니다. 이어서 만들까요?"
                                         : L"같은 이름의 파일이 있습니다. 새로 만들어 덮어쓸까요?";
        if (MessageBoxW(hwnd, question, kTitle, MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
    }
    // The old file goes only once the new image can be made: a refusal leaves it as it was.
    uint64_t reclaimable = exists && !resume ? AllocatedSize(destination) : 0;
    std::wstring refusal =
        DiskImaging::SpaceRefusal(size, resume, reclaimable, DiskImaging::QueryDestinationDrive(destination));
    if (!refusal.empty()) {
        Warn(hwnd, refusal);
        return;
    }
    if (exists && !resume)
        DeleteFileW(destination.c_str());

    // A new object for each run, so no counter or message of an earlier one carries over.
    image = std::make_shared<Ntfs::ImageState>();
    imagePath = destination;
    imageSourceName = disk.name;
    // FinishImaging reads this to tell a stop from a completed run, so it has to start out false.
    stopRequested = false;
    rateTick = 0;
    job = Imaging;
    widgets::HideInfoBar(infoBar);
    SendMessageW(hwnd, widgets::MsgRelayout, 0, 0);
    ShowProgressOverlay(true);
    widgets::SetOverlayProgress(overlay, L"디스크 이미지 만드는 중", L"준비 중…", 0, true);
    widgets::SetOverlayRunning(overlay, L"멈춤 (나중에 이어서)", true);
    InvalidateResultInfo();

    // Also new for each run: a stop requested for an earlier job cannot end this one.
    stopFlag = std::make_shared<std::atomic<bool>>(false);
    try {
        JobThread::start(worker, ImagingJob(disk.path, destination, image, stopFlag));
    } catch (const std::exception&) {
        UndoStart(*this);
        return;
    }
    // Set last, so that polling begins once there is a thread to poll for.
    SetTimer(hwnd, TimerPollJob, kImagingPollPeriod, nullptr);
}

// Brings the window back to idle and then reports one outcome: an error message takes precedence
// over a stop, and a stop over success.
void App::FinishImaging() {
    KillTimer(hwnd, TimerPollJob);
    // Waits for the thread to end, so the results read below can no longer change.
    if (worker.Handle())
        worker.Join();
    job = None;
    ShowWindow(overlay, SW_HIDE);
    SetBusyControls(false);
    EnableWindow(deepButton, CanContinueDeep());
    InvalidateRect(hwnd, &listRect, FALSE);
    InvalidateResultInfo();

    // A reference of its own keeps this run's results alive even if image is replaced.
    std::shared_ptr<Ntfs::ImageState> state = image;
    bool stopped = stopRequested || state->stopped.load();
    stopRequested = false;
    std::wstring message;
    {
        // The text is shared with the job thread, so it is copied under the lock; the block
        // releases the lock before anything is shown.
        Ntfs::ExclusiveLock hold(state->lock);
        message = state->message;
    }
    if (!message.empty()) {
        ShowMessage(widgets::kSeverityError, L"디스크 이미지를 만들지 못했습니다", message, L"");
        return;
    }
    if (stopped) {
        ShowMessage(
            widgets::kSeverityWarning, L"디스크 이미지 만들기를 멈췄습니다",
            L"지금까지 읽은 것은 " + imagePath +
                L" 에 남아 있습니다. [디스크 이미지 만들기]에서 같은 디스크, 같은 파일을 고르면 이어서 "
                L"만듭니다.",
            L"");
        return;
    }
    uint64_t unreadable = state->bytesUnreadable.load();
    std::wstring text = imageSourceName + L" 을(를) " + imagePath + L" 에 떴습니다.";
    if (unreadable > 0)
        text += L"\n\n끝내 읽지 못한 곳 " + FormatByteSize(unreadable) +
                L" 은 0 으로 채웠습니다. 그 자리에 있던 파일만 일부 손상될 수 있습니다.";
    else
        text += L"\n\n읽지 못한 곳 없이 모두 읽었습니다.";
    text +=
        L"\n\n지금 이 이미지로 포맷 복구 스캔을 할까요? (원본 디스크는 더 읽지 않습니다. 원본은 빼 두셔도 "
        L"됩니다)";
    if (MessageBoxW(hwnd, text.c_str(), L"디스크 이미지 완료", MB_YESNO | MB_ICONINFORMATION) == IDYES) {
        ScanImageFile(imagePath);
        return;
    }
    // A drive's root keeps its backslash: "X:" alone names the drive's current folder.
    std::wstring folder = imagePath.substr(0, imagePath.rfind(L'\\'));
    // The folder of "E:\disk.img" is cut to "E:", two characters, and gets its backslash back;
    // that of "E:\a\disk.img" is "E:\a" and stays as it is.
    if (folder.size() == 2)
        folder += L'\\';
    ShowMessage(widgets::kSeveritySuccess, L"디스크 이미지 완료",
                L"[이미지 파일에서 복구]의 [열기]로 언제든 이 이미지를 스캔할 수 있습니다.", folder);
}

// Describes the file as a whole-disk entry so that it goes through the same StartScan as a drive.
// The entry is local and is not added to cards; its kind is ImageFile, not Source, the kind
// ChooseDisk looks for.
void App::ScanImageFile(const std::wstring& path) {
    lastImageFile = path;
    // Without a backslash rfind returns npos, and npos + 1 wraps to 0, so the whole path serves as
    // the name.
    std::wstring fileName = path.substr(path.rfind(L'\\') + 1);
    DriveInfo file;
    file.wholeDisk = true;
    file.kind = DriveInfo::ImageFile;
    file.path = path;
    file.name = L"이미지 · " + fileName;
    file.detail1 = L"디스크 이미지 파일";
    // The list's own image card has the separate kind ImageFileCard; it takes over the path and
    // shows the file name.
    for (DriveInfo& card : cards) {
        if (card.kind != DriveInfo::ImageFileCard)
            continue;
        card.path = path;
        card.detail2 = fileName;
    }
    InvalidateRect(cardList, nullptr, FALSE);
    StartScan(file);
}
