// sort_filter.exe [ROWS]: how long the result list takes to filter and sort a million rows. Opens
// the real main window, makes ROWS (default 1,000,000) rows from synthetic entries (1,000 folders,
// twelve extensions, sizes, times and ratings spread by a fixed formula), then times, on the UI
// thread, a refilter without a filter, a name filter, an extension filter, the filter bar's and
// the date filter's steps (a pattern typed into the name box, the extension statistics, checking
// every extension, the recoverability menu's counts, a date preset, clearing every filter), and
// the first click on each of the ten columns (each click refilters and sorts all rows).
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "storage/entry.h"
#include "ui/app/app.h"
#include "ui/app/banner.h"
#include "ui/results/filter_bar.h"

namespace {

Ntfs::Entry SyntheticEntry(uint32_t i) {
    static const wchar_t* const kExtensions[] = {L".jpg", L".png", L".mp4", L".mov", L".docx", L".xlsx",
                                                 L".pdf", L".txt", L".hwp", L".zip", L".heic", L""};
    Ntfs::Entry entry;
    entry.recordNumber = 64 + i;
    uint32_t mixed = i * 2654435761u;
    entry.isFolder = i % 97 == 0;
    entry.name = (i % 10 == 0 ? L"보고서 " : L"사진 ") + std::to_wstring(mixed % 1000000);
    if (!entry.isFolder)
        entry.name += kExtensions[mixed % 12];
    entry.folder.Assign(L"X:\\폴더 " + std::to_wstring(i % 1000));
    entry.size = mixed % 50000000;
    entry.modified = 132000000000000000ull + uint64_t(mixed) * 10000;
    entry.created = entry.modified - 36000000000ull;
    entry.recordChanged = entry.modified + uint64_t(mixed % 1000) * 1000000;
    entry.rating = static_cast<int32_t>(mixed % 3);
    return entry;
}

DWORD Timed(void (*step)()) {
    DWORD start = GetTickCount();
    step();
    return GetTickCount() - start;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    uint32_t count = argc > 1 ? static_cast<uint32_t>(std::wcstoul(argv[1], nullptr, 10)) : 1000000;
    GdiplusSession gdiplus;
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES | ICC_DATE_CLASSES |
                                                          ICC_TREEVIEW_CLASSES | ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    app.instance = GetModuleHandleW(nullptr);
    app.CreateMainWindow(SW_SHOWNORMAL);
    if (!app.hwnd)
        return 1;

    DWORD start = GetTickCount();
    app.rows.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        app.rows.push_back(app.MakeRow(SyntheticEntry(i), i));
    app.hasResults = true;
    ShowWindow(app.resultList, SW_SHOW);
    std::wprintf(L"rows made\t%u\t%lu ms\n", count, GetTickCount() - start);

    std::wprintf(L"refilter, no filter\t%lu ms\n", Timed([] { app.Refilter(); }));
    app.namePatterns = {L"보고서"};
    DWORD named = Timed([] { app.Refilter(); });
    std::wprintf(L"name filter (one row in ten)\t%lu ms\t%zu rows\n", named, app.visibleRows.size());
    app.namePatterns.clear();
    app.chosenExtensions = {L".jpg"};
    DWORD extension = Timed([] { app.Refilter(); });
    std::wprintf(L"extension filter .jpg\t%lu ms\t%zu rows\n", extension, app.visibleRows.size());
    app.chosenExtensions.clear();

    DWORD typed = Timed([] { SetWindowTextW(app.nameFilterEdit, L"*.jpg; 보고서*"); });
    std::wprintf(L"name box, two patterns\t%lu ms\t%zu rows\n", typed, app.visibleRows.size());
    SetWindowTextW(app.nameFilterEdit, L"");
    std::wprintf(L"extension statistics\t%lu ms\n", Timed([] { app.BuildExtensionStats(); }));
    std::wprintf(L"check every extension\t%lu ms\n", Timed([] { app.SetAllExtensions(true); }));
    app.SetAllExtensions(false);
    std::wprintf(L"recoverability menu counts\t%lu ms\n", Timed([] { FilterBar::CountRatings(app.rows); }));
    DWORD dated = Timed([] { app.SetDateFilter(3); });
    std::wprintf(L"date filter, last 7 days\t%lu ms\t%zu rows\n", dated, app.visibleRows.size());
    app.SetDateFilter(0);
    app.ratingFilter = 0;
    app.namePatterns = {L"사진"};
    std::wprintf(L"clear every filter\t%lu ms\n", Timed([] { app.ClearFilters(); }));
    app.SetAllExtensions(false);
    static int column = 0;
    for (column = 0; column < 10; ++column)
        std::wprintf(L"sort by column %d\t%lu ms\n", column, Timed([] { app.OnColumnClick(column); }));
    DestroyWindow(app.hwnd);
    return 0;
}
