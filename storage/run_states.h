// The shared state of one engine job (kept with storage because the storage layer's walks and
// streams report into it). The user interface creates it (std::make_shared), fills in the
// inputs, starts the job and then only polls; the job writes results, texts, phase and counters
// and sets finished as its very last act. Texts and entries are written under the state's lock,
// which is only ever taken exclusively; everything else is atomic.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "storage/entry.h"

namespace Ntfs {

// Stages of a scan run (values of ScanState::phase).
namespace ScanPhase {
constexpr int32_t Structures = 0;   // scanDone of scanTotal
constexpr int32_t Carving = 1;      // carveDone of carveTotal clusters, carvedCount
constexpr int32_t Finishing = 2;    // also the value at the end of every run
constexpr int32_t ExtraSources = 3; // stepDone of stepTotal, restarted for each source
constexpr int32_t Verifying = 4;    // stepDone files checked of stepTotal
} // namespace ScanPhase

struct ScanState {
    SRWLOCK lock = SRWLOCK_INIT; // guards entries, message, log, sourceLabel, raisedToGood
    std::vector<Entry> entries;  // every found item; the index is the item's handle
    std::wstring message;        // failure text; non-empty means the run failed
    std::wstring log;            // report text, written to the scan log after the run
    std::wstring sourcePath;     // input: drive root, "::RECYCLE", or a disk or image path
    std::wstring diskPath;       // input: non-empty selects format recovery
    std::atomic<bool> paused{false};
    int32_t restorePointMatches = 0;
    int32_t raisedToGood = 0;
    std::wstring sourceLabel; // "NTFS", "exFAT", "FAT12", "FAT16", "FAT32", "휴지통" or "디스크"
    bool deep = false;        // input
    std::atomic<int32_t> sampleStep{0};
    std::atomic<int32_t> clusterSize{0}; // read by the window while the scan runs
    std::vector<uint8_t> clusterBitmap; // kept for a deep continuation and the content check
    std::atomic<int32_t> phase{ScanPhase::Structures};
    std::atomic<uint64_t> stepDone{0};
    std::atomic<uint64_t> stepTotal{0};
    std::atomic<uint64_t> scanDone{0};
    std::atomic<uint64_t> scanTotal{0};
    std::atomic<uint64_t> carveDone{0};
    std::atomic<uint64_t> carveTotal{0};
    std::atomic<int32_t> carvedCount{0};
    std::atomic<uint64_t> readFailures{0}; // failed device reads of the scan's volumes
    std::atomic<bool> finished{false};
    std::atomic<bool> stopped{false};
};

// Verdict on one saved file (values of RecoverState::Result::status).
namespace ResultStatus {
constexpr uint8_t Intact = 0;
constexpr uint8_t Repaired = 1;
constexpr uint8_t PartlyDamaged = 2;
constexpr uint8_t WontOpen = 3;
constexpr uint8_t Unchecked = 4;
} // namespace ResultStatus

struct RecoverState {
    struct Result {
        std::wstring path; // the saved file, or the entry's name for a failure
        uint64_t size = 0;
        uint8_t status = ResultStatus::Intact;
        std::wstring note;
    };

    SRWLOCK lock = SRWLOCK_INIT; // guards currentName, message, failureLines, results
    std::wstring currentName;
    std::wstring message; // error that stopped the run before any file was copied
    std::vector<std::wstring> failureLines;
    std::atomic<uint64_t> bytesDone{0};
    std::atomic<uint64_t> bytesTotal{0};
    std::atomic<int32_t> recovered{0};
    std::atomic<int32_t> filesTotal{0};
    std::atomic<int32_t> failed{0};
    std::atomic<int32_t> partial{0};
    std::atomic<int32_t> fromRestorePoint{0};
    std::atomic<int32_t> repaired{0};
    std::vector<Result> results;
    std::atomic<bool> finished{false};
    std::atomic<bool> stopped{false};
};

struct ImageState {
    SRWLOCK lock = SRWLOCK_INIT; // guards message
    std::wstring message;
    std::atomic<uint64_t> bytesDone{0};
    std::atomic<uint64_t> bytesTotal{0};
    std::atomic<uint64_t> bytesUnreadable{0};
    std::atomic<int32_t> pass{1}; // 1 healthy areas first, 2 the retry pass
    std::atomic<bool> finished{false};
    std::atomic<bool> stopped{false};
    std::atomic<bool> resumed{false};
};

} // namespace Ntfs
