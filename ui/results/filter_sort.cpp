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

bool IsAsciiDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

// Where the digit run that begins at i ends.
size_t DigitRunEnd(std::wstring_view text, size_t i) {
    while (i < text.size() && IsAsciiDigit(text[i]))
        ++i;
    return i;
}

// A quick order of names that mostly agrees with StrCmpLogicalW's: runs of ASCII digits compare by
// their value and come before anything else, ASCII letters compare without case, other characters
// by their code. It is a strict weak order over tokens (a digit run or one character) compared in
// turn, and serves only as a first guess that StrCmpLogicalW then checks. Negative, 0 or positive.
int QuickLogicalCompare(std::wstring_view a, std::wstring_view b) {
    // Identical leading characters are equal tokens, up to a digit run that the two may continue
    // differently, which is compared from its start.
    size_t same = 0;
    const size_t shorter = std::min(a.size(), b.size());
    while (same < shorter && a[same] == b[same])
        ++same;
    while (same > 0 && IsAsciiDigit(a[same - 1]))
        --same;
    size_t i = same, j = same;
    while (i < a.size() && j < b.size()) {
        bool digitA = IsAsciiDigit(a[i]), digitB = IsAsciiDigit(b[j]);
        if (digitA != digitB)
            return digitA ? -1 : 1;
        if (digitA) {
            size_t endA = DigitRunEnd(a, i), endB = DigitRunEnd(b, j);
            while (i + 1 < endA && a[i] == L'0')
                ++i;
            while (j + 1 < endB && b[j] == L'0')
                ++j;
            if (endA - i != endB - j)
                return endA - i < endB - j ? -1 : 1;
            if (int c = a.substr(i, endA - i).compare(b.substr(j, endB - j)))
                return c;
            i = endA;
            j = endB;
            continue;
        }
        wchar_t x = a[i] >= L'A' && a[i] <= L'Z' ? a[i] + (L'a' - L'A') : a[i];
        wchar_t y = b[j] >= L'A' && b[j] <= L'Z' ? b[j] + (L'a' - L'A') : b[j];
        if (x != y)
            return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    return (i < a.size()) - (j < b.size());
}

// The name column's ranks, indexed by row index: names that StrCmpLogicalW finds equal share a
// rank, and a smaller rank comes first. StrCmpLogicalW costs a microsecond or more a call under
// Wine, and a million names would need some twenty million calls to be sorted by it. So the rows
// are sorted, on every core, by the quick order with identical names next to each other; one
// StrCmpLogicalW call per pair of neighbouring distinct names then checks that order and gives the
// steps of the ranks. Only where the quick guess was wrong are the distinct names sorted by
// StrCmpLogicalW itself. Either way the ranks are those of StrCmpLogicalW.
std::vector<uint32_t> NameRanks(App& owner) {
    // Each visible row's name beside its row index, so that the sort's comparisons reach only the
    // text and not the row.
    struct Named {
        std::wstring_view name;
        uint32_t index;
    };
    std::vector<Named> order;
    order.reserve(owner.visibleRows.size());
    for (uint32_t index : owner.visibleRows)
        order.push_back({owner.rows[index].name, index});
    ParallelRows::StableSort(order, [](const Named& a, const Named& b) {
        int c = QuickLogicalCompare(a.name, b.name);
        return c != 0 ? c < 0 : a.name < b.name;
    });
    // The positions in order where a distinct name begins, found on every core, with the end of
    // order after the last.
    const unsigned parts = order.size() < ParallelRows::kSerialLimit ? 1 : ParallelRows::PartCount();
    std::vector<std::vector<uint32_t>> partStarts(parts);
    ParallelRows::Run(parts, [&](unsigned p) {
        for (size_t i = order.size() * p / parts; i < order.size() * (p + 1) / parts; ++i)
            if (i == 0 || order[i].name != order[i - 1].name)
                partStarts[p].push_back(static_cast<uint32_t>(i));
    });
    std::vector<uint32_t> starts;
    for (const std::vector<uint32_t>& part : partStarts)
        starts.insert(starts.end(), part.begin(), part.end());
    const size_t distinct = starts.size();
    starts.push_back(static_cast<uint32_t>(order.size()));

    // The distinct names in the order to rank them; the views cover whole strings, so data() is
    // each name's own terminated text.
    std::vector<uint32_t> ranked(distinct);
    for (uint32_t k = 0; k < distinct; ++k)
        ranked[k] = k;
    auto text = [&](uint32_t k) { return order[starts[k]].name.data(); };
    auto logicalLess = [&](uint32_t x, uint32_t y) { return StrCmpLogicalW(text(x), text(y)) < 0; };
    // steps[k]: 1 when the k-th ranked name comes after the one before it, 0 when they are equal.
    std::vector<int8_t> steps(distinct);
    std::atomic<bool> guessedWrong{false};
    auto checkNeighbours = [&] {
        ParallelRows::Run(parts, [&](unsigned p) {
            for (size_t k = std::max<size_t>(1, distinct * p / parts); k < distinct * (p + 1) / parts; ++k) {
                int c = StrCmpLogicalW(text(ranked[k - 1]), text(ranked[k]));
                if (c > 0)
                    guessedWrong = true;
                steps[k] = c != 0;
            }
        });
    };
    checkNeighbours();
    if (guessedWrong) {
        ParallelRows::StableSort(ranked, logicalLess);
        checkNeighbours();
    }

    std::vector<uint32_t> ranks(owner.rows.size());
    uint32_t rank = 0;
    for (size_t k = 0; k < distinct; ++k) {
        KeepAlive();
        rank += steps[k];
        for (uint32_t i = starts[ranked[k]]; i < starts[ranked[k] + 1]; ++i)
            ranks[order[i].index] = rank;
    }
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

// The sort key of a row in a numeric column: a number whose order is the column's order
// (RowLess). The folders' recoverability key -1 and every rating are shifted into the unsigned
// range by the same amount, which keeps their order.
uint64_t SortKey(const ResultRow& row, int column) {
    switch (column) {
    case 1:
        return row.size;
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
void SortByKeys(App& owner, int column) {
    struct Keyed {
        uint64_t key;
        uint32_t index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(owner.visibleRows.size());
    for (uint32_t index : owner.visibleRows)
        keyed.push_back({SortKey(owner.rows[index], column), index});
    if (owner.sortAscending)
        ParallelRows::StableSort(keyed, [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    else
        ParallelRows::StableSort(keyed, [](const Keyed& a, const Keyed& b) { return b.key < a.key; });
    for (size_t i = 0; i < keyed.size(); ++i)
        owner.visibleRows[i] = keyed[i].index;
}

// Sorts the visible rows of the name, type or folder column by their ranks (indexed by row index).
// Ranks run from 0 without gaps, so a stable counting sort places every row in two passes instead
// of a comparison sort: the name column's key puts the folders' ranks before the files', and a
// descending sort counts the keys from the top, ties keeping their order in both directions.
void SortByRanks(App& owner, int column, const std::vector<uint32_t>& ranks) {
    std::vector<uint32_t>& visible = owner.visibleRows;
    size_t top = 0;
    for (uint32_t index : visible)
        top = std::max<size_t>(top, ranks[index]);
    const size_t perClass = top + 1;
    const size_t keyCount = column == 0 ? 2 * perClass : perClass;
    std::vector<uint32_t> keys(visible.size());
    for (size_t i = 0; i < visible.size(); ++i) {
        size_t key = ranks[visible[i]];
        if (column == 0 && !owner.rows[visible[i]].isFolder)
            key += perClass;
        keys[i] = static_cast<uint32_t>(owner.sortAscending ? key : keyCount - 1 - key);
    }
    // first[k]: where the rows of key k begin in the sorted order.
    std::vector<uint32_t> first(keyCount + 1);
    for (uint32_t key : keys)
        ++first[key + 1];
    for (size_t k = 1; k <= keyCount; ++k)
        first[k] += first[k - 1];
    std::vector<uint32_t> sorted(visible.size());
    for (size_t i = 0; i < visible.size(); ++i)
        sorted[first[keys[i]]++] = visible[i];
    visible.swap(sorted);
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
    if (sortColumn == 0 || sortColumn == 2 || sortColumn == 4) {
        SortByRanks(*this, sortColumn, ranks);
        return;
    }
    if (sortColumn < kColumnCount) {
        SortByKeys(*this, sortColumn);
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
