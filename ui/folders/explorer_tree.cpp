// The explorer folder tree of the right panel's "원본 경로" tab: the computer's drives (or, in the
// format-recovery tab, the roots of the found paths) with the folders that exist now merged with
// those known only from the found items, the filter a click sets, the reveal of a row's folder
// and the tree's recovery menu.
#include <windows.h>

#include <shellapi.h>
#include <shlwapi.h>

#include <algorithm>
#include <map>
#include <new>
#include <unordered_set>
#include <utility>

#include "storage/drive_list.h"
#include "storage/text_utils.h"
#include "ui/app/app.h"
#include "ui/app/keep_alive.h"
#include "ui/folders/folder_trees.h"
#include "ui/results/filter_bar.h"
#include "ui/widgets/gdi_scope.h"
#include "ui/widgets/palette.h"

namespace {

using widgets::Palette;
using widgets::Scale;

// Compared with what TrackTreeItemMenu returns, where 0 means that nothing was chosen, so the id
// must not be 0.
constexpr UINT kRecoverFolderCommand = 427;

// Switches the tree's redrawing off for the outermost of nested fills and on again when that one
// ends.
class RedrawHold {
public:
    // Holds nest: SelectExplorerFolder keeps one while ExpandExplorerItem takes its own. The count
    // goes 0 to 1 and switches drawing off, then 1 to 2 and sends nothing.
    explicit RedrawHold(App& owner) : owner(owner) {
        if (owner.explorerRedrawHold++ == 0)
            SendMessageW(owner.explorerTree, WM_SETREDRAW, FALSE, 0);
    }
    RedrawHold(const RedrawHold&) = delete;
    RedrawHold& operator=(const RedrawHold&) = delete;
    ~RedrawHold() {
        // Only the step from 1 to 0 switches drawing on. If an inner hold did it, the tree would
        // paint half-filled levels while the outer fill still runs.
        if (--owner.explorerRedrawHold == 0)
            SendMessageW(owner.explorerTree, WM_SETREDRAW, TRUE, 0);
    }

private:
    App& owner;
};

// Sets explorerBusy for its scope, so the tree's notifications caused by the program are ignored.
class BusyScope {
public:
    // A plain flag, not a count: the end of an inner scope would clear it for the outer one too.
    // BuildExplorerTree and SelectExplorerFolder each open one, and neither calls the other.
    explicit BusyScope(App& owner) : owner(owner) { owner.explorerBusy = true; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
    ~BusyScope() { owner.explorerBusy = false; }

private:
    App& owner;
};

// The node of a tree item, or null when its lParam does not index explorerNodes.
ExplorerNode* NodeOf(App& owner, HTREEITEM item) {
    // A null item is allowed, so the result of a hit test or of TreeView_GetSelection can be
    // passed in unchecked.
    if (!item)
        return nullptr;
    TVITEMW data = {};
    data.mask = TVIF_PARAM | TVIF_HANDLE;
    data.hItem = item;
    if (!TreeView_GetItem(owner.explorerTree, &data))
        return nullptr;
    if (data.lParam < 0 || static_cast<size_t>(data.lParam) >= owner.explorerNodes.size())
        return nullptr;
    // The pointer leads into a vector that AddExplorerItem appends to. It holds only until the
    // next item is added or the tree is rebuilt, so copy what is needed before either.
    return &owner.explorerNodes[data.lParam];
}

// Replaces the guess AddExplorerItem made about children, once it is known whether the item has
// some; 0 takes the expand button away, 1 shows it.
void SetChildrenMark(HWND tree, HTREEITEM item, int children) {
    TVITEMW data = {};
    data.mask = TVIF_CHILDREN | TVIF_HANDLE;
    data.hItem = item;
    data.cChildren = children;
    TreeView_SetItem(tree, &data);
}

std::wstring ItemText(HWND tree, HTREEITEM item) {
    // Room for 260 characters and the terminator; a longer name comes back cut, which is why
    // SelectExplorerFolder compares no more than 260 characters. The zeroed buffer makes a failed
    // query return an empty text.
    wchar_t text[261] = {};
    TVITEMW data = {};
    data.mask = TVIF_TEXT | TVIF_HANDLE;
    data.hItem = item;
    data.pszText = text;
    data.cchTextMax = 261;
    TreeView_GetItem(tree, &data);
    return text;
}

// An index into the system's small image list, the same numbering that AddExplorerItem passes on
// as the item's image. A failed query leaves it at 0.
int DriveIcon(const std::wstring& root) {
    SHFILEINFOW info = {};
    SHGetFileInfoW(root.c_str(), 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
    return info.iIcon;
}

// The drives of the computer that a user can scan and browse: network drives are left out, CD,
// DVD and removable drives stay.
void FillExplorerDrives(std::vector<ExplorerDrive>& drives) {
    for (const std::wstring& root : LogicalDriveRoots()) {
        UINT type = GetDriveTypeW(root.c_str());
        if (type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR || type == DRIVE_REMOTE)
            continue;
        wchar_t label[261] = {};
        // Without this mode, a card reader or disc drive with no medium could bring up a system
        // error box for each volume query. The old mode is put back right after.
        UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS);
        // A drive that cannot be read is still listed: the empty label makes the next lines fall
        // back to the caption of its drive type.
        if (!GetVolumeInformationW(root.c_str(), label, 261, nullptr, nullptr, nullptr, nullptr, 0))
            label[0] = 0;
        SetErrorMode(oldMode);
        std::wstring name = label[0] ? std::wstring(label) : DriveTypeCaption(type);
        // A root "C:\" labelled Data becomes "Data (C:)", as the first two characters of the root
        // are the letter and the colon.
        drives.push_back({name + L" (" + root.substr(0, 2) + L")", root, DriveIcon(root)});
    }
}

// The folders now on the drive directly under path, hidden, system and junction folders included,
// keyed by their lower-cased name.
void ListLiveChildren(const std::wstring& path, std::map<std::wstring, std::pair<std::wstring, bool>>& children) {
    // The real System32 of a 64-bit system, not the 32-bit view this process would get.
    Wow64RedirectGuard redirect;
    UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS);
    WIN32_FIND_DATAW data;
    // The "\\?\" prefix lifts the usual path length limit and stops the system from trimming names
    // that end in a dot or a space. The path C:\Users is searched as "\\?\C:\Users\*".
    std::wstring pattern = L"\\\\?\\" + JoinPath(path, L"*");
    // The limit to directories is only a hint that a file system may ignore, so the attribute is
    // still tested for each entry below. FindExInfoBasic skips the short names, which are not used
    // here.
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchLimitToDirectories,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
    // A folder that cannot be opened, for lack of rights or because it is gone, adds nothing to
    // the map and raises no error.
    if (find != INVALID_HANDLE_VALUE) {
        do {
            KeepAlive();
            if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                continue;
            std::wstring name = data.cFileName;
            if (name == L"." || name == L"..")
                continue;
            // The false marks the name as live. ExpandExplorerItem adds the found names
            // afterwards, also with try_emplace, so a live entry made here wins over a found one
            // of the same lower-cased name.
            children.try_emplace(LowerCopy(name), name, false);
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    SetErrorMode(oldMode);
}

// Whether the item is the tree's caret item, which the tree draws in the accent colours.
bool IsCaret(const NMTVCUSTOMDRAW& draw) {
    return reinterpret_cast<HTREEITEM>(draw.nmcd.dwItemSpec) == TreeView_GetSelection(draw.nmcd.hdr.hwndFrom);
}

// The red "삭제됨" badge right of a found-only item's text.
void DrawDeletedBadge(HWND tree, const NMTVCUSTOMDRAW& draw) {
    RECT text;
    // TRUE asks for the rectangle of the text alone, without icon and indent, so the badge follows
    // the end of the name. The call fails for an item that is not in view, and then nothing is
    // drawn.
    if (!TreeView_GetItemRect(tree, reinterpret_cast<HTREEITEM>(draw.nmcd.dwItemSpec), &text, TRUE))
        return;
    static const std::wstring kBadge = L"삭제됨";
    int width = widgets::TextWidth(widgets::ScreenDc().Get(), widgets::Fonts.tiny, kBadge);
    int height = Scale(16);
    int top = text.top + (text.bottom - text.top - height) / 2;
    // At a scale of 1 and in a row 20 high, the badge starts 2 below the top and 6 right of the
    // text. The 10 added to the text width leaves 5 on either side, as the text is centred.
    RECT badge = {text.right + Scale(6), top, text.right + Scale(6) + width + Scale(10), top + height};
    HDC dc = draw.nmcd.hdc;
    widgets::FillRoundRect(dc, badge, Scale(3), Palette.c21, Palette.c25);
    widgets::Selection font(dc, widgets::Fonts.tiny);
    SetTextColor(dc, Palette.c25);
    int oldMode = SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, kBadge.c_str(), -1, &badge, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SetBkMode(dc, oldMode);
}

} // namespace

HTREEITEM TreeItemAtCursor(HWND tree, POINT& cursor) {
    GetCursorPos(&cursor);
    TVHITTESTINFO hit = {};
    // Only the copy in hit is turned into client coordinates; cursor stays in screen coordinates,
    // which the menu needs later.
    hit.pt = cursor;
    ScreenToClient(tree, &hit.pt);
    return TreeView_HitTest(tree, &hit);
}

UINT TrackTreeItemMenu(HWND tree, HTREEITEM item, HMENU menu, POINT cursor, HWND owner) {
    // The drop-target mark highlights the item without moving the selection, so a right click does
    // not set the folder filter through TVN_SELCHANGED. It is taken off as soon as the menu
    // closes.
    TreeView_SelectDropTarget(tree, item);
    UINT chosen = FilterBar::trackMenu(menu, TPM_RIGHTBUTTON, cursor.x, cursor.y, owner);
    TreeView_SelectDropTarget(tree, nullptr);
    // The menu belongs to this function from the call on: it is destroyed whether or not a command
    // was chosen, and the caller must not use it again.
    DestroyMenu(menu);
    return chosen;
}

void DrawTreeChevron(HWND tree, const NMTVCUSTOMDRAW& draw, COLORREF background) {
    HTREEITEM item = reinterpret_cast<HTREEITEM>(draw.nmcd.dwItemSpec);
    TVITEMW data = {};
    data.mask = TVIF_STATE | TVIF_CHILDREN | TVIF_HANDLE;
    data.hItem = item;
    data.stateMask = TVIS_EXPANDED;
    // cChildren is the mark set at insertion or by SetChildrenMark, so a live folder not yet
    // filled has a chevron too.
    if (!TreeView_GetItem(tree, &data) || data.cChildren == 0)
        return;
    RECT text;
    if (!TreeView_GetItemRect(tree, item, &text, TRUE))
        return;
    int halfIndent = static_cast<int>(TreeView_GetIndent(tree)) / 2;
    int iconWidth = 0, iconHeight = 0;
    if (HIMAGELIST images = TreeView_GetImageList(tree, TVSIL_NORMAL))
        ImageList_GetIconSize(images, &iconWidth, &iconHeight);
    // Walks left from the text over the icon and a small gap to the middle of the button column.
    // With text at 60, an indent of 20, a 16 wide icon and a gap of 3, x is 60 - 10 - 3 - 16 = 31,
    // and the filled box runs from 22 to 40.
    int x = text.left - halfIndent - Scale(3) - iconWidth;
    int y = (text.top + text.bottom) / 2;
    HDC dc = draw.nmcd.hdc;
    if (background != CLR_INVALID) {
        RECT box = {x - halfIndent + 1, text.top, x + halfIndent - 1, text.bottom};
        widgets::FillSolid(dc, box, background);
    }
    int width = Scale(1) >= 2 ? Scale(1) : 1;
    widgets::GdiObject pen(CreatePen(PS_SOLID, width, RGB(230, 230, 230)));
    widgets::Selection chosen(dc, pen.Get());
    POINT points[3];
    // An open item gets a chevron pointing down, a closed one a chevron pointing right; both are
    // centred on x and y.
    if (data.state & TVIS_EXPANDED) {
        points[0] = {x - Scale(4), y - Scale(2)};
        points[1] = {x, y + Scale(2)};
        points[2] = {x + Scale(4), y - Scale(2)};
    } else {
        points[0] = {x - Scale(2), y - Scale(4)};
        points[1] = {x + Scale(2), y};
        points[2] = {x - Scale(2), y + Scale(4)};
    }
    Polyline(dc, points, 3);
}

void App::CollectFoundFolders() {
    foundFolders.clear();
    try {
        std::unordered_set<std::wstring> seen;
        for (const ResultRow& row : rows) {
            KeepAlive();
            // A folder row stands for itself, so its own name is added to the path; a file row
            // contributes only the folder it lies in.
            std::wstring path = row.isFolder ? JoinPath(*row.folder, row.name) : *row.folder;
            // Many rows share a folder, and a path already seen would only repeat the same
            // entries.
            if (!seen.insert(path).second)
                continue;
            std::vector<std::wstring> parts = SplitPath(path);
            if (parts.empty())
                continue;
            std::wstring sofar = parts[0];
            // The bare index creates an empty entry for the root. Without it, a root with files
            // directly in it and no subfolders would have no key, and BuildExplorerTree could not
            // list it in tab 1.
            if (source.wholeDisk)
                foundFolders[FolderKey(sofar)];
            for (size_t i = 1; i < parts.size(); ++i) {
                foundFolders[FolderKey(sofar)].try_emplace(LowerCopy(parts[i]), parts[i]);
                sofar = JoinPath(sofar, parts[i]);
            }
        }
    } catch (const std::bad_alloc&) {
        // The tree shows what was collected so far.
    }
}

HTREEITEM App::AddExplorerItem(HTREEITEM parent, const std::wstring& text, const std::wstring& path,
                               bool foundOnly, int image, int selectedImage) {
    // The node goes in first, so the item's lParam is the index of the last element. Nodes are
    // never removed one by one, which keeps each index valid until BuildExplorerTree clears the
    // whole vector. The push may move the vector and leave pointers from NodeOf dangling.
    explorerNodes.push_back({path, foundOnly, false});
    TVINSERTSTRUCTW insert = {};
    insert.hParent = parent;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_CHILDREN;
    // The structure wants a writable pointer, but an insertion only reads the text and the tree
    // keeps its own copy.
    insert.item.pszText = const_cast<wchar_t*>(text.c_str());
    insert.item.lParam = static_cast<LPARAM>(explorerNodes.size() - 1);
    insert.item.iImage = image;
    insert.item.iSelectedImage = selectedImage;
    // A found-only folder can hold only found subfolders; a live one may hold anything.
    insert.item.cChildren = !foundOnly || foundFolders.count(FolderKey(path)) ? 1 : 0;
    return TreeView_InsertItem(explorerTree, &insert);
}

// Rebuilds the top level only; deeper levels are filled by ExpandExplorerItem on demand. The busy
// flag keeps selection changes during the deletion from touching the folder filter.
void App::BuildExplorerTree() {
    BusyScope busy(*this);
    {
        RedrawHold hold(*this);
        TreeView_DeleteAllItems(explorerTree);
        explorerNodes.clear();
        // Forgets the folder last revealed, so the next SelectExplorerFolder walks the new tree
        // instead of taking the folder as already shown.
        explorerSelection.clear();
        if (tab == 1) {
            std::vector<std::wstring> roots;
            // A key that is no longer than its own root part is a root; the other keys are folders
            // below one and appear when their parent is expanded.
            for (const auto& folder : foundFolders)
                if (RootLength(folder.first) == folder.first.size())
                    roots.push_back(folder.first);
            std::sort(roots.begin(), roots.end(), [](const std::wstring& a, const std::wstring& b) {
                return StrCmpLogicalW(a.c_str(), b.c_str()) < 0;
            });
            // The label drops the last two characters, the colon and backslash of a drive root,
            // while the node keeps the full root. Passing true for found-only keeps
            // ExpandExplorerItem from looking for these roots on the computer's drives.
            for (const std::wstring& root : roots)
                AddExplorerItem(TVI_ROOT, root.substr(0, root.size() - 2), root, true, folderIcon, openFolderIcon);
        } else {
            // The drives are queried only while the list is empty; later builds reuse the stored
            // labels and icons.
            if (explorerDrives.empty())
                FillExplorerDrives(explorerDrives);
            for (const ExplorerDrive& drive : explorerDrives)
                AddExplorerItem(TVI_ROOT, drive.text, drive.root, false, drive.icon, drive.icon);
        }
    }
    // Stands after the inner block on purpose: the hold has ended there, so the repaint is asked
    // for with drawing on again.
    InvalidateRect(explorerTree, nullptr, TRUE);
}

void App::ExpandExplorerItem(HTREEITEM item) {
    ExplorerNode* node = NodeOf(*this, item);
    if (!node || node->filled)
        return;
    // Set before the children are gathered, so a further call for the same item returns at once
    // and cannot insert them twice.
    node->filled = true;
    // The node may move when children are appended; keep copies.
    std::wstring path = node->path;
    bool foundOnly = node->foundOnly;
    std::map<std::wstring, std::pair<std::wstring, bool>> children;
    if (!foundOnly)
        ListLiveChildren(path, children);
    // A folder on the drive keeps its live name's letter case and is never marked found-only.
    if (auto found = foundFolders.find(FolderKey(path)); found != foundFolders.end())
        for (const auto& [lower, name] : found->second)
            children.try_emplace(lower, name, true);
    // The map is ordered by plain character codes, so the names are sorted again the way Explorer
    // shows them: "Folder 2" comes before "Folder 10".
    std::vector<std::pair<std::wstring, bool>> sorted;
    sorted.reserve(children.size());
    for (auto& child : children)
        sorted.push_back(std::move(child.second));
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return StrCmpLogicalW(a.first.c_str(), b.first.c_str()) < 0;
    });
    RedrawHold hold(*this);
    for (const auto& [name, childFoundOnly] : sorted) {
        KeepAlive();
        AddExplorerItem(item, name, JoinPath(path, name), childFoundOnly, folderIcon, openFolderIcon);
    }
    // A live folder is inserted with an expand button without looking inside; one that proves to
    // be empty loses it here.
    if (sorted.empty())
        SetChildrenMark(explorerTree, item, 0);
}

// Keeps a single branch open per level. A top-level item has no parent, so its siblings are walked
// from the tree's root item. Collapsing leaves the child items in place, so the filled flags of
// their nodes stay true.
void App::CollapseSiblings(HTREEITEM item) {
    HTREEITEM parent = TreeView_GetParent(explorerTree, item);
    HTREEITEM sibling = parent ? TreeView_GetChild(explorerTree, parent) : TreeView_GetRoot(explorerTree);
    for (; sibling; sibling = TreeView_GetNextSibling(explorerTree, sibling)) {
        if (sibling == item)
            continue;
        if (TreeView_GetItemState(explorerTree, sibling, TVIS_EXPANDED) & TVIS_EXPANDED)
            TreeView_Expand(explorerTree, sibling, TVE_COLLAPSE);
    }
}

// Reveals a folder by walking its path part by part from the root item, filling each level on the
// way and adding folders the tree lacks. It moves only the caret; folderFilter is left as it is.
void App::SelectExplorerFolder(const std::wstring& folder) {
    std::vector<std::wstring> parts = SplitPath(folder);
    if (parts.empty())
        return;
    std::wstring key = FolderKey(folder);
    // The remembered key alone is not enough: a click moves the caret without changing
    // explorerSelection, so the caret item's own path is compared too.
    if (key == explorerSelection) {
        const ExplorerNode* shown = NodeOf(*this, TreeView_GetSelection(explorerTree));
        if (shown && FolderKey(shown->path) == key)
            return;
    }
    explorerSelection = key;
    BusyScope busy(*this);
    std::wstring rootKey = FolderKey(parts[0]);
    HTREEITEM current = TreeView_GetRoot(explorerTree);
    for (; current; current = TreeView_GetNextSibling(explorerTree, current)) {
        const ExplorerNode* node = NodeOf(*this, current);
        if (node && !node->path.empty() && FolderKey(node->path) == rootKey)
            break;
    }
    // No top-level item matches, for instance for a drive that is not listed; the tree then stays
    // as it was.
    if (!current)
        return;
    {
        RedrawHold hold(*this);
        CollapseSiblings(current);
        for (size_t i = 1; i < parts.size(); ++i) {
            // The children must exist before they can be searched. The TVE_EXPAND further down
            // triggers the same fill through the notification, which returns at once because the
            // node is already filled.
            ExpandExplorerItem(current);
            HTREEITEM child = TreeView_GetChild(explorerTree, current);
            // Letter case is ignored, since the path in the results and the live folder may spell
            // the same name differently.
            for (; child; child = TreeView_GetNextSibling(explorerTree, child))
                if (_wcsnicmp(ItemText(explorerTree, child).c_str(), parts[i].c_str(), 260) == 0)
                    break;
            if (!child) {
                // A folder of the results that the tree did not list, such as one below a found
                // folder whose parent was never found itself.
                const ExplorerNode* node = NodeOf(*this, current);
                // Builds the path as a copy before AddExplorerItem appends a node, which may move
                // the one node points to.
                std::wstring path = JoinPath(node ? node->path : parts[0], parts[i]);
                child = AddExplorerItem(current, parts[i], path, true, folderIcon, openFolderIcon);
                // The parent may have been marked childless when it was inserted or filled, so it
                // is given its button before it is expanded.
                SetChildrenMark(explorerTree, current, 1);
            }
            TreeView_Expand(explorerTree, current, TVE_EXPAND);
            CollapseSiblings(child);
            current = child;
        }
        // The target is shown closed, with only the folders leading to it open.
        if (TreeView_GetItemState(explorerTree, current, TVIS_EXPANDED) & TVIS_EXPANDED)
            TreeView_Expand(explorerTree, current, TVE_COLLAPSE);
        // The selection change this sends is ignored by OnExplorerTreeNotify because busy is still
        // in scope.
        TreeView_SelectItem(explorerTree, current);
        TreeView_EnsureVisible(explorerTree, current);
    }
    InvalidateRect(explorerTree, nullptr, TRUE);
}

// Colours are set before an item is painted, and the bar and badge are drawn after it. The second
// stage reaches only items whose first stage answered with CDRF_NOTIFYPOSTPAINT, so a new
// decoration needs that flag as well.
LRESULT App::DrawExplorerItem(NMTVCUSTOMDRAW& draw) {
    if (draw.nmcd.dwDrawStage == CDDS_PREPAINT)
        return CDRF_NOTIFYITEMDRAW;
    const ExplorerNode* node =
        draw.nmcd.lItemlParam >= 0 && static_cast<size_t>(draw.nmcd.lItemlParam) < explorerNodes.size()
            ? &explorerNodes[draw.nmcd.lItemlParam]
            : nullptr;
    bool foundOnly = node && node->foundOnly;
    bool caret = IsCaret(draw);
    if (draw.nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
        if (caret) {
            // With the selected and focus states left on, the tree would paint the row in its own
            // selection colours and disregard the two set here.
            draw.nmcd.uItemState &= ~(CDIS_SELECTED | CDIS_FOCUS);
            draw.clrText = Palette.c10;
            draw.clrTextBk = Palette.c8;
            return CDRF_NEWFONT | CDRF_NOTIFYPOSTPAINT;
        }
        if (foundOnly) {
            if (!(draw.nmcd.uItemState & CDIS_SELECTED))
                draw.clrText = Palette.c7;
            return CDRF_NEWFONT | CDRF_NOTIFYPOSTPAINT;
        }
        return CDRF_DODEFAULT;
    }
    if (draw.nmcd.dwDrawStage == CDDS_ITEMPOSTPAINT) {
        if (caret) {
            const RECT& row = draw.nmcd.rc;
            // In a row 20 high at a scale of 1, the bar covers 2 to 6 across and 3 to 17 down.
            RECT bar = {row.left + Scale(2), row.top + Scale(3), row.left + Scale(6), row.bottom - Scale(3)};
            widgets::FillRoundRect(draw.nmcd.hdc, bar, Scale(2), Palette.c8, widgets::kNoColor);
        }
        if (foundOnly)
            DrawDeletedBadge(explorerTree, draw);
    }
    return CDRF_DODEFAULT;
}

LRESULT App::ExplorerTreeCustomDraw(NMTVCUSTOMDRAW& draw) {
    if (!Palette.dark || OsSupportsDarkMode())
        return DrawExplorerItem(draw);
    // Every item has to come back after painting, as any of them may need a chevron;
    // DrawExplorerItem alone asks for that only for caret and found-only items.
    if (draw.nmcd.dwDrawStage == CDDS_ITEMPREPAINT)
        return DrawExplorerItem(draw) | CDRF_NOTIFYPOSTPAINT;
    if (draw.nmcd.dwDrawStage == CDDS_ITEMPOSTPAINT) {
        bool caret = IsCaret(draw);
        // On the caret item no box is filled, as the tree's plain background colour would not
        // match the accent row.
        COLORREF back = caret ? CLR_INVALID : static_cast<COLORREF>(TreeView_GetBkColor(explorerTree));
        DrawTreeChevron(explorerTree, draw, back);
        bool foundOnly = draw.nmcd.lItemlParam >= 0 &&
                         static_cast<size_t>(draw.nmcd.lItemlParam) < explorerNodes.size() &&
                         explorerNodes[draw.nmcd.lItemlParam].foundOnly;
        if (caret || foundOnly)
            return DrawExplorerItem(draw);
        return CDRF_DODEFAULT;
    }
    return DrawExplorerItem(draw);
}

void App::ShowExplorerTreeMenu() {
    POINT cursor = {};
    HTREEITEM item = TreeItemAtCursor(explorerTree, cursor);
    const ExplorerNode* node = NodeOf(*this, item);
    if (!node)
        return;
    // Copied because node points into explorerNodes, which may grow and move while the menu is
    // open and messages are handled.
    std::wstring path = node->path;
    HMENU menu = CreatePopupMenu();
    if (!menu)
        return;
    // The command stays visible but greyed when there is nothing to recover or a job runs.
    // RecoverFolder checks the job again, since that may change while the menu is open.
    UINT greyed = rows.empty() || job != None ? MF_GRAYED : 0;
    AppendMenuW(menu, MF_STRING | greyed, kRecoverFolderCommand, L"이 폴더 복구 (하위 폴더 포함)");
    if (TrackTreeItemMenu(explorerTree, item, menu, cursor, hwnd) == kRecoverFolderCommand)
        RecoverFolder(path);
}

// True means the notification was dealt with and result is the answer for the tree; false leaves
// it to the caller.
bool App::OnExplorerTreeNotify(NMHDR& header, LRESULT& result) {
    result = 0;
    switch (header.code) {
    // Children are inserted just before the item opens. The result stays 0, since any other value
    // would forbid the expansion.
    case TVN_ITEMEXPANDINGW: {
        auto& change = reinterpret_cast<NMTREEVIEWW&>(header);
        if (change.action & TVE_EXPAND)
            ExpandExplorerItem(change.itemNew.hItem);
        return true;
    }
    case TVN_ITEMEXPANDEDW: {
        auto& change = reinterpret_cast<NMTREEVIEWW&>(header);
        // Only an expansion by the user closes the siblings here; SelectExplorerFolder does that
        // itself at each level.
        if ((change.action & TVE_EXPAND) && !explorerBusy)
            CollapseSiblings(change.itemNew.hItem);
        return true;
    }
    case TVN_SELCHANGEDW: {
        auto& change = reinterpret_cast<NMTREEVIEWW&>(header);
        // TVC_UNKNOWN marks a change made by neither mouse nor keyboard, so it must not set a
        // filter. Without rows, or while a job runs, the caret moves but the list is not filtered.
        if (change.action == TVC_UNKNOWN || explorerBusy || job != None || rows.empty())
            return true;
        const ExplorerNode* node = NodeOf(*this, change.itemNew.hItem);
        if (!node)
            return true;
        folderFilter = FolderKey(node->path);
        Refilter();
        InvalidateRect(hwnd, &headingRect, FALSE);
        return true;
    }
    case NM_CUSTOMDRAW:
        result = ExplorerTreeCustomDraw(reinterpret_cast<NMTVCUSTOMDRAW&>(header));
        return true;
    case NM_RCLICK:
        ShowExplorerTreeMenu();
        // A nonzero answer tells the tree to skip its own handling of the right click.
        result = 1;
        return true;
    }
    return false;
}
