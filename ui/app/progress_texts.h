// The texts of the progress card: titles, detail lines, bar values, the transfer rate with its time
// left, and the deep-scan suggestion. Pure functions of counter snapshots, so that the wording can
// be checked without a running job.
#pragma once

#include <cstdint>
#include <string>

#include "ui/app/drive_info.h"

namespace ProgressText {

// What the card shows below its title.
struct Progress {
    std::wstring detail;
    double value = 0;
    bool indeterminate = true;
};

// The start of a rate measurement: the tick it began (0 = not begun) and the done count then.
struct RateClock {
    uint32_t tick = 0;
    uint64_t startDone = 0;
};

// The counters of a scan run as one tick read them.
struct ScanCounters {
    int32_t phase = 0;
    bool formatScan = false; // the run has a disk path
    int32_t sampleStep = 0;
    uint64_t stepDone = 0;
    uint64_t stepTotal = 0;
    uint64_t scanDone = 0;
    uint64_t scanTotal = 0;
    uint64_t carveDone = 0;
    uint64_t carveTotal = 0;
    int32_t carvedCount = 0;
    int32_t clusterSize = 0;
    uint32_t rowsFed = 0;
    std::wstring sourceLabel;
};

// The counters of an imaging run as one tick read them, with the run's source and image names.
struct ImageCounters {
    uint64_t done = 0;
    uint64_t total = 0;
    uint64_t unreadable = 0;
    int32_t pass = 1;
    bool resumed = false;
    bool stopping = false; // the user asked to stop
    std::wstring sourceName;
    std::wstring imagePath;
};

// The title every imaging tick shows.
inline constexpr wchar_t kImagingTitle[] = L"디스크 이미지 만드는 중 (원본은 읽기만 함)";

// "1시간 2분", "5분" or "59초" for a number of seconds.
std::wstring TimeLeft(uint64_t seconds);

// " · {rate}/초 · 남은 시간 약 {time}" for done of total units of unitBytes bytes each, measured from
// clock (which the first call starts); empty until more than 3 s of progress were measured.
std::wstring Rate(RateClock& clock, uint32_t now, uint64_t done, uint64_t total, double unitBytes);

// The title of a scan run of the card.
std::wstring ScanTitle(const DriveInfo& card, bool deep);

// The detail and bar of a scan tick. verifyTick is the tick the content check was first seen
// (0 outside it).
Progress Scan(const ScanCounters& counters, RateClock& clock, uint32_t& verifyTick, uint32_t now);

// The detail and bar of an imaging tick; the rate is shown only in the first pass, whose reads
// run at the disk's healthy speed (the clock still starts on the first tick of either pass).
Progress Imaging(const ImageCounters& counters, RateClock& clock, uint32_t now);

// The detail while a stop is under way, made from the detail the tick would show otherwise.
std::wstring Stopping(const std::wstring& detail, bool wholeDisk);

// The done state's title and detail after a quick scan with rows result rows.
std::wstring DeepHintTitle(uint64_t rows);
std::wstring DeepHintDetail(const DriveInfo& source, uint64_t rows);

} // namespace ProgressText
