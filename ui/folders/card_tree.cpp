// The inline folder tree under a drive card: after a scan of that card the folders of the found
// items with their file counts, otherwise the drive's current folders. The tree is a child of the
// card list laid over empty placeholder rows under its card, so it scrolls with the cards.
#include <windows.h>

#include <shellapi.h>
#include <shlwapi.h>

#include <algorithm>
#include <new>

#include "storage/text_utils.h"
#include "ui/app/app.h"
#include "ui/app/keep_alive.h"
#include "ui/app/wait_cursor.h"
#include "ui/folders/folder_trees.h"
#include "ui/results/filter_bar.h"
#include "ui/widgets/palette.h"

namespace {

using widgets::Scale;

constexpr UINT kScanFolderCommand = 426;
constexpr UINT kRecoverFolderCommand = 427;

// Sets cardTreeSilent for its scope, so the tree's notifications caused by the program are ignored.
class SilentScope {
public:
    explicit SilentScope(App& owner) : owner(owner) { owner.cardTreeSilent = true; }
    SilentScope(const SilentScope&) = delete;
    SilentScope& operator=(const SilentScope&) = delete;
    ~SilentScope() { owner.cardTreeSilent = false; }

private:
    App& owner;
};

bool SameTextIgnoringCase(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

// The root length as the trees count it: never below "c:\".
size_t TreeRootLength(const std::wstring& key) {
    return std::max<size_t>(RootLength(key), 3);
}

// Cuts a key (and its display path of the same length) to its parent; false at the top.
bool CutToParent(std::wstring& key, std::wstring& display) {
    size_t root = TreeRootLength(key);
    size_t slash = key.rfind(L'\\');
    if (key.size() <= root || slash == std::wstring::npos)
        return false;
    size_t length = std::max(slash, root);
    key.resize(length);
    display.resize(std::min(display.size(), length));
    if (length == root) {
        key.back() = L'\\';
        if (!display.empty())
            display.back() = L'\\';
    }
    return true;
}

// The text shown for a new node of the results tree.
std::wstring NodeName(const std::wstring& key, const std::wstring& display) {
    size_t root = RootLength(key);
    if (key.size() > TreeRootLength(key)) {
        size_t slash = display.rfind(L'\\');
        return slash == std::wstring::npos ? display : display.substr(slash + 1);
    }
    if (root <= 3)
        return display.substr(0, 2);
    return display.substr(0, display.find(L':'));
}

// The folder a result row names: a folder row its own path, a file row its folder, without
// trailing backslashes beyond the root.
std::wstring DisplayPath(const ResultRow& row, const std::wstring& key) {
    std::wstring display = row.isFolder ? JoinPath(*row.folder, row.name) : *row.folder;
    size_t root = TreeRootLength(display);
    while (display.size() > root && display.back() == L'\\')
        display.pop_back();
    if (!display.empty() && display.back() == L':')
        display += L'\\';
    return display.size() == key.size() ? display : key;
}

void SortByName(const App& owner, std::vector<std::wstring>& keys) {
    auto name = [&](const std::wstring& key) -> const std::wstring& { return owner.resultFolders.at(key).name; };
    std::sort(keys.begin(), keys.end(), [&](const std::wstring& a, const std::wstring& b) {
        return StrCmpLogicalW(name(a).c_str(), name(b).c_str()) < 0;
    });
}

void SetChildrenMark(HWND tree, HTREEITEM item, int children) {
    TVITEMW data = {};
    data.mask = TVIF_CHILDREN | TVIF_HANDLE;
    data.hItem = item;
    data.cChildren = children;
    TreeView_SetItem(tree, &data);
}

LPARAM ItemParam(HWND tree, HTREEITEM item) {
    TVITEMW data = {};
    data.mask = TVIF_PARAM | TVIF_HANDLE;
    data.hItem = item;
    if (!TreeView_GetItem(tree, &data))
        return -1;
    return data.lParam;
}

// The folder key of a tree item, or null when its lParam does not index cardTreePaths.
const std::wstring* ItemKey(const App& owner, HTREEITEM item) {
    if (!item)
        return nullptr;
    LPARAM index = ItemParam(owner.cardTree, item);
    if (index < 0 || static_cast<size_t>(index) >= owner.cardTreePaths.size())
        return nullptr;
    return &owner.cardTreePaths[index];
}

int PathIcon(const std::wstring& path) {
    SHFILEINFOW info = {};
    SHGetFileInfoW(path.c_str(), 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
    return info.iIcon;
}

void CloseTree(App& owner) {
    owner.cardTreeOpen = false;
    owner.SyncCardTreeRows();
}

void RepaintList(App& owner) {
    InvalidateRect(owner.resultList, nullptr, FALSE);
    InvalidateRect(owner.hwnd, &owner.listRect, FALSE);
}

} // namespace

int App::CardToListIndex(int card) const {
    if (card < 0)
        return -1;
    if (placeholderRows > 0 && cardTreeCard >= 0 && card > cardTreeCard)
        return card + placeholderRows;
    return card;
}

int App::CardOrderKey(const std::wstring& key) const {
    auto node = resultFolders.find(key);
    const std::wstring& path = node != resultFolders.end() ? node->second.path : key;
    for (size_t i = 0; i < cards.size(); ++i)
        if (!cards[i].recycleBin && SameTextIgnoringCase(cards[i].path, path))
            return static_cast<int>(i);
    wchar_t first = key.empty() ? L'\0' : key[0];
    CharUpperBuffW(&first, 1);
    return static_cast<int>(first) + 1000;
}

void App::BuildResultFolders() {
    resultFolders.clear();
    cardTreeRoots.clear();
    struct Pending {
        uint32_t firstRow = 0;
        uint32_t files = 0;
    };
    std::unordered_map<std::wstring, Pending, FolderKeyHash> folders;
    for (uint32_t i = 0; i < rows.size(); ++i) {
        KeepAlive();
        const ResultRow& row = rows[i];
        if (!row.folderKey || row.folderKey->empty())
            continue;
        auto [entry, added] = folders.try_emplace(*row.folderKey, Pending{i, 0});
        if (!row.isFolder)
            ++entry->second.files;
    }
    for (const auto& [folderKey, pending] : folders) {
        KeepAlive();
        std::wstring key = folderKey;
        std::wstring display = DisplayPath(rows[pending.firstRow], key);
        const std::wstring* child = nullptr;
        std::wstring childKey;
        for (;;) {
            auto [node, created] = resultFolders.try_emplace(key);
            if (created) {
                node->second.path = display;
                node->second.name = NodeName(key, display);
            }
            node->second.fileCount += pending.files;
            if (child)
                node->second.children.push_back(*child);
            if (key.size() <= TreeRootLength(key) || key.find(L'\\') == std::wstring::npos)
                break;
            if (!created && pending.files == 0)
                break;
            // Only a new node is a new child of its parent; a known one is listed there already.
            childKey = created ? key : std::wstring();
            child = created ? &childKey : nullptr;
            if (!CutToParent(key, display))
                break;
        }
    }
    if (source.recycleBin) {
        for (auto& [key, node] : resultFolders) {
            if (key.size() != 3 || key[1] != L':')
                continue;
            for (const DriveInfo& card : cards)
                if (!card.recycleBin && SameTextIgnoringCase(card.path, node.path)) {
                    node.name = card.name;
                    break;
                }
            cardTreeRoots.push_back(key);
        }
        std::sort(cardTreeRoots.begin(), cardTreeRoots.end(), [&](const std::wstring& a, const std::wstring& b) {
            return CardOrderKey(a) < CardOrderKey(b);
        });
        return;
    }
    if (source.wholeDisk) {
        for (const auto& [key, node] : resultFolders)
            if (RootLength(key) >= key.size())
                cardTreeRoots.push_back(key);
    } else if (auto root = resultFolders.find(FolderKey(source.path)); root != resultFolders.end()) {
        cardTreeRoots = root->second.children;
    }
    SortByName(*this, cardTreeRoots);
}

void App::BuildLiveFolders(int card) {
    resultFolders.clear();
    cardTreeRoots.clear();
    const std::wstring& path = cards[card].path;
    std::wstring key = FolderKey(path);
    CardFolder& node = resultFolders[key];
    node.name = path;
    node.path = path;
    ListSubfolders(key);
    cardTreeRoots = resultFolders[key].children;
    SortByName(*this, cardTreeRoots);
}

void App::ListSubfolders(const std::wstring& key) {
    auto found = resultFolders.find(key);
    if (found == resultFolders.end() || found->second.listed)
        return;
    // Map nodes keep their place while others are added, so the reference stays good.
    CardFolder& node = found->second;
    node.listed = true;
    std::wstring folder = node.path;
    if (folder.empty() || folder.back() != L'\\')
        folder += L'\\';
    std::vector<std::wstring> children;
    Wow64RedirectGuard redirect;
    UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS);
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW((folder + L"*").c_str(), FindExInfoBasic, &data, FindExSearchLimitToDirectories,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            KeepAlive();
            DWORD attributes = data.dwFileAttributes;
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
                continue;
            // "System Volume Information" and its kind are nothing a user browses.
            if ((attributes & FILE_ATTRIBUTE_HIDDEN) && (attributes & FILE_ATTRIBUTE_SYSTEM))
                continue;
            std::wstring name = data.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring childKey = FolderKey(folder + name);
            CardFolder& child = resultFolders[childKey];
            child.path = folder + name;
            child.name = name;
            child.listed = false;
            children.push_back(std::move(childKey));
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    SetErrorMode(oldMode);
    node.children = std::move(children);
}

HTREEITEM App::AddCardTreeItem(HTREEITEM parent, const std::wstring& key) {
    auto found = resultFolders.find(key);
    if (found == resultFolders.end())
        return nullptr;
    const CardFolder& node = found->second;
    cardTreePaths.push_back(key);
    std::wstring text = node.name;
    if (node.fileCount != 0)
        text += L"  (" + GroupDigits(node.fileCount) + L")";
    int image = folderIcon, selectedImage = openFolderIcon;
    if (parent == TVI_ROOT && source.recycleBin && !cardTreeLive)
        image = selectedImage = PathIcon(node.path);
    TVINSERTSTRUCTW insert = {};
    insert.hParent = parent;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_CHILDREN;
    insert.item.pszText = text.data();
    insert.item.lParam = static_cast<LPARAM>(cardTreePaths.size() - 1);
    insert.item.iImage = image;
    insert.item.iSelectedImage = selectedImage;
    insert.item.cChildren = !node.listed || !node.children.empty() ? 1 : 0;
    return TreeView_InsertItem(cardTree, &insert);
}

void App::ExpandCardTreeItem(HTREEITEM item) {
    WaitCursor wait(*this);
    if (TreeView_GetChild(cardTree, item))
        return;
    const std::wstring* itemKey = ItemKey(*this, item);
    if (!itemKey)
        return;
    std::wstring key = *itemKey;
    if (cardTreeLive)
        ListSubfolders(key);
    auto found = resultFolders.find(key);
    if (found == resultFolders.end() || found->second.children.empty()) {
        SetChildrenMark(cardTree, item, 0);
        return;
    }
    std::vector<std::wstring> children = found->second.children;
    SortByName(*this, children);
    SendMessageW(cardTree, WM_SETREDRAW, FALSE, 0);
    for (const std::wstring& child : children) {
        KeepAlive();
        AddCardTreeItem(item, child);
    }
    SendMessageW(cardTree, WM_SETREDRAW, TRUE, 0);
}

void App::ToggleCardTree(int card) {
    bool live = !CardShowsResults(card);
    if (live && !CardHasLiveTree(card))
        return;
    if (cardTreeOpen && cardTreeCard == card) {
        bool wasResults = !cardTreeLive;
        CloseTree(*this);
        if (wasResults && !folderFilter.empty()) {
            folderFilter.clear();
            Refilter();
            RepaintList(*this);
        }
        return;
    }
    if (cardTreeOpen || placeholderRows != 0)
        CloseTree(*this);
    {
        WaitCursor wait(*this);
        if (live)
            BuildLiveFolders(card);
        else if (resultFolders.empty() || cardTreeLive)
            BuildResultFolders();
        cardTreeCard = card;
        cardTreeLive = live;
        cardTreeOpen = true;
        SilentScope silent(*this);
        SendMessageW(cardTree, WM_SETREDRAW, FALSE, 0);
        TreeView_DeleteAllItems(cardTree);
        cardTreePaths.clear();
        for (const std::wstring& key : cardTreeRoots) {
            KeepAlive();
            AddCardTreeItem(TVI_ROOT, key);
        }
        HTREEITEM first = TreeView_GetRoot(cardTree);
        if (first && !TreeView_GetNextSibling(cardTree, first)) {
            ExpandCardTreeItem(first);
            TreeView_Expand(cardTree, first, TVE_EXPAND);
        }
        SendMessageW(cardTree, WM_SETREDRAW, TRUE, 0);
    }
    SyncCardTreeRows();
    RECT client, below;
    GetClientRect(cardList, &client);
    int cardRow = CardToListIndex(card);
    int lastRow = cardRow + std::min(placeholderRows, 8);
    if (SendMessageW(cardList, LB_GETITEMRECT, lastRow, reinterpret_cast<LPARAM>(&below)) != LB_ERR &&
        below.bottom > client.bottom)
        SendMessageW(cardList, LB_SETTOPINDEX, cardRow, 0);
    RedrawWindow(cardList, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    PlaceCardTree();
}

void App::SyncCardTreeRows() {
    int height = static_cast<int>(TreeView_GetItemHeight(cardTree));
    bool open = cardTreeOpen && cardTreeCard >= 0 && static_cast<size_t>(cardTreeCard) < cards.size();
    if ((open && height > 0) || cardTreeCard >= 0) {
        int wanted = 0;
        if (open && height > 0) {
            int cap = std::max(10, 30000 / height), visible = 0;
            for (HTREEITEM item = TreeView_GetRoot(cardTree); item && visible < cap;
                 item = TreeView_GetNextVisible(cardTree, item))
                ++visible;
            wanted = visible == 0 ? 2 : visible + 1;
        }
        if (wanted != placeholderRows) {
            LRESULT row = SendMessageW(cardList, LB_GETCURSEL, 0, 0);
            LRESULT selected = row == LB_ERR ? -1 : SendMessageW(cardList, LB_GETITEMDATA, row, 0);
            if (selected < 0 || static_cast<size_t>(selected) >= cards.size())
                selected = -1;
            LRESULT top = SendMessageW(cardList, LB_GETTOPINDEX, 0, 0);
            SendMessageW(cardList, WM_SETREDRAW, FALSE, 0);
            if (height > 0)
                placeholderHeight = height;
            WPARAM at = static_cast<WPARAM>(cardTreeCard + 1);
            while (placeholderRows > wanted) {
                SendMessageW(cardList, LB_DELETESTRING, at, 0);
                --placeholderRows;
            }
            while (placeholderRows < wanted) {
                // An owner-drawn list without strings keeps lParam as the row's item data.
                SendMessageW(cardList, LB_INSERTSTRING, at, static_cast<LPARAM>(-1));
                ++placeholderRows;
            }
            if (selected >= 0)
                SendMessageW(cardList, LB_SETCURSEL, CardToListIndex(static_cast<int>(selected)), 0);
            SendMessageW(cardList, WM_SETREDRAW, TRUE, 0);
            // Wine's list box goes back to the first row when rows are inserted while it does not
            // redraw; the cards stay where the user scrolled them.
            if (SendMessageW(cardList, LB_GETTOPINDEX, 0, 0) != top)
                SendMessageW(cardList, LB_SETTOPINDEX, top, 0);
            PlaceCardTree();
            RedrawWindow(cardList, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
        }
    }
    if (!cardTreeOpen) {
        cardTreeCard = -1;
        placeholderRows = 0;
    }
    PlaceCardTree();
}

void App::PlaceCardTree() {
    if (!cardTree)
        return;
    bool visible = IsWindowVisible(cardTree) != 0;
    bool open = cardTreeOpen && cardTreeCard >= 0 && static_cast<size_t>(cardTreeCard) < cards.size() &&
                placeholderRows > 0;
    if (open) {
        int first = cardTreeCard + 1;
        int top = static_cast<int>(SendMessageW(cardList, LB_GETTOPINDEX, 0, 0));
        int f = std::max(first, top);
        RECT client, row;
        GetClientRect(cardList, &client);
        if (f <= first + placeholderRows - 1 &&
            SendMessageW(cardList, LB_GETITEMRECT, f, reinterpret_cast<LPARAM>(&row)) != LB_ERR &&
            row.top < client.bottom) {
            RECT place = {client.left + Scale(14), row.top - (f - first) * placeholderHeight, client.right - Scale(4),
                          0};
            place.bottom = place.top + (placeholderRows - 1) * placeholderHeight;
            RECT now = {};
            GetWindowRect(cardTree, &now);
            MapWindowPoints(nullptr, cardList, reinterpret_cast<POINT*>(&now), 2);
            if (visible && EqualRect(&now, &place))
                return;
            SetWindowPos(cardTree, nullptr, place.left, place.top, place.right - place.left, place.bottom - place.top,
                         SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOZORDER);
            return;
        }
    }
    if (visible)
        ShowWindow(cardTree, SW_HIDE);
}

void App::SelectCardTreeFolder(const std::wstring& key) {
    if (!cardTreeOpen || cardTreeLive || !resultFolders.count(key))
        return;
    std::vector<std::wstring> chain;
    std::wstring current = key, display;
    for (;;) {
        chain.push_back(current);
        if (std::find(cardTreeRoots.begin(), cardTreeRoots.end(), current) != cardTreeRoots.end())
            break;
        if (!CutToParent(current, display))
            return;
    }
    std::reverse(chain.begin(), chain.end());
    {
        SilentScope silent(*this);
        HTREEITEM item = TreeView_GetRoot(cardTree);
        for (size_t level = 0; level < chain.size(); ++level) {
            for (; item; item = TreeView_GetNextSibling(cardTree, item)) {
                const std::wstring* itemKey = ItemKey(*this, item);
                if (itemKey && *itemKey == chain[level])
                    break;
            }
            if (!item)
                break;
            if (level + 1 == chain.size()) {
                TreeView_SelectItem(cardTree, item);
                break;
            }
            ExpandCardTreeItem(item);
            TreeView_Expand(cardTree, item, TVE_EXPAND);
            item = TreeView_GetChild(cardTree, item);
        }
    }
    SyncCardTreeRows();
    folderFilter = key;
    Refilter();
    RepaintList(*this);
    InvalidateRect(hwnd, &headingRect, FALSE);
}

void App::ScanFolder(int card, const std::wstring& path) {
    if (job != None || card < 0 || static_cast<size_t>(card) >= cards.size())
        return;
    folderToShow = FolderKey(path);
    folderToShowText = path;
    folderToShowCard = card;
    if (cardTreeOpen || placeholderRows != 0)
        CloseTree(*this);
    ScanCard(card);
    if (job != None)
        return;
    folderToShowCard = -1;
    folderToShowText.clear();
    if (!CardShowsResults(card)) {
        folderToShow.clear();
        return;
    }
    std::wstring key = std::move(folderToShow);
    folderToShow.clear();
    if (!cardTreeOpen || cardTreeCard != card)
        ToggleCardTree(card);
    SelectCardTreeFolder(key);
}

LRESULT App::CardTreeCustomDraw(NMTVCUSTOMDRAW& draw) {
    if (!widgets::Palette.dark || OsSupportsDarkMode())
        return CDRF_DODEFAULT;
    switch (draw.nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
        return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT:
        return CDRF_NOTIFYPOSTPAINT;
    case CDDS_ITEMPOSTPAINT: {
        bool selected = (draw.nmcd.uItemState & CDIS_SELECTED) ||
                        reinterpret_cast<HTREEITEM>(draw.nmcd.dwItemSpec) == TreeView_GetSelection(cardTree);
        DrawTreeChevron(cardTree, draw,
                        selected ? CLR_INVALID : static_cast<COLORREF>(TreeView_GetBkColor(cardTree)));
        return CDRF_DODEFAULT;
    }
    }
    return CDRF_DODEFAULT;
}

void App::ShowCardTreeMenu() {
    POINT cursor = {};
    HTREEITEM item = TreeItemAtCursor(cardTree, cursor);
    const std::wstring* itemKey = ItemKey(*this, item);
    if (!itemKey)
        return;
    std::wstring key = *itemKey;
    auto node = resultFolders.find(key);
    std::wstring path = node != resultFolders.end() && !node->second.path.empty() ? node->second.path : key;
    HMENU menu = CreatePopupMenu();
    if (!menu)
        return;
    bool idle = job == None;
    AppendMenuW(menu, MF_STRING | (cardTreeLive && idle ? 0 : MF_GRAYED), kScanFolderCommand, L"현재 폴더 스캔");
    AppendMenuW(menu, MF_STRING | (!cardTreeLive && idle && !rows.empty() ? 0 : MF_GRAYED), kRecoverFolderCommand,
                L"현재 폴더 복구");
    const UINT chosen = TrackTreeItemMenu(cardTree, item, menu, cursor, hwnd);
    if (chosen == kScanFolderCommand)
        ScanFolder(cardTreeCard, path);
    else if (chosen == kRecoverFolderCommand)
        RecoverFolder(key);
}

bool App::OnCardTreeNotify(NMHDR& header, LRESULT& result) {
    result = 0;
    switch (header.code) {
    case TVN_ITEMEXPANDINGW: {
        auto& change = reinterpret_cast<NMTREEVIEWW&>(header);
        if (change.action & TVE_EXPAND)
            ExpandCardTreeItem(change.itemNew.hItem);
        return true;
    }
    case TVN_ITEMEXPANDEDW:
        if (!cardTreeSilent)
            PostMessageW(hwnd, MsgCardTreeExpanded, 0, 0);
        return true;
    case TVN_SELCHANGEDW: {
        auto& change = reinterpret_cast<NMTREEVIEWW&>(header);
        if (cardTreeSilent || cardTreeLive || job == Scan)
            return true;
        const std::wstring* key = ItemKey(*this, change.itemNew.hItem);
        if (!key)
            return true;
        folderFilter = *key;
        Refilter();
        InvalidateRect(hwnd, &headingRect, FALSE);
        return true;
    }
    case NM_CUSTOMDRAW:
        result = CardTreeCustomDraw(reinterpret_cast<NMTVCUSTOMDRAW&>(header));
        return true;
    case NM_RCLICK:
        ShowCardTreeMenu();
        result = 1;
        return true;
    }
    return false;
}
