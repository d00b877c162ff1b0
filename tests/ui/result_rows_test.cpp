// The result rows on the real main window: rows made from hand-built entries, their cell texts as
// the virtual list reports them, their colours, the filters' effect on the visible rows, the
// column sort and the selection totals.
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "storage/text_utils.h"
#include "tests/ui/main_window_fixture.h"
#include "tests/ui/screenshot.h"
#include "tests/ui/widget_host.h"
#include "ui/app/app.h"
#include "ui/app/banner.h"
#include "ui/folders/settings.h"
#include "ui/widgets/palette.h"

namespace {

// FILETIME counts ticks of 100 nanoseconds, so a day is 86,400 seconds times 10,000,000. Small
// multiples such as 5 * kDay are enough here: they order clearly and differ from zero, which
// stands for a missing time.
constexpr uint64_t kDay = 864000000000ull; // one day in FILETIME units

// Sets just enough for a plain file. The tests lean on these defaults: record number 40 is the
// "#40" in the expected texts, the untouched rating shows as good, and the untouched times show as
// empty cells.
Ntfs::Entry FileEntry(const std::wstring& name, const std::wstring& folder = L"Q:\\Docs",
                      uint64_t size = 100) {
    Ntfs::Entry entry;
    entry.name = name;
    entry.folder.Assign(folder);
    entry.size = size;
    entry.recordNumber = 40;
    return entry;
}

// Built on FileEntry, so a folder also has record number 40. Its size is 0; a test that wants a
// folder with a size sets it afterwards.
Ntfs::Entry FolderEntry(const std::wstring& name, const std::wstring& folder = L"Q:\\") {
    Ntfs::Entry entry = FileEntry(name, folder, 0);
    entry.isFolder = true;
    return entry;
}

class ResultRowsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A function-local static is built on the first call and lives until the program exits, so
        // the session outlasts each window that the tests of this suite open and close.
        static GdiplusSession gdiplus;
        testui::InitCommonControlsForTests();
    }

    void SetUp() override {
        // The app object is global and shared by the tests, so rows, filters and sort column left
        // by one test would change the next. The reset has to come before the window opens. If
        // opening fails, the ASSERT keeps the test body from running, while TearDown still runs.
        testui::ResetProgramState();
        ASSERT_TRUE(testui::OpenMainWindow());
    }

    void TearDown() override { testui::CloseMainWindow(); }

    // Makes the rows from the entries in this order and shows all of them.
    static void Show(const std::vector<Ntfs::Entry>& entries) {
        // The rows are put in place by hand, without a scan. Row i gets entry index i, so a test
        // can tell a row from its position in the vector even after the list has been sorted.
        app.rows.clear();
        for (size_t i = 0; i < entries.size(); ++i)
            app.rows.push_back(app.MakeRow(entries[i], static_cast<uint32_t>(i)));
        app.hasResults = true;
        // Fills the visible rows from app.rows under the current filters. With no sort column
        // chosen they keep the order of the entries.
        app.Refilter();
    }

    // The text of a cell as the list itself reports it (through its display-info question).
    static std::wstring Cell(int item, int column, int bufferLength = 260) {
        // The fill is deliberately not zero: an empty result then shows that the list wrote a
        // terminator itself, where a zeroed buffer would read as empty even if nothing had been
        // written. The list is told a length one less than the allocated size.
        std::vector<wchar_t> buffer(bufferLength + 1, L'?');
        ListView_GetItemText(app.resultList, item, column, buffer.data(), bufferLength);
        return buffer.data();
    }

    // The names of the visible rows in display order, through the list.
    static std::vector<std::wstring> VisibleNames() {
        std::vector<std::wstring> names;
        // The count comes from the list control and not from app.visibleRows, so a filter change
        // that failed to tell the control its new length would show up here.
        int count = ListView_GetItemCount(app.resultList);
        for (int i = 0; i < count; ++i)
            names.push_back(Cell(i, 0));
        return names;
    }

    // Sends the notification that the list would send its parent for a real click on a column
    // header; such a click carries item -1 and the column in iSubItem. SendMessageW returns after
    // the handler has run, so the caller can look at the new order at once.
    static void ClickColumn(int column) {
        NMLISTVIEW click = {};
        click.hdr.hwndFrom = app.resultList;
        click.hdr.idFrom = ControlId::ResultList;
        click.hdr.code = LVN_COLUMNCLICK;
        click.iItem = -1;
        click.iSubItem = column;
        SendMessageW(app.hwnd, WM_NOTIFY, ControlId::ResultList, reinterpret_cast<LPARAM>(&click));
    }

    // Changes the filter state alone; the visible rows stay as they are until app.Refilter() runs.
    // The rating filter is switched off with -1 because 0 already means "good". The two date
    // limits may keep old values, since mode 0 ignores them.
    static void ClearFilters() {
        app.namePatterns.clear();
        app.chosenExtensions.clear();
        app.folderFilter.clear();
        app.ratingFilter = -1;
        app.dateMode = 0;
    }

    // Removes the pending selection-changed messages and returns how many there were.
    static int TakeSelectionMessages() {
        int count = 0;
        MSG message;
        // Equal lower and upper limits take out this one message and leave the others queued. The
        // messages are removed without being dispatched, so the window's handler does not run for
        // them and app.selectionMsgPending stays as it was.
        while (PeekMessageW(&message, app.hwnd, MsgSelectionChanged, MsgSelectionChanged, PM_REMOVE))
            ++count;
        return count;
    }
};

TEST_F(ResultRowsTest, MakeRowTakesExtensionFolderKeyAndFlags) {
    // The extension starts at the last dot and is lower-cased: "report.final.DOCX" gives ".docx",
    // and "archive." gives the dot alone. The length limit counts the dot, so the dot with 15
    // letters is kept and the dot with 16 letters becomes empty.
    struct Case {
        const wchar_t* name;
        const wchar_t* ext;
    } cases[] = {
        {L"report.final.DOCX", L".docx"},
        {L"README", L""},
        {L"archive.", L"."},
        {L"x.abcdefghijklmno", L".abcdefghijklmno"}, // 16 characters with the dot: kept
        {L"x.abcdefghijklmnop", L""},                // 17: grouped with files without one
    };
    for (const Case& c : cases)
        EXPECT_EQ(app.MakeRow(FileEntry(c.name), 0).ext, c.ext) << c.name;

    // The row keeps two forms of the path: the folder as it was spelled, for display, and a key in
    // lower case without the trailing backslash, for comparisons. The second argument comes back
    // as the entry index.
    ResultRow file = app.MakeRow(FileEntry(L"a.txt", L"Q:\\Docs\\"), 7);
    EXPECT_EQ(file.entryIndex, 7u);
    EXPECT_EQ(*file.folder, L"Q:\\Docs\\");
    EXPECT_EQ(*file.folderKey, L"q:\\docs");

    // A folder's key includes its own name, so filtering by a folder also finds the folder's own
    // row. The dot in "Sub.Dir" does not make an extension.
    ResultRow folder = app.MakeRow(FolderEntry(L"Sub.Dir", L"Q:\\Docs"), 0);
    EXPECT_EQ(folder.ext, L"");
    EXPECT_EQ(*folder.folderKey, L"q:\\docs\\sub.dir");
    EXPECT_EQ(folder.icon, app.ExtensionIcon(L"", true));

    // A carved file has no real folder, so its key is the shared empty path; the comparison is
    // between the interned handles themselves. This is why a folder filter, even for the drive
    // root, leaves carved files out.
    Ntfs::Entry carved = FileEntry(L"f0001.jpg", L"Q:\\(조각)");
    carved.carved = true;
    EXPECT_EQ(app.MakeRow(carved, 0).folderKey, Ntfs::EmptyInternedPath());

    Ntfs::Entry flagged = FileEntry(L"b.bin");
    flagged.attributes = FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_ENCRYPTED;
    flagged.recordNumber = 0x0003000000000005ull; // a format-scan source tag stays in
    ResultRow flaggedRow = app.MakeRow(flagged, 0);
    EXPECT_TRUE(flaggedRow.compressed);
    EXPECT_TRUE(flaggedRow.encrypted);
    EXPECT_EQ(flaggedRow.recordNumber, 0x0003000000000005ull);

    // Both over-long extensions and the file without one share the empty key.
    EXPECT_EQ(app.iconCache.count(L""), 1u);
    // Folders are cached under a key of their own. It cannot meet a file's extension, which is
    // either empty or begins with a dot.
    EXPECT_EQ(app.iconCache.count(L"<folder>"), 1u);
    // The function returns a reference. Equal addresses on the second call show that the name is
    // looked up once and then served from storage, so the first reference still holds after
    // another request for the same extension.
    const std::wstring& type = app.ExtensionTypeName(L".docx", false);
    EXPECT_FALSE(type.empty());
    EXPECT_EQ(&app.ExtensionTypeName(L".docx", false), &type);
}

TEST_F(ResultRowsTest, CellTextsThroughTheList) {
    struct Case {
        Ntfs::Entry entry;
        int column;
        const wchar_t* text;
    };
    // Takes the entry by value and returns the changed copy, so that a case can be written as a
    // single expression in the table.
    auto with = [](Ntfs::Entry entry, auto change) {
        change(entry);
        return entry;
    };
    std::vector<Case> cases = {
        {FileEntry(L"a.txt"), 0, L"a.txt"},
        {FolderEntry(L"Photos", L"Q:\\"), 1, L""},
        {FileEntry(L"a.txt", L"Q:\\Docs"), 4, L"Q:\\Docs"},
        {FileEntry(L"a.txt"), 5, L""}, // no record change time (FAT, exFAT)
        {FolderEntry(L"Photos"), 3, L"폴더"},
        {FileEntry(L"a.txt"), 3, L"● 좋음"},
        {with(FileEntry(L"a.mp4"),
              [](Ntfs::Entry& e) {
                  // The missing video index outranks the rating: the entry is rated Bad, yet the
                  // cell says that it can be repaired.
                  e.videoIndexMissing = true;
                  e.rating = Ntfs::Rating::Bad;
              }),
         3, L"◐ 고쳐서 살림 (동영상 색인)"},
        {with(FileEntry(L"a"), [](Ntfs::Entry& e) { e.rating = Ntfs::Rating::Medium; }), 3, L"● 중간"},
        {with(FileEntry(L"a"), [](Ntfs::Entry& e) { e.rating = Ntfs::Rating::Bad; }), 3, L"● 나쁨"},
        {with(FileEntry(L"a"),
              [](Ntfs::Entry& e) {
                  // The restore-point note is not added to an encrypted file. The same flag on an
                  // entry with the default rating does add it, two cases further down.
                  e.rating = Ntfs::Rating::Encrypted;
                  e.restorePointCopy = true;
              }),
         3, L"● 암호화됨"},
        {with(FileEntry(L"a"), [](Ntfs::Entry& e) { e.rating = Ntfs::Rating::NoLocation; }), 3,
         L"○ 이름만 (위치 모름)"},
        {with(FileEntry(L"a"), [](Ntfs::Entry& e) { e.restorePointCopy = true; }), 3, L"● 좋음 (복원 지점)"},
        {with(FileEntry(L"a"), [](Ntfs::Entry& e) { e.contentCheck = 1; }), 3, L"● 좋음 (내용 확인)"},
        {with(FileEntry(L"a"), [](Ntfs::Entry& e) { e.contentCheck = 2; }), 3, L"● 좋음"},
        {with(FileEntry(L"a"),
              [](Ntfs::Entry& e) {
                  // For a carved file the source text replaces the record number altogether, so
                  // the 12 must not appear.
                  e.carved = true;
                  e.recordNumber = 12;
              }),
         8, L"(조각)"},
        {with(FileEntry(L"a"), [](Ntfs::Entry& e) { e.liveRecycleItem = true; }), 8, L"(휴지통)"},
        {with(FileEntry(L"a"),
              [](Ntfs::Entry& e) {
                  e.restorePointCopy = true;
                  e.recordNumber = 1234;
              }),
         8, L"#1,234 복원 지점 사본"},
        {with(FileEntry(L"a"), [](Ntfs::Entry& e) { e.origin = Ntfs::EntryOrigin::LogFileCopy; }), 8,
         L"#40 변경 기록"},
        {with(FileEntry(L"a"), [](Ntfs::Entry& e) { e.origin = Ntfs::EntryOrigin::IndexName; }), 8,
         L"(이름만) 폴더 색인"},
        {with(FileEntry(L"a"),
              [](Ntfs::Entry& e) {
                  e.recycleNameRestored = true;
                  e.recordNumber = 1234567;
              }),
         8, L"#1,234,567 비운 휴지통"},
        {FileEntry(L"a"), 8, L"#40"},
        {with(FileEntry(L"a"),
              [](Ntfs::Entry& e) {
                  // 0x21 is read-only (0x01) plus archive (0x20), giving R and A; the C comes from
                  // the separate compressed flag. In the next case 0x4006 is encrypted (0x4000),
                  // system (0x04) and hidden (0x02), shown in the fixed letter order H, S, E.
                  e.attributes = 0x21;
                  e.compressed = true;
              }),
         9, L"RAC"},
        {with(FileEntry(L"a"), [](Ntfs::Entry& e) { e.attributes = 0x4006; }), 9, L"HSE"},
        {FileEntry(L"a"), 9, L""},
    };
    std::vector<Ntfs::Entry> entries;
    for (const Case& c : cases)
        entries.push_back(c.entry);
    Show(entries);
    // The loop below pairs list item i with case i, which holds only if no entry was dropped, so a
    // wrong count ends the test here.
    ASSERT_EQ(ListView_GetItemCount(app.resultList), static_cast<int>(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(Cell(static_cast<int>(i), cases[i].column), cases[i].text) << "case " << i;
    ShowWindow(app.resultList, SW_SHOW);
    app.Layout();
    testui::Pump(100);
    testui::SaveScreenshot(app.hwnd, "result_rows_cells");

    Ntfs::Entry dated = FileEntry(L"dated.txt", L"Q:\\Docs", 2048);
    dated.recordChanged = dated.modified = dated.created = 132000000000000000ull;
    Show({dated});
    // The expected texts come from the program's own formatting functions. The checks therefore
    // tell which value a column shows, and do not depend on the time zone or language of the
    // machine.
    EXPECT_EQ(Cell(0, 1), FormatByteSize(2048));
    EXPECT_EQ(Cell(0, 2), app.ExtensionTypeName(L".txt", false));
    for (int column : {5, 6, 7})
        EXPECT_EQ(Cell(0, column), FormatFileTime(132000000000000000ull)) << column;
    EXPECT_EQ(Cell(0, 0, 4), L"dat"); // cut to the buffer, terminated
}

TEST_F(ResultRowsTest, TextOutsideTheVisibleRowsIsLeftAlone) {
    Show({FileEntry(L"a.txt")});
    wchar_t buffer[8] = L"keep";
    NMLVDISPINFOW info = {};
    info.item.mask = LVIF_TEXT | LVIF_IMAGE;
    // One row is visible, so item 1 lies just past the end. The text "keep" and the image -5 are
    // markers that must survive the call.
    info.item.iItem = 1;
    info.item.iImage = -5;
    info.item.pszText = buffer;
    info.item.cchTextMax = 8;
    app.RowText(info);
    EXPECT_STREQ(buffer, L"keep");
    EXPECT_EQ(info.item.iImage, -5);
    info.item.iItem = 0;
    // A buffer of length 0 has no room even for a terminator, so no text is written. The image is
    // still answered, because the two parts of the request are handled separately.
    info.item.cchTextMax = 0;
    app.RowText(info);
    EXPECT_STREQ(buffer, L"keep");
    EXPECT_EQ(info.item.iImage, app.rows[0].icon);
}

TEST_F(ResultRowsTest, CellColoursByColumnAndRating) {
    // The palette is global and is put back in the last line of the test. The checks in between
    // are EXPECTs: an ASSERT would return early and leave the altered colours to later tests.
    widgets::ThemePalette saved = widgets::Palette;
    // Distinct values for the roles the cells use, so that every answer names its role.
    for (auto [role, value] : {std::pair{&widgets::Palette.c5, 5},
                               {&widgets::Palette.c6, 6},
                               {&widgets::Palette.c7, 7},
                               {&widgets::Palette.c14, 14},
                               {&widgets::Palette.c15, 15},
                               {&widgets::Palette.c16, 16},
                               {&widgets::Palette.c17, 17}})
        *role = RGB(value, 0, 0);
    auto rated = [](int32_t rating) {
        Ntfs::Entry entry = FileEntry(L"a");
        entry.rating = rating;
        return entry;
    };
    Show({rated(0), rated(1), rated(2), rated(3), rated(4), FolderEntry(L"F")});
    // Asks for one cell's colour as the list does while painting and reads the role back from the
    // red part. Role c14 was set to RGB(14, 0, 0), for example, so the answer 14 for item 0,
    // column 3 names the role of a good rating.
    auto color = [](int item, int column) {
        NMLVCUSTOMDRAW draw = {};
        draw.nmcd.dwDrawStage = CDDS_ITEMPREPAINT | CDDS_SUBITEM;
        draw.nmcd.dwItemSpec = item;
        draw.iSubItem = column;
        EXPECT_EQ(app.RowColor(draw), CDRF_NEWFONT);
        return static_cast<int>(GetRValue(draw.clrText));
    };
    // Items 0 to 4 carry the ratings 0 to 4 and item 5 is the folder. In column 3 the ratings 3
    // and 4 share role 17 and the folder takes role 6. Item 6 does not exist and falls back to
    // role 5.
    struct Case {
        int item, column, role;
    } cases[] = {
        {0, 0, 5},  {0, 1, 5}, {0, 3, 14}, {1, 3, 15}, {2, 3, 16}, {3, 3, 17},
        {4, 3, 17}, {5, 3, 6}, {0, 8, 7},  {0, 9, 7},  {0, 2, 6},  {0, 4, 6},
        {0, 5, 6},  {0, 6, 6}, {0, 7, 6},  {5, 0, 5},  {6, 3, 5}, // outside the visible rows
    };
    for (const Case& c : cases)
        EXPECT_EQ(color(c.item, c.column), c.role) << c.item << "/" << c.column;

    // The list asks about single cells only if the earlier stages request it. Without this answer
    // at both pre-paint stages, the per-cell colours would not be asked for.
    struct Stage {
        DWORD stage;
        LRESULT answer;
    } stages[] = {{CDDS_PREPAINT, CDRF_NOTIFYSUBITEMDRAW},
                  {CDDS_ITEMPREPAINT, CDRF_NOTIFYSUBITEMDRAW},
                  {CDDS_POSTPAINT, CDRF_DODEFAULT},
                  {CDDS_ITEMPOSTPAINT, CDRF_DODEFAULT}};
    for (const Stage& s : stages) {
        NMLVCUSTOMDRAW draw = {};
        draw.nmcd.dwDrawStage = s.stage;
        EXPECT_EQ(app.RowColor(draw), s.answer) << s.stage;
    }
    widgets::Palette = saved;
}

TEST_F(ResultRowsTest, FirstClickDirectionSecondClickReversesAndMarksTheHeader) {
    Show({FileEntry(L"a")});
    HWND header = ListView_GetHeader(app.resultList);
    for (int column = 0; column < 10; ++column) {
        // Size (1) and the three time columns (5 to 7) start with the largest or newest; the
        // others start ascending.
        bool firstAscending = column != 1 && column != 5 && column != 6 && column != 7;
        for (bool ascending : {firstAscending, !firstAscending}) {
            ClickColumn(column);
            EXPECT_EQ(app.sortColumn, column);
            EXPECT_EQ(app.sortAscending, ascending) << column;
            // Looks at all ten header items after each click, so an arrow left behind on the
            // previously sorted column is caught too.
            for (int i = 0; i < 10; ++i) {
                HDITEMW item = {};
                item.mask = HDI_FORMAT;
                ASSERT_TRUE(Header_GetItem(header, i, &item));
                int expected = i != column ? 0 : ascending ? HDF_SORTUP : HDF_SORTDOWN;
                EXPECT_EQ(item.fmt & (HDF_SORTUP | HDF_SORTDOWN), expected) << column << "/" << i;
            }
        }
    }
}

TEST_F(ResultRowsTest, NameSortPutsFoldersFirstAndReversesExactly) {
    Show({FileEntry(L"file10"), FolderEntry(L"zeta"), FileEntry(L"file2"), FolderEntry(L"Alpha"),
          FileEntry(L"File1")});
    EXPECT_EQ(VisibleNames(), (std::vector<std::wstring>{L"file10", L"zeta", L"file2", L"Alpha", L"File1"}));
    // Names compare without regard to case and with digits taken as numbers: File1, file2, file10.
    // A plain character comparison would put file10 before file2.
    ClickColumn(0);
    EXPECT_EQ(VisibleNames(), (std::vector<std::wstring>{L"Alpha", L"zeta", L"File1", L"file2", L"file10"}));
    ClickColumn(0);
    EXPECT_EQ(VisibleNames(), (std::vector<std::wstring>{L"file10", L"file2", L"File1", L"zeta", L"Alpha"}));
}

TEST_F(ResultRowsTest, SortsAreStableInBothDirections) {
    auto sized = [](const wchar_t* name, uint64_t size) { return FileEntry(name, L"Q:\\Docs", size); };
    Show({sized(L"a", 5), sized(L"b", 9), sized(L"c", 5), sized(L"d", 1), sized(L"e", 5)});
    ClickColumn(1); // largest first
    EXPECT_EQ(VisibleNames(), (std::vector<std::wstring>{L"b", L"a", L"c", L"e", L"d"}));
    // The three rows of size 5 stay in the order a, c, e in both directions. Simply turning the
    // list round would give d, e, c, a, b.
    ClickColumn(1);
    EXPECT_EQ(VisibleNames(), (std::vector<std::wstring>{L"d", L"a", L"c", L"e", L"b"}));
}

TEST_F(ResultRowsTest, OtherColumnsSortByTheirKeys) {
    Ntfs::Entry late = FileEntry(L"late", L"Q:\\b");
    late.recordNumber = 1;
    late.rating = Ntfs::Rating::Bad;
    late.recordChanged = late.modified = late.created = 3 * kDay;
    late.attributes = 0x20;
    // The lower-case "q:" is there for the folder column: a case-sensitive comparison would sort
    // "Q:\b" and "Q:\c" before "q:\A", while the expected order begins with this entry.
    Ntfs::Entry early = FileEntry(L"early", L"q:\\A");
    early.recordNumber = 900;
    early.recordChanged = early.modified = early.created = kDay;
    // Sorting the attributes agrees with the bit values, 0x1 before 0x20. The letters shown, R and
    // A, would sort the other way round.
    early.attributes = 0x1;
    Show({late, FolderEntry(L"dir", L"Q:\\c"), early});
    struct Case {
        int column;
        std::vector<std::wstring> order; // after the first click
    } cases[] = {
        {3, {L"dir", L"early", L"late"}}, // folders, then by rating
        {4, {L"early", L"late", L"dir"}}, // folder paths, case ignored
        {5, {L"late", L"early", L"dir"}}, // newest first; the folder has no time
        {6, {L"late", L"early", L"dir"}}, {7, {L"late", L"early", L"dir"}},
        {8, {L"late", L"dir", L"early"}}, // scan order, not the record number
        {9, {L"dir", L"early", L"late"}},
    };
    for (const Case& c : cases) {
        // Makes the next click count as the first on its column, so that each case sees the
        // starting direction.
        app.sortColumn = -1;
        ClickColumn(c.column);
        EXPECT_EQ(VisibleNames(), c.order) << c.column;
    }
}

TEST_F(ResultRowsTest, FiltersChooseTheVisibleRows) {
    auto changed = [](Ntfs::Entry entry, uint64_t time) {
        entry.recordChanged = time;
        return entry;
    };
    Ntfs::Entry encrypted = FileEntry(L"secret.bin", L"Q:\\Docs\\Sub");
    encrypted.rating = Ntfs::Rating::Encrypted;
    // "Q:\Docs2" begins with the same characters as "Q:\Docs", so a bare prefix comparison would
    // wrongly let this row through the folder filter.
    Ntfs::Entry bad = FileEntry(L"Broken Report.DOC", L"Q:\\Docs2");
    bad.rating = Ntfs::Rating::Bad;
    Ntfs::Entry carved = FileEntry(L"f1.jpg", L"Q:\\(조각)");
    carved.carved = true;
    Show({changed(FileEntry(L"photo.JPG", L"Q:\\Docs"), 5 * kDay), encrypted, bad,
          FolderEntry(L"Docs", L"Q:\\"), changed(FileEntry(L"x.backup", L"Q:\\Docs"), 10 * kDay), carved});
    struct Case {
        const char* what;
        void (*set)();
        std::vector<std::wstring> names;
    } cases[] = {
        {"date range is half-open, zero times never pass",
         [] {
             // The lower limit is included and the upper one is not: photo.JPG at day 5 passes,
             // x.backup at day 10 does not. The remaining rows have no time and drop out.
             app.dateMode = 1;
             app.dateFrom = 5 * kDay;
             app.dateTo = 10 * kDay;
         },
         {L"photo.JPG"}},
        {"extensions, folders by their key",
         [] {
             app.chosenExtensions = {L".jpg", L"<folder>"};
         },
         {L"photo.JPG", L"Docs", L"f1.jpg"}},
        {"folder and below, not a sibling with a longer name",
         [] { app.folderFilter = L"q:\\docs"; },
         {L"photo.JPG", L"secret.bin", L"Docs", L"x.backup"}},
        {"a drive root takes every folder of the drive",
         [] { app.folderFilter = L"q:\\"; },
         {L"photo.JPG", L"secret.bin", L"Broken Report.DOC", L"Docs", L"x.backup"}},
        {"bad keeps encrypted files and hides folders",
         [] { app.ratingFilter = 2; },
         {L"secret.bin", L"Broken Report.DOC"}},
        {"good hides folders", [] { app.ratingFilter = 0; }, {L"photo.JPG", L"x.backup", L"f1.jpg"}},
        {"a wildcard pattern matches the whole lower-cased name",
         [] { app.namePatterns = {L"*.jp?"}; },
         {L"photo.JPG", L"f1.jpg"}},
        {"a wildcard pattern that matches only a part", [] { app.namePatterns = {L"report*"}; }, {}},
        {"a plain pattern matches anywhere",
         [] {
             // Several patterns are alternatives: "ack" finds x.backup and "report" finds Broken
             // Report.DOC. The result stays in row order, not in pattern order.
             app.namePatterns = {L"ack", L"report"};
         },
         {L"Broken Report.DOC", L"x.backup"}},
        {"filters combine",
         [] {
             // Different kinds of filter must all pass. The folder leaves four rows; the rating
             // then removes secret.bin, which is encrypted, and Docs, which is a folder.
             app.folderFilter = L"q:\\docs";
             app.ratingFilter = 0;
         },
         {L"photo.JPG", L"x.backup"}},
    };
    for (const Case& c : cases) {
        ClearFilters();
        c.set();
        app.Refilter();
        EXPECT_EQ(VisibleNames(), c.names) << c.what;
        EXPECT_TRUE(IsWindowEnabled(app.clearFiltersButton)) << c.what;
    }
    ClearFilters();
    app.Refilter();
    EXPECT_EQ(VisibleNames().size(), 6u);
    EXPECT_FALSE(IsWindowEnabled(app.clearFiltersButton));
}

TEST_F(ResultRowsTest, SelectionPostsOneRecountAndAFilterChangeClearsIt) {
    Ntfs::Entry folder = FolderEntry(L"F");
    folder.size = 1000;
    Show({FileEntry(L"a", L"Q:\\Docs", 10), FileEntry(L"b", L"Q:\\Docs", 20), folder});
    // The sort makes list positions and row indexes differ: items 0, 1, 2 are now rows 2, 0, 1.
    ClickColumn(0); // the folder is now item 0, row 2
    TakeSelectionMessages();
    // Taking the messages out of the queue does not run their handler, so the flag has to be
    // cleared by hand; left set, it would hold back the message expected below.
    app.selectionMsgPending = false;

    ListView_SetItemState(app.resultList, 0, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(app.pendingRow, 2); // the row, not the list position
    ListView_SetItemState(app.resultList, 2, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_TRUE(app.selectionMsgPending);
    EXPECT_EQ(TakeSelectionMessages(), 1);
    // Called directly because the posted message was just removed and will not reach the window.
    // The items selected are the folder and "b", 1000 + 20 bytes.
    app.UpdateSelectionTotals();
    EXPECT_FALSE(app.selectionMsgPending);
    EXPECT_EQ(app.selectedCount, 2u);
    EXPECT_EQ(app.selectedBytes, 1020u); // a folder adds its stored size

    BYTE keys[256];
    GetKeyboardState(keys);
    // The high bit marks a key as held down. The state has to stay set while the notification is
    // handled, and is released before the messages are pumped so that nothing later sees Ctrl as
    // pressed.
    keys[VK_CONTROL] = 0x80;
    SetKeyboardState(keys);
    NMLVKEYDOWN key = {};
    key.hdr.hwndFrom = app.resultList;
    key.hdr.idFrom = ControlId::ResultList;
    key.hdr.code = LVN_KEYDOWN;
    key.wVKey = 'A';
    SendMessageW(app.hwnd, WM_NOTIFY, ControlId::ResultList, reinterpret_cast<LPARAM>(&key));
    keys[VK_CONTROL] = 0;
    SetKeyboardState(keys);
    testui::Pump(30);
    EXPECT_EQ(app.selectedCount, 3u);
    EXPECT_EQ(app.selectedBytes, 1030u);

    app.namePatterns = {L"a"};
    app.Refilter();
    // No messages are pumped after the filter change, so Refilter itself must have emptied the
    // selection and the totals.
    EXPECT_EQ(ListView_GetSelectedCount(app.resultList), 0u);
    EXPECT_EQ(app.selectedCount, 0u);
    EXPECT_EQ(app.selectedBytes, 0u);
}

} // namespace
