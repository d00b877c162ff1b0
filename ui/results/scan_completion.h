// The rules by which a finished scan's entries become result rows, apart from the window so that
// they can be checked on their own.
#pragma once

#include <cstdint>
#include <string>

#include "storage/entry.h"
#include "ui/results/scan_summary.h"

namespace ScanRows {

enum class Admission {
    Skip,    // an empty file: no row, counted nowhere
    Exclude, // a system, cache or temporary item: no row, counted as excluded
    Keep,
};

// Whether an entry becomes a row. A recycle-bin scan lists everything the user threw away, so its
// items are never excluded.
Admission Admit(const Ntfs::Entry& entry, bool recycleBinSource);

// Adds a row made from entry to its classes (made and the class counts; not excluded).
void Count(RowClasses& classes, const Ntfs::Entry& entry);

// The failure text when memory ran out after made of entries rows.
std::wstring MemoryNote(uint64_t entries, uint64_t made);

// The failure text when an unexpected error ended the row build after made of entries rows.
std::wstring BuildErrorNote(uint64_t entries, uint64_t made);

} // namespace ScanRows
