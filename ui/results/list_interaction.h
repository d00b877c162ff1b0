// The result list's own input: drag selection over its rows, the header drawn in a dark theme's
// colours, the row menu and copying names and paths. UI thread only.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ui/results/result_row.h"

namespace ListInteraction {

// Subclasses the result list (done once, when it is created).
void Subclass(HWND list);

// Starts a drag selection at the list item where it began (LVN_BEGINDRAG).
void BeginDrag(int item);

// The copied text of rows: names, or with folders "folder\name" for rows that have a folder,
// separated (not ended) by CR LF.
std::wstring CopyText(const std::vector<const ResultRow*>& rows, bool withFolder);

} // namespace ListInteraction

// Extends the drag selection to the item at point (the list's client coordinates).
void UpdateDragSelection(int x, int y);
