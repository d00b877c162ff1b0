// The scan log: one plain-text file per scan completion, "Kelvora 스캔 기록.txt", holding a short
// header of the user interface and the engine's report, so that a user or a support person can see
// what a scan did. UTF-8 with a byte-order mark, CR LF line ends. It never lands on a drive that
// was scanned in this run. User-interface thread only.
#pragma once

#include <cstdint>
#include <string>

#include "storage/run_states.h"

namespace ScanLog {

// The header facts that do not come from the run's state.
struct Header {
    std::wstring sourceName;  // the scanned card's title
    std::wstring sourceLabel; // the engine's file-system or source label; may be empty
    uint32_t rowsMade = 0;    // result rows made, after the exclusions (not the entry count)
    std::wstring failure;     // the completion's failure text; empty when none
};

// The log's text: the header lines, an empty line and the engine's report unchanged. Copies the
// report under the state's lock.
std::wstring Text(Ntfs::ScanState& scan, const Header& header);

// Writes text as the log file in folder (no trailing backslash). True when the whole file was
// written, and then logPath holds its full path; false leaves logPath as it was.
bool WriteScanLog(const std::wstring& text, const std::wstring& folder, std::wstring& logPath);

// Writes text into the program folder, or else into the temporary folder, skipping any folder on
// a scanned drive. The path of the written log, or empty when none was written.
std::wstring WriteBesideProgram(const std::wstring& text);

// Whether a folder lies on a drive scanned in this run, also behind a long-path prefix; network
// paths never do.
bool OnScannedDrive(const std::wstring& folder);

// The completion's seven measuring points (GetTickCount64 values, ms), in order: before the row
// build, after it, after the log write, the extension count, the filter and sort, the folder
// collection and the folder tree.
struct StepTimes {
    uint64_t at[7] = {};
};

// The time line appended to the log, beginning and ending with CR LF.
std::wstring StepTimesLine(const StepTimes& times);

// Appends the time line to the log at logPath; any failure is silent.
void AppendStepTimes(const std::wstring& logPath, const StepTimes& times);

} // namespace ScanLog
