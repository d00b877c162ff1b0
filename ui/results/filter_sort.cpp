// The visible rows of the result list: the filter predicate, the rebuild, the stable sort by a
// column and the header's sort mark.
#include <windows.h>

#include <commctrl.h>
#include <shlwapi.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/app/app.h"
#include "ui/app/keep_alive.h"
#include "ui/app/wait_cursor.h"

namespace {

constexpr int kColumnCount = 10;

// What the comparator needs besides the two row indexes: the rows (App::rows), the sorted column
// and, for the type and folder columns, each row's rank of its text (TextRanks).
struct SortContext {
    App& owner;
    int column;
    const std::vector<uint32_t>* ranks = nullptr;
};

bool LessIgnoringCase(const std::wstring& a, const std::wstring& b) {
    return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) ==
           CSTR_LESS_THAN;
}

// The type column compares type names and the folder column folder paths, with CompareStringW,
// which costs about a microsecond a call: a million rows would take many seconds. Rows share few
// distinct texts (one type name per extension, one interned text per folder), so each distinct
// text is ranked once with the same comparison, equal texts sharing a rank, and the sort compares
// ranks: the same order at a fraction of the cost. Indexed by row index.
std::vector<uint32_t> TextRanks(App& owner, int column) {
    auto textOf = [&](const ResultRow& row) {
        return column == 2 ? &owner.ExtensionTypeName(row.ext, row.isFolder) : row.folder;
    };
    std::unordered_map<const std::wstring*, uint32_t> rankOf;
    std::vector<const std::wstring*> distinct;
    for (uint32_t index : owner.visibleRows) {
        KeepAlive();
        const std::wstring* text = textOf(owner.rows[index]);
        if (rankOf.emplace(text, 0).second)
            distinct.push_back(text);
    }
    std::sort(distinct.begin(), distinct.end(), [](const std::wstring* a, const std::wstring* b) {
        KeepAlive();
        return LessIgnoringCase(*a, *b);
    });
    uint32_t rank = 0;
    for (size_t i = 0; i < distinct.size(); ++i) {
        if (i > 0 && LessIgnoringCase(*distinct[i - 1], *distinct[i]))
            ++rank;
        rankOf[distinct[i]] = rank;
    }
    std::vector<uint32_t> ranks(owner.rows.size());
    for (uint32_t index : owner.visibleRows)
        ranks[index] = rankOf[textOf(owner.rows[index])];
    return ranks;
}

// Folders come before files; names compare as the shell orders them (numbers by value).
bool NameLess(const ResultRow& a, const ResultRow& b) {
    if (a.isFolder != b.isFolder)
        return a.isFolder;
    return StrCmpLogicalW(a.name.c_str(), b.name.c_str()) < 0;
}

// Folders sort before every rating.
int RecoverabilityKey(const ResultRow& row) {
    return row.isFolder ? -1 : row.rating;
}

// Whether row a comes before row b in ascending order of the context's column.
bool RowLess(const SortContext& context, uint32_t first, uint32_t second) {
    KeepAlive();
    const ResultRow& a = context.owner.rows[first];
    const ResultRow& b = context.owner.rows[second];
    switch (context.column) {
    case 1:
        return a.size < b.size;
    case 2:
    case 4:
        return (*context.ranks)[first] < (*context.ranks)[second];
    case 3:
        return RecoverabilityKey(a) < RecoverabilityKey(b);
    case 5:
        return a.recordChanged < b.recordChanged;
    case 6:
        return a.modified < b.modified;
    case 7:
        return a.created < b.created;
    case 8:
        return a.entryIndex < b.entryIndex;
    case 9:
        return a.attributes < b.attributes;
    }
    return NameLess(a, b);
}

// A folder key passes when it is the filter's folder or lies below it; a filter ending in a
// backslash (a drive root) passes everything that begins with it.
bool FolderPasses(const std::wstring& key, const std::wstring& filter) {
    size_t n = filter.size();
    if (key.size() < n || key.compare(0, n, filter) != 0)
        return false;
    return key.size() == n || key[n] == L'\\' || filter.back() == L'\\';
}

bool RatingPasses(const ResultRow& row, int filter) {
    if (row.isFolder)
        return false;
    int rating = row.rating == Ntfs::Rating::Encrypted ? Ntfs::Rating::Bad : row.rating;
    return rating == filter;
}

bool NamePasses(const std::wstring& name, const std::vector<std::wstring>& patterns) {
    std::wstring lower = name;
    if (!lower.empty())
        CharLowerBuffW(lower.data(), static_cast<DWORD>(lower.size()));
    for (const std::wstring& pattern : patterns) {
        if (pattern.find_first_of(L"*?") != std::wstring::npos) {
            if (PathMatchSpecW(lower.c_str(), pattern.c_str()))
                return true;
        } else if (lower.find(pattern) != std::wstring::npos) {
            return true;
        }
    }
    return false;
}

// The first click on a column sorts sizes and dates largest first, everything else ascending.
bool FirstClickAscending(int column) {
    return column != 1 && column != 5 && column != 6 && column != 7;
}

} // namespace

bool App::RowPasses(const ResultRow& row) {
    if (dateMode != 0 &&
        (row.recordChanged == 0 || row.recordChanged < dateFrom || row.recordChanged >= dateTo))
        return false;
    if (!chosenExtensions.empty() && !chosenExtensions.contains(row.isFolder ? L"<folder>" : row.ext))
        return false;
    if (!folderFilter.empty() && !FolderPasses(*row.folderKey, folderFilter))
        return false;
    if (ratingFilter >= 0 && !RatingPasses(row, ratingFilter))
        return false;
    return namePatterns.empty() || NamePasses(row.name, namePatterns);
}

void App::Refilter() {
    WaitCursor wait(*this);
    visibleRows.clear();
    visibleRows.reserve(rows.size());
    for (uint32_t i = 0; i < rows.size(); ++i) {
        KeepAlive();
        if (RowPasses(rows[i]))
            visibleRows.push_back(i);
    }
    SortRows();
    ListView_SetItemState(resultList, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    SendMessageW(resultList, LVM_SETITEMCOUNT, visibleRows.size(), 0);
    InvalidateRect(resultList, nullptr, FALSE);
    UpdateSelectionTotals();
    InvalidateRect(hwnd, &statusRect, FALSE);
    InvalidateRect(hwnd, &headingRect, FALSE);
    EnableWindow(clearFiltersButton, FiltersActive());
}

void App::SortRows() {
    if (sortColumn < 0)
        return;
    std::vector<uint32_t> ranks;
    if (sortColumn == 2 || sortColumn == 4)
        ranks = TextRanks(*this, sortColumn);
    SortContext context{*this, sortColumn, &ranks};
    if (sortAscending)
        std::stable_sort(visibleRows.begin(), visibleRows.end(),
                         [&](uint32_t a, uint32_t b) { return RowLess(context, a, b); });
    else
        std::stable_sort(visibleRows.begin(), visibleRows.end(),
                         [&](uint32_t a, uint32_t b) { return RowLess(context, b, a); });
}

void App::OnColumnClick(int column) {
    if (column == sortColumn) {
        sortAscending = !sortAscending;
    } else {
        sortColumn = column;
        sortAscending = FirstClickAscending(column);
    }
    UpdateSortArrows();
    Refilter();
}

void App::UpdateSortArrows() {
    HWND header = ListView_GetHeader(resultList);
    if (!header)
        return;
    for (int i = 0; i < kColumnCount; ++i) {
        HDITEMW item = {};
        item.mask = HDI_FORMAT;
        if (!Header_GetItem(header, i, &item))
            continue;
        item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
        if (i == sortColumn)
            item.fmt |= sortAscending ? HDF_SORTUP : HDF_SORTDOWN;
        Header_SetItem(header, i, &item);
    }
}
