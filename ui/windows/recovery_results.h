// The recovery result window ("KelvoraResults"): every saved or failed file of one recovery with
// the verdict of its post-save check, worst first. At most one is open; it is owned by the main
// window but not modal. ShowResultsWindow (declared in ui/app/app.h) opens it. UI thread only.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "storage/run_states.h"

// Control ids of the result window's children.
namespace ResultsControlId {
constexpr int List = 10;
constexpr int OpenFolder = 11;
constexpr int Close = 12;
} // namespace ResultsControlId

// The state of one result window, kept in its GWLP_USERDATA; it lives exactly as long as the
// window and is freed at WM_DESTROY.
struct ResultsWindowState {
    std::vector<Ntfs::RecoverState::Result> results; // the rows, worst verdict first
    std::wstring folder;                             // the recovery destination folder
    std::wstring summary;                            // the per-status counts under the heading
    HWND list = nullptr;
    HWND openButton = nullptr;
    HWND closeButton = nullptr;
};

// The window procedure of "KelvoraResults".
LRESULT CALLBACK ResultsWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Places the list and the two buttons in the window's client area.
void LayoutResultsWindow(HWND window, const ResultsWindowState& state);

// Sorts the results worst verdict first: won't open, partly damaged, repaired, unchecked,
// intact, then any unknown status; results of equal rank keep their order.
void SortResultsByVerdict(std::vector<Ntfs::RecoverState::Result>::iterator first,
                          std::vector<Ntfs::RecoverState::Result>::iterator last);

// The open result window, or null when none is open.
HWND OpenResultsWindow();
