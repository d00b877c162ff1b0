// folder_trees.exe [ROWS]: how long the two folder trees' passes over all result rows take: the
// found-folder collection that ends every scan (the explorer tree's merge) and the folder map the
// inline tree builds when it opens after a scan. Makes ROWS (default 1,000,000) rows from
// synthetic entries in 10,000 folders two levels below X: (100 first-level folders of 100 each,
// one row in 97 a folder row) with the real main window's row maker, then times both on the UI
// thread. The trees insert items only for what is shown or expanded, so these passes are what
// grows with the rows.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "storage/entry.h"
#include "ui/app/app.h"
#include "ui/app/banner.h"

namespace {

Ntfs::Entry SyntheticEntry(uint32_t i) {
    Ntfs::Entry entry;
    entry.recordNumber = 64 + i;
    entry.isFolder = i % 97 == 0;
    entry.name = L"파일 " + std::to_wstring(i) + (entry.isFolder ? L"" : L".jpg");
    uint32_t folder = i % 10000;
    entry.folder.Assign(L"X:\\사용자 " + std::to_wstring(folder / 100) + L"\\폴더 " + std::to_wstring(folder));
    entry.size = 1000 + i % 5000;
    return entry;
}

// Milliseconds, to a tenth: the small steps take well under one.
double Timed(void (*step)()) {
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    step();
    QueryPerformanceCounter(&end);
    return double(end.QuadPart - start.QuadPart) * 1000.0 / double(frequency.QuadPart);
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
    app.source.path = L"X:\\";
    std::wprintf(L"rows made\t%u\t%lu ms\n", count, GetTickCount() - start);

    double collected = Timed([] { app.CollectFoundFolders(); });
    std::wprintf(L"found folders collected\t%.1f ms\t%zu keys\n", collected, app.foundFolders.size());
    double mapped = Timed([] { app.BuildResultFolders(); });
    std::wprintf(L"results tree folder map\t%.1f ms\t%zu folders\t%zu top-level\n", mapped,
                 app.resultFolders.size(), app.cardTreeRoots.size());
    DestroyWindow(app.hwnd);
    return 0;
}
