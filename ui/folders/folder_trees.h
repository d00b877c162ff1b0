// The node records of the two folder trees (the explorer tree of the right panel and the inline
// tree under a drive card) and the drawing both share. A tree item's lParam is always an index
// into the owning vector, never a pointer. User-interface thread only.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <cstdint>
#include <string>
#include <vector>

// One item of the explorer tree.
struct ExplorerNode {
    std::wstring path;      // the folder's full path as shown (a drive root as the system lists it)
    bool foundOnly = false; // the folder exists only among the found items, not on the drive
    bool filled = false;    // the item's children have been inserted
};

// A top-level entry of the explorer tree in the normal tab.
struct ExplorerDrive {
    std::wstring text; // "label (C:)"
    std::wstring root; // "C:\"
    int icon = 0;      // system small-icon index
};

// One folder of the inline tree's folder map.
struct CardFolder {
    std::wstring name;                  // the last path element; a drive root as "C:"
    std::wstring path;                  // the full path in the letter case found
    uint32_t fileCount = 0;             // found file rows in the folder and below (0 for live folders)
    std::vector<std::wstring> children; // folder keys of the child folders
    bool listed = false;                // the live subfolders were listed
};

// FNV-1a over the UTF-16 units of a folder key: the results tree hashes hundreds of thousands.
struct FolderKeyHash {
    size_t operator()(const std::wstring& key) const noexcept {
        uint32_t hash = 2166136261u;
        for (wchar_t unit : key) {
            hash ^= static_cast<uint16_t>(unit);
            hash *= 16777619u;
        }
        return hash;
    }
};

// Draws a light chevron for an item with children where a dark palette meets a system without
// dark control themes, whose own buttons would vanish on the dark background. background, unless
// CLR_INVALID, first fills the button's box so the system's glyph is hidden.
void DrawTreeChevron(HWND tree, const NMTVCUSTOMDRAW& draw, COLORREF background);
// The item of tree under the cursor (null for none); cursor gets the cursor's screen position.
HTREEITEM TreeItemAtCursor(HWND tree, POINT& cursor);
// Shows menu at cursor with item marked as the menu's target meanwhile, destroys it and returns the
// command chosen (0 for none).
UINT TrackTreeItemMenu(HWND tree, HTREEITEM item, HMENU menu, POINT cursor, HWND owner);
