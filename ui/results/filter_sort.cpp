// The visible rows of the result list: the filter predicate, the rebuild, the stable sort by a
// column and the header's sort mark.
#include <windows.h>

#include <commctrl.h>
#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui/app/app.h"
#include "ui/app/keep_alive.h"
#include "ui/app/wait_cursor.h"
#include "ui/results/parallel_rows.h"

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

// The name column's ranks, indexed by row index: StrCmpLogicalW costs about a microsecond a call
// under Wine, so each distinct name is ranked once (names that compare equal share a rank), the
// ranking itself spread over the cores, and the rows then compare ranks: the same order.
std::vector<uint32_t> NameRanks(App& owner) {
    std::unordered_map<std::wstring_view, uint32_t> rankOf;
    std::vector<std::wstring_view> distinct;
    rankOf.reserve(owner.visibleRows.size());
    for (uint32_t index : owner.visibleRows) {
        KeepAlive();
        std::wstring_view name = owner.rows[index].name;
        if (rankOf.emplace(name, 0).second)
            distinct.push_back(name);
    }
    // The views cover whole strings, so data() is each name's own terminated text.
    auto logicalLess = [](std::wstring_view a, std::wstring_view b) {
        return StrCmpLogicalW(a.data(), b.data()) < 0;
    };
    ParallelRows::StableSort(distinct, logicalLess);
    std::vector<uint8_t> steps(distinct.size());
    const unsigned parts = ParallelRows::PartCount();
    ParallelRows::Run(parts, [&](unsigned p) {
        for (size_t i = std::max<size_t>(1, distinct.size() * p / parts);
             i < distinct.size() * (p + 1) / parts; ++i)
            steps[i] = logicalLess(distinct[i - 1], distinct[i]);
    });
    uint32_t rank = 0;
    for (size_t i = 0; i < distinct.size(); ++i) {
        rank += steps[i];
        rankOf[distinct[i]] = rank;
    }
    std::vector<uint32_t> ranks(owner.rows.size());
    for (uint32_t index : owner.visibleRows)
        ranks[index] = rankOf[owner.rows[index].name];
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

// Whether row a comes before row b in ascending order of the context's column. Called from the
// sort's threads at once: it only reads the rows and the ranks.
bool RowLess(const SortContext& context, uint32_t first, uint32_t second) {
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

// The sort key of a row in a column other than the name: a number whose order is the column's
// order (RowLess). The folders' recoverability key -1 and every rating are shifted into the
// unsigned range by the same amount, which keeps their order.
uint64_t SortKey(const ResultRow& row, uint32_t index, int column, const std::vector<uint32_t>& ranks) {
    switch (column) {
    case 0:
        // Folders before files, then the name's rank.
        return (static_cast<uint64_t>(row.isFolder ? 0 : 1) << 32) | ranks[index];
    case 1:
        return row.size;
    case 2:
    case 4:
        return ranks[index];
    case 3:
        return static_cast<uint64_t>(static_cast<int64_t>(RecoverabilityKey(row)) + 0x80000000LL);
    case 5:
        return row.recordChanged;
    case 6:
        return row.modified;
    case 7:
        return row.created;
    case 8:
        return row.entryIndex;
    }
    return row.attributes;
}

// Sorts the visible rows by a numeric key taken once per row: the same stable order as comparing
// the rows, without reaching into one of a million rows scattered in memory at every comparison.
void SortByKeys(App& owner, int column, const std::vector<uint32_t>& ranks) {
    struct Keyed {
        uint64_t key;
        uint32_t index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(owner.visibleRows.size());
    for (uint32_t index : owner.visibleRows)
        keyed.push_back({SortKey(owner.rows[index], index, column, ranks), index});
    if (owner.sortAscending)
        ParallelRows::StableSort(keyed, [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    else
        ParallelRows::StableSort(keyed, [](const Keyed& a, const Keyed& b) { return b.key < a.key; });
    for (size_t i = 0; i < keyed.size(); ++i)
        owner.visibleRows[i] = keyed[i].index;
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

// Whether CharLowerBuffW leaves c as it is or, for A-Z, makes it the ASCII small letter: the
// ASCII range and the Hangul letters, which have no case.
bool CaselessOrAscii(wchar_t c) {
    return c < 0x80 || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) ||
           (c >= 0xAC00 && c <= 0xD7A3);
}

// The name as CharLowerBuffW lower-cases it. Most names are ASCII or Hangul, which are lowered
// here without the system call; the buffer is the calling thread's own and is reused, because the
// filter runs on several threads and the process heap would make them wait for each other.
const std::wstring& LowerName(const std::wstring& name) {
    thread_local std::wstring lower;
    lower.assign(name);
    for (wchar_t& c : lower) {
        if (!CaselessOrAscii(c)) {
            CharLowerBuffW(lower.data(), static_cast<DWORD>(lower.size()));
            break;
        }
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return lower;
}

bool NamePasses(const std::wstring& name, const std::vector<std::wstring>& patterns) {
    const std::wstring& lower = LowerName(name);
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

// The filter pass over many rows, cut into consecutive parts tested on their own threads and put
// together in row order; false (visibleRows left empty) when the rows are few or a part ran out of
// memory, and the caller then tests them on its own thread.
bool FilterInParts(App& owner) {
    const size_t n = owner.rows.size();
    const unsigned parts = ParallelRows::PartCount();
    if (n < ParallelRows::kSerialLimit || parts < 2)
        return false;
    std::vector<std::vector<uint32_t>> passed(parts);
    std::atomic<bool> failed{false};
    ParallelRows::Run(parts, [&](unsigned p) {
        try {
            for (size_t i = n * p / parts; i < n * (p + 1) / parts; ++i)
                if (owner.RowPasses(owner.rows[i]))
                    passed[p].push_back(static_cast<uint32_t>(i));
        } catch (const std::bad_alloc&) {
            failed = true;
        }
    });
    if (failed)
        return false;
    size_t total = 0;
    for (const std::vector<uint32_t>& part : passed)
        total += part.size();
    owner.visibleRows.reserve(total);
    for (const std::vector<uint32_t>& part : passed)
        owner.visibleRows.insert(owner.visibleRows.end(), part.begin(), part.end());
    return true;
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
    if (!FilterInParts(*this)) {
        visibleRows.reserve(rows.size());
        for (uint32_t i = 0; i < rows.size(); ++i) {
            KeepAlive();
            if (RowPasses(rows[i]))
                visibleRows.push_back(i);
        }
    }
    SortRows();
    // Wine clears the states of an owner-data list item by item, about a second for a million
    // items; emptying the list first drops every selection and the focus at once.
    if (ListView_GetItemCount(resultList) > 0)
        SendMessageW(resultList, LVM_SETITEMCOUNT, 0, 0);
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
    if (sortColumn == 0)
        ranks = NameRanks(*this);
    if (sortColumn >= 0 && sortColumn < kColumnCount) {
        SortByKeys(*this, sortColumn, ranks);
        return;
    }
    SortContext context{*this, sortColumn, &ranks};
    // StrCmpLogicalW costs about a microsecond a call under Wine and a million rows take some twenty
    // million comparisons: the sort runs on every core, in exactly the stable order.
    if (sortAscending)
        ParallelRows::StableSort(visibleRows, [&](uint32_t a, uint32_t b) { return RowLess(context, a, b); });
    else
        ParallelRows::StableSort(visibleRows, [&](uint32_t a, uint32_t b) { return RowLess(context, b, a); });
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
