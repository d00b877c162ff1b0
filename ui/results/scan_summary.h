// What a finished scan tells the user: the failure message, the no-result warning or the summary
// with its details tooltip and deep-scan link. The texts are built here without any window, so
// that the completion only has to show what they say.
#pragma once

#include <cstdint>
#include <string>

#include "ui/app/drive_info.h"
#include "ui/widgets/info_bar.h"

// How many result rows of each class a scan completion made.
struct RowClasses {
    uint32_t made = 0;
    uint32_t good = 0;
    uint32_t medium = 0;
    uint32_t bad = 0; // bad and encrypted files
    uint32_t nameOnly = 0;
    uint32_t folders = 0;
    uint32_t carved = 0;
    uint32_t fromLogFile = 0; // files located through a record copy in the NTFS log file
    uint32_t excluded = 0;    // system, cache and temporary items left out of the list
};

namespace ScanSummary {

// Everything the outcome of one completion depends on.
struct Facts {
    bool stopped = false;
    std::wstring failure; // the engine's failure text or the memory note; empty when none
    std::wstring logPath; // the scan log written by this completion; empty when none
    std::wstring logFolder;
    RowClasses rows;
    int32_t raisedToGood = 0;
    int32_t restorePointMatches = 0;
    uint64_t readFailures = 0;
    bool deep = false;
    const DriveInfo* source = nullptr; // the scanned card; never null when composing
    std::wstring carryText;            // the text a recycle-bin restore left for this completion
    bool canContinueDeep = false;
};

enum class Form { Failure, NoResult, Summary };

// The message to show. Failure and NoResult go through the closable message with folder as its
// "폴더 열기" link; Summary shows text in the bar and tip as its tooltip.
struct Message {
    Form form = Form::Summary;
    widgets::Severity severity = widgets::kSeverityInfo;
    std::wstring title;
    std::wstring text;
    std::wstring tip;
    std::wstring folder;
    bool deepLink = false;      // offer "▶ 정밀스캔" in the bar
    bool deepHint = false;      // put the progress card into its deep-scan suggestion
    bool carryConsumed = false; // the carried restore text was used up and is to be cleared
};

// "스캔 멈춤 (찾은 만큼 표시)" for a stopped run, else "스캔 완료".
std::wstring Title(bool stopped);

// The tooltip text of the summary, without the carried text.
std::wstring LongSummary(const Facts& facts);

// The bar text of the summary, without the carried text.
std::wstring ShortSummary(const Facts& facts);

// Whether the source is a drive whose description names an SSD (not the recycle-bin card).
bool SsdSource(const DriveInfo& source);

// The one message the completion shows.
Message Compose(const Facts& facts);

} // namespace ScanSummary
