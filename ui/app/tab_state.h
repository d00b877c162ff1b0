// The saved state of one of the main window's two tabs (normal and format recovery) while the
// other tab is shown; App::SwapTabState exchanges it member-wise with the live members of App.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "storage/run_states.h"
#include "ui/app/drive_info.h"
#include "ui/results/result_row.h"

struct TabState {
    std::vector<ResultRow> rows;
    std::vector<uint32_t> visibleRows;
    std::shared_ptr<Ntfs::ScanState> scan; // keeps the tab's results alive while it is hidden
    bool hasResults = false;
    DriveInfo source;
    std::wstring sourceLabel;
    uint32_t rowsFed = 0;
    std::set<std::wstring> chosenExtensions;
    std::wstring folderFilter;
    std::vector<std::wstring> namePatterns;
    std::wstring nameFilterText; // the name-filter box's text
    int ratingFilter = -1;
    int dateMode = 0;
    uint64_t dateFrom = 0;
    uint64_t dateTo = 0;
    std::wstring selectedCardPath; // the card selected when the tab was left
    std::vector<DriveInfo> cards;  // the tab's cards while it is hidden, when cardsSaved
    bool cardsSaved = false;
    bool finishedCardShown = false; // the progress card showed the deep-scan suggestion
    std::vector<ExtensionStat> extStats;
    int sortColumn = -2; // -2: never saved, so a first visit takes the shown tab's sort
    bool sortAscending = true;
    std::map<std::wstring, std::map<std::wstring, std::wstring>> foundFolders;
};
