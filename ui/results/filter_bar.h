// The filter bar's texts and counts, apart from its windows so that they can be checked over plain
// rows: the name patterns typed into the box, the rows per extension, the captions of the
// extension and recoverability buttons and the recoverability menu's counts.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/results/result_row.h"

namespace FilterBar {

// The extension key of folder rows in the statistics and the chosen set.
constexpr wchar_t kFolderKey[] = L"<folder>";

// The box's text as patterns: trimmed, lower-cased, split at ';', ',' and '|', empty pieces left out,
// in the order typed.
std::vector<std::wstring> ParsePatterns(std::wstring text);

// The rows per extension key, most rows first, equal counts by key in code-unit order.
std::vector<ExtensionStat> CountExtensions(const std::vector<ResultRow>& rows);

// "확장자: 전체 (N종) ▼" with nothing chosen, else "확장자: k / N종 ▼".
std::wstring ExtensionCaption(size_t chosen, size_t kinds);
// One line of the extension popup: "폴더", "(확장자 없음)" or "*.ext", then " (count개)".
std::wstring PopupLabel(const ExtensionStat& stat);

// "복구 가능성: 좋음 ▼" and so on; any value but 0, 1, 2 and 4 reads "전체".
std::wstring RecoverabilityCaption(int filter);

// File rows by rating for the recoverability menu (encrypted counted as bad, folders not at all).
struct RatingCounts {
    uint64_t good = 0;
    uint64_t medium = 0;
    uint64_t bad = 0;
    uint64_t nameOnly = 0;
};
RatingCounts CountRatings(const std::vector<ResultRow>& rows);

// The recoverability menu's commands (1 all, 2 good, 3 medium, 4 bad, 5 name only) and the
// filter values they stand for.
UINT RatingCommand(int filter);
int RatingOfCommand(UINT command);

// Shows a popup menu and returns the chosen command, 0 when dismissed: TrackPopupMenu with
// TPM_RETURNCMD and the given flags. The interface tests put their own chooser here.
using MenuTracker = std::function<UINT(HMENU menu, UINT flags, int x, int y, HWND owner)>;
extern MenuTracker trackMenu;

} // namespace FilterBar
