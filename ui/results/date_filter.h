// The deleted-date filter's periods and texts, and the in-memory dialog template of its custom
// range, apart from the window so that they can be checked on their own.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace DateFilter {

constexpr uint64_t kDay = 864000000000ull; // 24 hours in FILETIME units (100 ns)

// The half-open UTC period [from, to) of a mode (0 all ... 7 custom): today is the UTC time of
// today's local midnight, newYear that of 1 January, customFrom and customTo those of the custom
// range's two dates. A mode outside 1-7 gives mode 0 with both ends 0.
struct Period {
    int mode = 0;
    uint64_t from = 0;
    uint64_t to = 0;
};
Period PeriodOf(int mode, uint64_t today, uint64_t newYear, uint64_t customFrom, uint64_t customTo);

// The UTC FILETIME of local midnight at the start of the date (year, month and day) of local;
// when the time-zone conversion fails, the local value is taken as UTC.
uint64_t LocalMidnight(SYSTEMTIME local);

// "YYYY-MM-DD", or "MM-DD" without the year.
std::wstring FormatDate(const SYSTEMTIME& date, bool withYear);

// The button's caption "날짜: ... ▼"; the custom range carries the years when either date lies
// outside currentYear.
std::wstring Caption(int mode, const SYSTEMTIME& customFrom, const SYSTEMTIME& customTo, WORD currentYear);

// Whether the date (year, month, day) of a lies before that of b.
bool DateBefore(const SYSTEMTIME& a, const SYSTEMTIME& b);

// A DLGTEMPLATE (the standard, not the extended, layout) built word by word.
struct DialogTemplate {
    std::vector<WORD> words;
    void Begin(DWORD style, WORD items, short x, short y, short cx, short cy, const wchar_t* title,
               WORD pointSize, const wchar_t* face);
    // className is null for a predefined class given by its atom.
    void AddItem(DWORD style, short x, short y, short cx, short cy, WORD id, WORD atom,
                 const wchar_t* className, const wchar_t* text);
    void AddString(const wchar_t* text);
    void AddDword(DWORD value);
};

// The custom-range dialog's template.
DialogTemplate RangeDialog();

} // namespace DateFilter
