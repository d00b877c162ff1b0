// Result rows: a row made from a found entry, the per-extension shell icon and type name, the
// texts and colours of the virtual list's cells, the list's notifications and the selection totals.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <algorithm>
#include <string>

#include "storage/text_utils.h"
#include "ui/app/app.h"
#include "ui/results/list_interaction.h"
#include "ui/widgets/palette.h"

namespace {

// The limit includes the dot: ".abcdefghijklmno" has 16 characters and is kept, while one letter
// more makes the file count as having no extension.
constexpr size_t kMaxExtensionLength = 16;
// Cannot collide with a file's key, because RowExtension returns either an empty string or text
// that starts with a dot.
const wchar_t kFolderKey[] = L"<folder>";

// The cache key of an extension: folders share one key, files use their stored extension.
std::wstring ExtensionKey(const std::wstring& ext, bool isFolder) {
    return isFolder ? kFolderKey : ext;
}

// The name the shell is asked about; it need not exist (SHGFI_USEFILEATTRIBUTES).
std::wstring QueryName(const std::wstring& ext, bool isFolder) {
    return isFolder ? L"folder" : L"file" + ext;
}

DWORD QueryAttributes(bool isFolder) {
    return isFolder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

// The extension of a file name, dot included and lower-cased; "" when it has none or is too long
// to be a useful group.
std::wstring RowExtension(const std::wstring& name) {
    // PathFindExtensionW points at the last dot or at the terminating zero, so a name without an
    // extension gives an empty string. Copying it lets the lower-casing below work in place
    // without touching name.
    std::wstring ext = PathFindExtensionW(name.c_str());
    if (ext.size() > kMaxExtensionLength)
        return {};
    // ".JPG" and ".jpg" must become the same text here, or they would get separate cache entries
    // and separate extension counts.
    if (!ext.empty())
        CharLowerBuffW(ext.data(), static_cast<DWORD>(ext.size()));
    return ext;
}

// Stands in when the shell returns no type name. ".abc" gives "abc 파일"; both "" and a lone "." are
// shorter than two characters and give the plain word for a file.
std::wstring FallbackTypeName(const std::wstring& ext, bool isFolder) {
    if (isFolder)
        return L"파일 폴더";
    if (ext.size() < 2)
        return L"파일";
    return ext.substr(1) + L" 파일";
}

// The order of the tests decides the text. Folders and videos with a missing index are answered
// before the rating is looked at, and the notes on good rows come last, so a Medium row with
// contentCheck 1 still reads as medium.
std::wstring RecoverabilityText(const ResultRow& row) {
    if (row.isFolder)
        return L"폴더";
    if (row.videoIndexMissing)
        return L"◐ 고쳐서 살림 (동영상 색인)";
    switch (row.rating) {
    case Ntfs::Rating::Medium:
        return L"● 중간";
    case Ntfs::Rating::Bad:
        return L"● 나쁨";
    case Ntfs::Rating::Encrypted:
        return L"● 암호화됨";
    case Ntfs::Rating::NoLocation:
        return L"○ 이름만 (위치 모름)";
    }
    // Reached only by ratings without a case above. A restore point copy whose content was also
    // checked shows the restore point note.
    if (row.restorePointCopy)
        return L"● 좋음 (복원 지점)";
    if (row.contentCheck == 1)
        return L"● 좋음 (내용 확인)";
    return L"● 좋음";
}

// The first match wins, so a row with several marks shows only one. Carved rows, live recycle bin
// items and index names show no record number; a restored recycle bin name is mentioned only when
// neither a restore point nor the log file is the source.
std::wstring RecordText(const ResultRow& row) {
    if (row.carved)
        return L"(조각)";
    if (row.liveRecycleItem)
        return L"(휴지통)";
    std::wstring number = L"#" + GroupDigits(row.recordNumber);
    if (row.restorePointCopy)
        return number + L" 복원 지점 사본";
    if (row.origin == Ntfs::EntryOrigin::LogFileCopy)
        return number + L" 변경 기록";
    if (row.origin == Ntfs::EntryOrigin::IndexName)
        return L"(이름만) 폴더 색인";
    if (row.recycleNameRestored)
        return number + L" 비운 휴지통";
    return number;
}

// The letters keep the order R, H, S, A, C, E: a read-only, archived and compressed file gives
// "RAC". C and E are read from the row's flags because MakeRow has already merged the attribute
// bits into them.
std::wstring AttributeLetters(const ResultRow& row) {
    std::wstring letters;
    if (row.attributes & FILE_ATTRIBUTE_READONLY)
        letters += L'R';
    if (row.attributes & FILE_ATTRIBUTE_HIDDEN)
        letters += L'H';
    if (row.attributes & FILE_ATTRIBUTE_SYSTEM)
        letters += L'S';
    if (row.attributes & FILE_ATTRIBUTE_ARCHIVE)
        letters += L'A';
    if (row.compressed)
        letters += L'C';
    if (row.encrypted)
        letters += L'E';
    return letters;
}

// The column numbers are the list's subitem indexes, and CellColor uses the same ones, so a column
// moved here must move there too. owner is not const because asking for a type name may fill its
// cache.
std::wstring CellText(App& owner, const ResultRow& row, int column) {
    switch (column) {
    case 0:
        return row.name;
    case 1:
        return row.isFolder ? std::wstring() : FormatByteSize(row.size);
    case 2:
        return owner.ExtensionTypeName(row.ext, row.isFolder);
    case 3:
        return RecoverabilityText(row);
    case 4:
        return *row.folder;
    case 5:
        return FormatFileTime(row.recordChanged);
    case 6:
        return FormatFileTime(row.modified);
    case 7:
        return FormatFileTime(row.created);
    case 8:
        return RecordText(row);
    case 9:
        return AttributeLetters(row);
    }
    return {};
}

// Looks at the rating alone for files, so a row whose text reports a repaired video index still
// takes the colour of its rating.
COLORREF RecoverabilityColor(const ResultRow& row) {
    const widgets::ThemePalette& palette = widgets::Palette;
    if (row.isFolder)
        return palette.c6;
    switch (row.rating) {
    case Ntfs::Rating::Medium:
        return palette.c15;
    case Ntfs::Rating::Bad:
        return palette.c16;
    case Ntfs::Rating::Encrypted:
    case Ntfs::Rating::NoLocation:
        return palette.c17;
    }
    return palette.c14;
}

COLORREF CellColor(const ResultRow& row, int column) {
    switch (column) {
    case 0:
    case 1:
        return widgets::Palette.c5;
    case 3:
        return RecoverabilityColor(row);
    case 8:
    case 9:
        return widgets::Palette.c7;
    }
    return widgets::Palette.c6;
}

// The row shown at list position item, or null outside the visible rows.
const ResultRow* VisibleRow(const App& owner, int64_t item) {
    if (item < 0 || static_cast<uint64_t>(item) >= owner.visibleRows.size())
        return nullptr;
    // visibleRows holds indexes into rows, so a position is resolved in two steps: with
    // visibleRows {5, 9, 12}, position 2 is rows[12].
    return &owner.rows[owner.visibleRows[item]];
}

// One burst of selection changes posts one recount.
void RequestSelectionRecount(App& owner) {
    // The flag stays set until UpdateSelectionTotals clears it, so 500 changes before that message
    // is handled cost one recount.
    if (owner.selectionMsgPending)
        return;
    owner.selectionMsgPending = true;
    PostMessageW(owner.hwnd, MsgSelectionChanged, 0, 0);
}

// A single newly selected row is shown (previewed or revealed) once the selection has settled.
void OnItemChanged(App& owner, const NMLISTVIEW& change) {
    RequestSelectionRecount(owner);
    bool selectedNow = (change.uNewState & LVIS_SELECTED) && !(change.uOldState & LVIS_SELECTED);
    // An item of -1 means that the change applies to the whole list, so there is no single row to
    // show.
    if (change.iItem < 0 || !selectedNow || ListView_GetSelectedCount(owner.resultList) != 1)
        return;
    if (!VisibleRow(owner, change.iItem))
        return;
    // Stores the index into rows rather than the list position, so sorting or filtering before the
    // timer fires does not change which row is meant.
    owner.pendingRow = static_cast<int>(owner.visibleRows[change.iItem]);
    // Setting a timer that is already running restarts it, so moving quickly through the list
    // shows only the row where the selection rests for 120 ms.
    SetTimer(owner.hwnd, TimerShowRow, 120, nullptr);
}

void OnKeyDown(App& owner, const NMLVKEYDOWN& key) {
    // GetKeyState is negative while the key is down. Item -1 selects the whole list in one call.
    if (key.wVKey == 'A' && GetKeyState(VK_CONTROL) < 0)
        ListView_SetItemState(owner.resultList, -1, LVIS_SELECTED, LVIS_SELECTED);
}

} // namespace

// Copies what the list needs, so that drawing and sorting can work without the entry. index must
// be the entry's position in the scan state, as BuildRows passes it, since the row has no other
// way back.
ResultRow App::MakeRow(const Ntfs::Entry& entry, uint32_t index) {
    ResultRow row;
    row.entryIndex = index;
    row.name = entry.name;
    row.isFolder = entry.isFolder;
    if (!entry.isFolder)
        row.ext = RowExtension(entry.name);
    // Only the address is kept, so the text must outlive the row.
    row.folder = &entry.folder.Text();
    // Carved entries are tested first and get the empty key whatever their folder says. A folder
    // "b" in "C:\a" is keyed by "C:\a\b", the same path that keys the files directly inside it.
    if (entry.carved)
        row.folderKey = Ntfs::EmptyInternedPath();
    else if (entry.isFolder)
        row.folderKey = Ntfs::InternPath(FolderKey(JoinPath(entry.folder.Text(), entry.name)));
    else
        row.folderKey = Ntfs::InternPath(FolderKey(entry.folder.Text()));
    row.size = entry.size;
    row.recordNumber = entry.recordNumber;
    row.created = entry.created;
    row.modified = entry.modified;
    row.recordChanged = entry.recordChanged;
    row.attributes = entry.attributes;
    row.rating = entry.rating;
    row.origin = entry.origin;
    row.carved = entry.carved;
    row.liveRecycleItem = entry.liveRecycleItem;
    row.recycleNameRestored = entry.recycleNameRestored;
    row.restorePointCopy = entry.restorePointCopy;
    row.contentCheck = entry.contentCheck;
    row.videoIndexMissing = entry.videoIndexMissing;
    // Either source is enough: the entry's own flag or the attribute bit.
    row.compressed = entry.compressed || (entry.attributes & FILE_ATTRIBUTE_COMPRESSED);
    row.encrypted = entry.encrypted || (entry.attributes & FILE_ATTRIBUTE_ENCRYPTED);
    // Must follow the assignments of ext and isFolder, which choose the icon.
    row.icon = ExtensionIcon(row.ext, row.isFolder);
    return row;
}

// Asks the shell once per key, so thousands of ".jpg" rows cost one query. The zeroed info makes a
// query that fills in nothing yield index 0, which is cached like any other result.
int32_t App::ExtensionIcon(const std::wstring& ext, bool isFolder) {
    std::wstring key = ExtensionKey(ext, isFolder);
    if (auto found = iconCache.find(key); found != iconCache.end())
        return found->second;
    SHFILEINFOW info = {};
    SHGetFileInfoW(QueryName(ext, isFolder).c_str(), QueryAttributes(isFolder), &info, sizeof info,
                   SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES);
    return iconCache[key] = info.iIcon;
}

// Unlike the icon, the type name is not fetched by MakeRow but on first request. The result refers
// to the cache's own string, which CellText copies.
const std::wstring& App::ExtensionTypeName(const std::wstring& ext, bool isFolder) {
    std::wstring key = ExtensionKey(ext, isFolder);
    if (auto found = typeNameCache.find(key); found != typeNameCache.end())
        return found->second;
    SHFILEINFOW info = {};
    SHGetFileInfoW(QueryName(ext, isFolder).c_str(), QueryAttributes(isFolder), &info, sizeof info,
                   SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES);
    // Guarantees a terminator before the array is read as a string.
    info.szTypeName[std::size(info.szTypeName) - 1] = L'\0';
    std::wstring name = info.szTypeName[0] ? info.szTypeName : FallbackTypeName(ext, isFolder);
    return typeNameCache[key] = std::move(name);
}

// Fills only what the mask asks for. For a position outside the visible rows, info stays as it
// came.
void App::RowText(NMLVDISPINFOW& info) {
    const ResultRow* row = VisibleRow(*this, info.item.iItem);
    if (!row)
        return;
    if (info.item.mask & LVIF_IMAGE)
        info.item.iImage = row->icon;
    // Requiring room for at least one character keeps the subtraction below from going negative
    // and turning into a huge size.
    if (!(info.item.mask & LVIF_TEXT) || !info.item.pszText || info.item.cchTextMax < 1)
        return;
    std::wstring text = CellText(*this, *row, info.item.iSubItem);
    // cchTextMax includes the terminator, so 260 leaves 259 characters of text. copy adds no
    // terminator, hence the explicit zero afterwards.
    size_t length = std::min(text.size(), static_cast<size_t>(info.item.cchTextMax - 1));
    text.copy(info.item.pszText, length);
    info.item.pszText[length] = L'\0';
}

LRESULT App::RowColor(NMLVCUSTOMDRAW& draw) {
    switch (draw.nmcd.dwDrawStage) {
    // Both stages can share one answer because CDRF_NOTIFYITEMDRAW and CDRF_NOTIFYSUBITEMDRAW have
    // the same value. Without it the control would never ask about single cells.
    case CDDS_PREPAINT:
    case CDDS_ITEMPREPAINT:
        return CDRF_NOTIFYSUBITEMDRAW;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
        const ResultRow* row = VisibleRow(*this, static_cast<int64_t>(draw.nmcd.dwItemSpec));
        draw.clrText = row ? CellColor(*row, draw.iSubItem) : widgets::Palette.c5;
        return CDRF_NEWFONT;
    }
    }
    return CDRF_DODEFAULT;
}

void App::UpdateSelectionTotals() {
    // Cleared before counting, so that a later change can post a new recount.
    selectionMsgPending = false;
    selectedCount = 0;
    selectedBytes = 0;
    for (int item = ListView_GetNextItem(resultList, -1, LVNI_SELECTED); item >= 0;
         item = ListView_GetNextItem(resultList, item, LVNI_SELECTED)) {
        const ResultRow* row = VisibleRow(*this, item);
        // Positions come in ascending order, so once one lies past the visible rows, the following
        // ones do too.
        if (!row)
            break;
        ++selectedCount;
        selectedBytes += row->size;
    }
    InvalidateRect(hwnd, &statusRect, FALSE);
}

// Returns true when the notification was handled; result is then the answer for the control, and
// only custom drawing needs one other than 0. header is the first member of each larger structure,
// so its code decides which cast is valid.
bool App::OnResultListNotify(NMHDR& header, LRESULT& result) {
    result = 0;
    switch (header.code) {
    case LVN_GETDISPINFOW:
        RowText(reinterpret_cast<NMLVDISPINFOW&>(header));
        return true;
    case NM_CUSTOMDRAW:
        result = RowColor(reinterpret_cast<NMLVCUSTOMDRAW&>(header));
        return true;
    case LVN_COLUMNCLICK:
        OnColumnClick(reinterpret_cast<const NMLISTVIEW&>(header).iSubItem);
        return true;
    case LVN_ITEMCHANGED:
        OnItemChanged(*this, reinterpret_cast<const NMLISTVIEW&>(header));
        return true;
    // A virtual list reports the selection of a range this way instead of item by item. Only the
    // totals are refreshed, as no single row stands out to be shown.
    case LVN_ODSTATECHANGED:
        RequestSelectionRecount(*this);
        return true;
    case LVN_BEGINDRAG:
        ListInteraction::BeginDrag(reinterpret_cast<const NMLISTVIEW&>(header).iItem);
        return true;
    case LVN_KEYDOWN:
        OnKeyDown(*this, reinterpret_cast<const NMLVKEYDOWN&>(header));
        return true;
    }
    return false;
}
