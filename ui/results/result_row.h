// One row of the virtual result list: a compact copy of the fields of one found entry that the
// list, the filters and the sort need, made once when the row is created.
#pragma once

#include <cstdint>
#include <string>

struct ResultRow {
    uint32_t entryIndex = 0; // the entry in the tab's scan state; the row's only link to it
    std::wstring name;
    std::wstring ext;                     // files: lower-cased extension with its dot, at most 16 characters
    const std::wstring* folder = nullptr; // interned display folder, never null once made
    const std::wstring* folderKey = nullptr; // interned folder key (a folder's own path for folders)
    uint64_t size = 0;
    uint64_t recordNumber = 0;
    uint64_t created = 0; // FILETIME values, UTC
    uint64_t modified = 0;
    uint64_t recordChanged = 0;
    uint32_t attributes = 0;
    int32_t rating = 0;
    int32_t icon = 0; // index into the system small-icon list
    uint8_t origin = 0;
    bool isFolder = false;
    bool carved = false;
    bool liveRecycleItem = false;
    bool recycleNameRestored = false;
    bool compressed = false;
    bool encrypted = false;
    bool restorePointCopy = false;
    uint8_t contentCheck = 0;
    bool videoIndexMissing = false;
};

// The number of rows of one extension key: a file's ResultRow::ext ("" without one) or "<folder>".
struct ExtensionStat {
    std::wstring ext;
    uint32_t count = 0;
};
