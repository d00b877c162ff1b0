// The sort spread over the cores must give exactly the order of one stable sort: ties in their
// earlier order, every run boundary and merge-path cut in the right place, whatever the number of
// items against the number of parts. And the window's sorts of many rows (the threaded path, with
// names ranked once) must match a plain stable sort with the column's comparison.
#include <windows.h>

#include <shlwapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/ui/main_window_fixture.h"
#include "ui/app/app.h"
#include "ui/app/banner.h"
#include "ui/results/parallel_rows.h"

namespace {

struct Item {
    uint32_t key;
    uint32_t order;
};

TEST(ParallelRows, StableSortMatchesOneStableSortForEverySize) {
    for (size_t n : {size_t{0}, size_t{1}, size_t{7}, ParallelRows::kSerialLimit - 1,
                     ParallelRows::kSerialLimit, ParallelRows::kSerialLimit + 13, size_t{250007}}) {
        for (uint32_t distinct : {1u, 3u, 1000u, 1u << 30}) {
            std::vector<Item> items(n);
            uint32_t mixed = 12345;
            for (size_t i = 0; i < n; ++i) {
                mixed = mixed * 1103515245u + 12345u;
                items[i] = {(mixed >> 1) % distinct, static_cast<uint32_t>(i)};
            }
            std::vector<Item> expected = items;
            auto less = [](const Item& a, const Item& b) { return a.key < b.key; };
            std::stable_sort(expected.begin(), expected.end(), less);
            ParallelRows::StableSort(items, less);
            ASSERT_EQ(items.size(), expected.size());
            bool same =
                std::equal(items.begin(), items.end(), expected.begin(),
                           [](const Item& a, const Item& b) { return a.key == b.key && a.order == b.order; });
            EXPECT_TRUE(same) << n << " items, " << distinct << " distinct keys";
        }
    }
}

// The type and folder columns' comparison.
bool TextLess(const std::wstring& a, const std::wstring& b) {
    return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) ==
           CSTR_LESS_THAN;
}

class ManyRowsSortTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static GdiplusSession gdiplus;
        testui::InitCommonControlsForTests();
    }
    void SetUp() override {
        testui::ResetProgramState();
        ASSERT_TRUE(testui::OpenMainWindow());
    }
    void TearDown() override { testui::CloseMainWindow(); }
};

// Each set of rows is sorted through the window and by a plain stable sort with the column's
// comparison, up and down by name, by size, type and folder (the last three place rows by their
// key or rank). The name sort ranks names by a quick guess that StrCmpLogicalW checks: the first
// set is the kind the guess gets right (numbers, case, repeats, folders); in the second
// StrCmpLogicalW orders what the guess orders otherwise (accented letters, symbols after the
// letters by code, full-width digits, leading zeros, numbers longer than 32 bits), so its own sort
// decides.
TEST_F(ManyRowsSortTest, NameSizeTypeAndFolderSortsMatchAPlainStableSort) {
    using NameOf = std::function<std::wstring(uint32_t mixed)>;
    const NameOf sets[] = {
        [](uint32_t mixed) {
            const wchar_t* stems[] = {L"사진", L"Photo", L"photo", L"보고서 ", L"a"};
            const wchar_t* extensions[] = {L".jpg", L".JPG", L".png", L".txt", L""};
            return stems[mixed % 5] + std::to_wstring(mixed % 5000) + extensions[(mixed >> 16) % 5];
        },
        [](uint32_t mixed) {
            const wchar_t* stems[] = {L"é",    L"e", L"f", L"~",   L"{", L"Ä",           L"ä",   L"b",
                                      L"１２", L"-", L"_", L"007", L"7", L"99999999999", L"IMG_"};
            return std::wstring(stems[mixed % 15]) + stems[(mixed >> 4) % 15] +
                   std::to_wstring((mixed >> 8) % 50000);
        },
    };
    const size_t n = 3 * ParallelRows::kSerialLimit;
    for (size_t set = 0; set < std::size(sets); ++set) {
        SCOPED_TRACE(set);
        app.rows.clear();
        for (uint32_t i = 0; i < n; ++i) {
            Ntfs::Entry entry;
            uint32_t mixed = i * 2654435761u;
            entry.name = sets[set](mixed);
            entry.isFolder = mixed % 31 == 0;
            const wchar_t* folders[] = {L"Q:\\자료", L"Q:\\자료\\Photo", L"Q:\\자료\\photo", L"Q:\\사진 2"};
            entry.folder.Assign(folders[(mixed >> 12) % 4]);
            entry.size = mixed % 97;
            app.rows.push_back(app.MakeRow(entry, i));
        }
        app.hasResults = true;
        std::vector<uint32_t> arrival(n);
        for (uint32_t i = 0; i < n; ++i)
            arrival[i] = i;
        auto nameLess = [](uint32_t a, uint32_t b) {
            const ResultRow& x = app.rows[a];
            const ResultRow& y = app.rows[b];
            if (x.isFolder != y.isFolder)
                return x.isFolder;
            return StrCmpLogicalW(x.name.c_str(), y.name.c_str()) < 0;
        };
        struct Case {
            int column;
            bool ascending;
            std::function<bool(uint32_t, uint32_t)> less;
        } cases[] = {
            {0, true, nameLess},
            {0, false, [&](uint32_t a, uint32_t b) { return nameLess(b, a); }},
            {1, false, [](uint32_t a, uint32_t b) { return app.rows[b].size < app.rows[a].size; }},
            {2, true,
             [](uint32_t a, uint32_t b) {
                 return TextLess(app.ExtensionTypeName(app.rows[a].ext, app.rows[a].isFolder),
                                 app.ExtensionTypeName(app.rows[b].ext, app.rows[b].isFolder));
             }},
            {4, false,
             [](uint32_t a, uint32_t b) { return TextLess(*app.rows[b].folder, *app.rows[a].folder); }},
        };
        for (const Case& c : cases) {
            std::vector<uint32_t> expected = arrival;
            std::stable_sort(expected.begin(), expected.end(), c.less);
            app.sortColumn = c.column;
            app.sortAscending = c.ascending;
            app.Refilter();
            EXPECT_TRUE(app.visibleRows == expected) << c.column << (c.ascending ? " up" : " down");
        }
    }
}

} // namespace
