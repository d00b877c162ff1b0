// The drive letters scanned in this run (bit n for letter 'A' + n). Only starting a scan adds
// bits and nothing clears them: everything that writes files or settings stays off these drives.
// User-interface thread only.
#pragma once

#include <cstdint>

inline uint32_t ScannedDriveMask = 0;

// Whether the drive of a path that starts with a letter and a colon was scanned in this run.
inline bool IsScannedDrive(wchar_t letter) {
    wchar_t upper = letter >= L'a' && letter <= L'z' ? static_cast<wchar_t>(letter - L'a' + L'A') : letter;
    return upper >= L'A' && upper <= L'Z' && (ScannedDriveMask >> (upper - L'A') & 1);
}
