// The cards of the card list: the recycle bins and the logical drives on the normal-recovery tab,
// the physical disks and the two imaging cards on the format-recovery tab; the list box rows that
// show them, and which card is selected.
#include <windows.h>

#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "storage/drive_list.h"
#include "storage/text_utils.h"
#include "ui/app/app.h"
#include "ui/widgets/palette.h"

namespace {

// This is a marker, not a folder path. It must not be empty, because FillCardList ignores an empty
// path when it looks for the card to select again.
constexpr wchar_t kRecycleBinPath[] = L"::RECYCLE";

// SHQueryRecycleBinW checks the structure size; the 32-bit headers pack it to 20 bytes.
static_assert(sizeof(SHQUERYRBINFO) == 20);

// The caller owns the icon, and DestroyIcons frees it once it is stored in a card. A failed lookup
// gives null, which DestroyIcons and DrawCard skip.
HICON StockIcon(SHSTOCKICONID id) {
    SHSTOCKICONINFO info = {};
    info.cbSize = sizeof info;
    return SUCCEEDED(SHGetStockIconInfo(id, SHGSI_ICON, &info)) ? info.hIcon : nullptr;
}

// The destroyed handles stay in the cards, so the caller must drop the cards before anything draws
// them, as RefreshDriveCards does.
void DestroyIcons(std::vector<DriveInfo>& cards) {
    for (DriveInfo& card : cards)
        if (card.icon)
            DestroyIcon(card.icon);
}

std::wstring WindowsFolder() {
    wchar_t buffer[260] = {};
    UINT length = GetWindowsDirectoryW(buffer, 260);
    // The length is 0 on failure and the needed size when the buffer is too small. Both end as an
    // empty string, and HoldsWindows then marks no drive.
    return length < 260 ? std::wstring(buffer, length) : std::wstring();
}

// Whether the Windows folder lies on the drive "X:" (letter case ignored).
bool HoldsWindows(const std::wstring& windowsFolder, const std::wstring& drive) {
    return windowsFolder.size() >= 2 && drive.size() >= 2 &&
           CompareStringOrdinal(windowsFolder.c_str(), 2, drive.c_str(), 2, TRUE) == CSTR_EQUAL;
}

DriveInfo RecycleBinCard() {
    DriveInfo card;
    card.path = kRecycleBinPath;
    card.name = L"휴지통";
    card.detail1 = L"모든 드라이브의 휴지통";
    SHQUERYRBINFO info = {};
    info.cbSize = sizeof info;
    // The null root asks for the totals over all drives.
    if (SUCCEEDED(SHQueryRecycleBinW(nullptr, &info)))
        card.detail2 = L"항목 " + GroupDigits(info.i64NumItems) + L"개 · " + FormatByteSize(info.i64Size);
    else
        card.detail2 = L"항목 수를 읽을 수 없음";
    card.detail3 = L"클릭하면 휴지통 항목을 보여 줍니다";
    card.recycleBin = true;
    card.icon = StockIcon(SIID_RECYCLER);
    return card;
}

// What a drive's volume tells about itself; a drive without media reads nothing.
struct VolumeFacts {
    bool read = false;
    std::wstring label;
    std::wstring fileSystem;
    bool sized = false;
    uint64_t freeBytes = 0; // available to the user
    uint64_t totalBytes = 0;
};

VolumeFacts ReadVolume(const std::wstring& root) {
    VolumeFacts facts;
    // This keeps Windows from showing an error box for a drive without media. The mode belongs to
    // the whole process, so the old one is put back after both volume queries.
    UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS);
    wchar_t label[261] = {};
    wchar_t fileSystem[261] = {};
    facts.read =
        GetVolumeInformationW(root.c_str(), label, 261, nullptr, nullptr, nullptr, fileSystem, 261) != 0;
    if (facts.read) {
        facts.label = label;
        facts.fileSystem = fileSystem;
        ULARGE_INTEGER available = {}, total = {};
        // The size query can fail although the volume was read, so sized keeps its zeros from
        // passing as real sizes.
        facts.sized = GetDiskFreeSpaceExW(root.c_str(), &available, &total, nullptr) != 0;
        facts.freeBytes = available.QuadPart;
        facts.totalBytes = total.QuadPart;
    }
    SetErrorMode(oldMode);
    return facts;
}

// Network drives and roots of unknown or missing type get no card.
bool DriveGetsCard(UINT type) {
    return type == DRIVE_REMOVABLE || type == DRIVE_FIXED || type == DRIVE_CDROM || type == DRIVE_RAMDISK;
}

DriveInfo DriveCard(const std::wstring& root, UINT type, const std::wstring& windowsFolder) {
    VolumeFacts volume = ReadVolume(root);
    // The root "D:\" becomes "D:", so a volume labelled Data is named "Data (D:)"; without a label
    // the type caption takes its place.
    std::wstring drive = root.substr(0, 2);
    std::wstring typeCaption = DriveTypeCaption(type);
    std::wstring bus, model;
    DescribeDisk(drive, bus, model);

    DriveInfo card;
    card.path = root;
    card.holdsWindows = HoldsWindows(windowsFolder, drive);
    card.name = (volume.label.empty() ? typeCaption : volume.label) + L" (" + drive + L")";
    card.detail1 = typeCaption;
    for (const std::wstring& part : {bus, volume.fileSystem})
        if (!part.empty())
            card.detail1 += L" · " + part;
    if (card.holdsWindows)
        card.detail1 += L" · Windows";
    if (!volume.read)
        card.detail2 = L"미디어 없음";
    else
        card.detail2 = model.empty() ? L"장치 정보 없음" : model;
    // The test for zero protects the division. A total of 200 GB with 50 GB free gives 75 percent;
    // without sizes usedPercent keeps its default.
    if (volume.sized && volume.totalBytes > 0) {
        card.usedPercent = static_cast<double>(volume.totalBytes - volume.freeBytes) * 100.0 /
                           static_cast<double>(volume.totalBytes);
        card.detail3 =
            FormatByteSize(volume.freeBytes) + L" / " + FormatByteSize(volume.totalBytes) + L" 남음";
    } else {
        card.detail3 = L"용량 정보를 읽을 수 없음";
    }
    SHFILEINFOW shell = {};
    // SHGFI_ICON hands over an icon that the receiver must destroy, which DestroyIcons does as for
    // the stock icons.
    if (SHGetFileInfoW(root.c_str(), 0, &shell, sizeof shell, SHGFI_ICON))
        card.icon = shell.hIcon;
    return card;
}

void AddDriveCards(std::vector<DriveInfo>& cards) {
    std::wstring windowsFolder = WindowsFolder();
    for (const std::wstring& root : LogicalDriveRoots()) {
        UINT type = GetDriveTypeW(root.c_str());
        if (DriveGetsCard(type))
            cards.push_back(DriveCard(root, type, windowsFolder));
    }
}

DriveInfo DiskCard(const PhysicalDiskInfo& disk, const DiskList& list, const std::wstring& windowsFolder) {
    DriveInfo card;
    std::wstring number = std::to_wstring(disk.number);
    card.path = disk.path.empty() ? L"\\\\.\\PhysicalDrive" + number : disk.path;
    card.name = L"디스크 " + number;
    if (!disk.model.empty())
        card.name += L" · " + disk.model;
    // A disk without an entry here has no drive letters; its volumes stay empty and detail2 says
    // so.
    auto roots = list.rootsByDisk.find(disk.number);
    if (roots != list.rootsByDisk.end())
        for (const std::wstring& root : roots->second)
            card.volumes.push_back(root.substr(0, 2));
    std::wstring volumeText;
    for (const std::wstring& volume : card.volumes) {
        volumeText += volumeText.empty() ? volume : L" " + volume;
        card.holdsWindows = card.holdsWindows || HoldsWindows(windowsFolder, volume);
    }
    card.detail1 = disk.bus.empty() ? L"물리 디스크" : disk.bus;
    if (card.holdsWindows)
        card.detail1 += L" · Windows";
    card.detail2 = volumeText.empty() ? L"지금 드라이브 글자 없음" : L"지금 드라이브 " + volumeText;
    card.detail3 = L"전체 " + FormatByteSize(disk.size);
    card.wholeDisk = true;
    bool usb = disk.bus.find(L"USB") != std::wstring::npos;
    card.icon = StockIcon(usb ? SIID_DRIVEREMOVE : SIID_DRIVEFIXED);
    return card;
}

// No path is set, so FillCardList cannot select this card again after a refresh.
DriveInfo CreateImageCard() {
    DriveInfo card;
    card.name = L"디스크 이미지 만들기";
    card.detail1 = L"읽기 오류가 나거나 소리가 나는 디스크용";
    card.detail2 = L"디스크를 한 번만 읽어 다른 드라이브에 파일로 떠 둠";
    card.detail3 = L"원본에는 아무것도 쓰지 않음 · 멈춰도 이어서 가능";
    card.wholeDisk = true;
    card.kind = DriveInfo::CreateImageCard;
    card.icon = StockIcon(SIID_DRIVEFIXED);
    return card;
}

DriveInfo ImageFileCard(const std::wstring& imageFile) {
    DriveInfo card;
    card.path = imageFile;
    card.name = L"이미지 파일에서 복구";
    card.detail1 = L"만들어 둔 디스크 이미지(.img)로 스캔";
    // Without a backslash rfind gives npos, and npos + 1 wraps to 0, so a bare file name is shown
    // whole.
    if (imageFile.empty())
        card.detail2 = L"원본 디스크 대신 이미지를 읽음";
    else
        card.detail2 = imageFile.substr(imageFile.rfind(L'\\') + 1);
    card.detail3 = L"[열기]를 눌러 이미지 파일을 고르세요";
    card.wholeDisk = true;
    card.kind = DriveInfo::ImageFileCard;
    card.icon = StockIcon(SIID_FOLDEROPEN);
    return card;
}

// Starts the detached listing of the disks for the format-recovery tab. A thread that cannot be
// started leaves the list empty, and the format tab lists the disks itself.
void StartDiskListing(App& window) {
    // The old list is dropped and the generation raised before the request is made, so the request
    // carries the new number and differs from those of earlier threads.
    window.diskList.reset();
    ++window.diskListGeneration;
    auto* request = new DriveInfoRequest{window.hwnd, window.diskListGeneration};
    HANDLE thread = CreateThread(nullptr, 0, DriveInfoThread, request, 0, nullptr);
    // Without a thread nothing else receives the request, so it is freed here.
    if (!thread) {
        delete request;
        return;
    }
    CloseHandle(thread);
}

} // namespace

void App::RefreshDriveCards() {
    // The pointer leads into cards, so the path is copied before they are cleared; FillCardList
    // uses it to restore the selection.
    const DriveInfo* selected = SelectedDrive();
    std::wstring selectedPath = selected ? selected->path : std::wstring();
    DestroyIcons(cards);
    cards.clear();
    explorerDrives.clear();
    if (tab == 1) {
        RefreshDiskCards();
    } else {
        if (!settingTextGuard && hwnd)
            StartDiskListing(*this);
        cards.push_back(RecycleBinCard());
        AddDriveCards(cards);
    }
    FillCardList(selectedPath);
}

void App::RefreshDiskCards() {
    // A listing still under way belongs to an older generation from now on and is dropped.
    std::unique_ptr<DiskList> list = std::move(diskList);
    ++diskListGeneration;
    if (!list) {
        list = std::make_unique<DiskList>();
        EnumerateDisks(*list);
    }
    std::wstring windowsFolder = WindowsFolder();
    for (const PhysicalDiskInfo& disk : list->disks)
        cards.push_back(DiskCard(disk, *list, windowsFolder));
    cards.push_back(CreateImageCard());
    cards.push_back(ImageFileCard(lastImageFile));
}

void App::FillCardList(const std::wstring& path) {
    // The reset below removes the placeholder rows too, so the state of the inline tree must go
    // with them.
    cardTreeOpen = false;
    cardTreeCard = -1;
    placeholderRows = 0;
    ShowWindow(cardTree, SW_HIDE);
    SendMessageW(cardList, WM_SETREDRAW, FALSE, 0);
    SendMessageW(cardList, LB_RESETCONTENT, 0, 0);
    int row = -1;
    for (size_t i = 0; i < cards.size(); ++i) {
        // The value added for a card row is the card's index, which SelectedDrive and DrawCard
        // read back as item data. If two cards share the wanted path, the later one is selected.
        SendMessageW(cardList, LB_ADDSTRING, 0, static_cast<LPARAM>(i));
        if (!path.empty() && cards[i].path == path)
            row = static_cast<int>(i);
    }
    // A row of -1 clears the selection. LB_SETCURSEL sends no LBN_SELCHANGE, so selecting the
    // recycle bin again here does not start its scan.
    SendMessageW(cardList, LB_SETCURSEL, row, 0);
    SendMessageW(cardList, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(cardList, nullptr, TRUE);
    InvalidateRect(hwnd, &cardHeadRect, FALSE);
    RefreshDestinations();
}

// The pointer is valid only until cards is rebuilt, so callers that start a scan copy the card
// first. The result is null without a list, without a selection, or on a row whose data is no card
// index.
const DriveInfo* App::SelectedDrive() {
    if (!cardList)
        return nullptr;
    LRESULT row = SendMessageW(cardList, LB_GETCURSEL, 0, 0);
    if (row == LB_ERR)
        return nullptr;
    LRESULT index = SendMessageW(cardList, LB_GETITEMDATA, row, 0);
    if (index < 0 || static_cast<size_t>(index) >= cards.size())
        return nullptr;
    return &cards[index];
}

bool App::CardShowsResults(int index) {
    if (index < 0 || static_cast<size_t>(index) >= cards.size())
        return false;
    // While a scan runs no card counts as showing results, even if rows are already there.
    if (!hasResults || job == Scan || rows.empty())
        return false;
    const std::wstring& path = cards[index].path;
    return CompareStringOrdinal(path.c_str(), static_cast<int>(path.size()), source.path.c_str(),
                                static_cast<int>(source.path.size()), TRUE) == CSTR_EQUAL;
}

bool App::CardHasLiveTree(int index) {
    if (tab != 0 || index < 0 || static_cast<size_t>(index) >= cards.size())
        return false;
    const DriveInfo& card = cards[index];
    // Three characters is the length of a drive root such as "D:\".
    return !card.recycleBin && card.kind == DriveInfo::Source && card.path.size() >= 3;
}

bool App::CardHasTreeIcon(int index) {
    if (CardShowsResults(index) || CardHasLiveTree(index))
        return true;
    return index >= 0 && static_cast<size_t>(index) < cards.size() && cards[index].recycleBin;
}

// Placeholder rows carry -1 as item data. The 112 units for a card must agree with DrawCard and
// CardTreeIconRect, which place their parts by the same height.
void App::MeasureCard(MEASUREITEMSTRUCT& item) {
    bool placeholder = item.itemData == static_cast<ULONG_PTR>(-1);
    item.itemHeight = placeholder ? placeholderHeight : widgets::Scale(112);
}

namespace {

// A selected placeholder row of the inline tree passes the selection on to a card: down past the
// placeholders when the user came from the open card or above it, else up to the open card.
void MoveSelectionOffPlaceholder(App& window, LRESULT row) {
    LRESULT index = SendMessageW(window.cardList, LB_GETITEMDATA, row, 0);
    if (index >= 0 && static_cast<size_t>(index) < window.cards.size())
        return;
    // Rows above the tree are not shifted, so the open card's index is also its row. With card 2
    // open over three placeholders, rows 3 to 5 are passed over and below is row 6. If the list
    // has no row 6, the selection returns to card 2.
    int target = window.cardTreeCard;
    int below = target + window.placeholderRows + 1;
    int count = static_cast<int>(SendMessageW(window.cardList, LB_GETCOUNT, 0, 0));
    if (window.lastCardRow >= 0 && window.lastCardRow <= target && below < count)
        target = below;
    SendMessageW(window.cardList, LB_SETCURSEL, target, 0);
}

} // namespace

void App::OnCardListCommand(int code) {
    if (code == LBN_DBLCLK) {
        const DriveInfo* card = SelectedDrive();
        if (!card || card->recycleBin)
            return;
        // The scan start may rebuild the cards, so it gets a copy.
        DriveInfo chosen = *card;
        StartScan(chosen);
        return;
    }
    if (code != LBN_SELCHANGE)
        return;
    // The old lastCardRow tells which side the user came from, so the selection is moved off a
    // placeholder before the field is updated.
    LRESULT row = SendMessageW(cardList, LB_GETCURSEL, 0, 0);
    if (row != LB_ERR)
        MoveSelectionOffPlaceholder(*this, row);
    // The row is read again because the move may have changed it. Without a selection it becomes
    // -1, which MoveSelectionOffPlaceholder does not count as coming from above.
    lastCardRow = static_cast<int>(SendMessageW(cardList, LB_GETCURSEL, 0, 0));
    const DriveInfo* card = SelectedDrive();
    // One click is enough for the recycle bin, unless its results are up already.
    if (card && card->recycleBin && job == None && (!hasResults || !source.recycleBin)) {
        DriveInfo chosen = *card;
        StartScan(chosen);
        return;
    }
    // With results present, a new selection leaves the destinations and the heading as they are.
    if (!hasResults) {
        RefreshDestinations();
        InvalidateRect(hwnd, &headingRect, FALSE);
    }
}
