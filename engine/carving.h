// Carving files by their signatures out of a volume's unallocated clusters, and naming them after
// deleted names that were found without their data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/probe_reader.h"
#include "storage/run_states.h"
#include "storage/volume.h"

namespace Ntfs {

// Finds files by their headers in the clusters the bitmap marks free (bit i = cluster i of the data
// area, LSB first) outside the runs of the state's entries and appends them as carved entries.
// Keeps carveDone, carveTotal and carvedCount current; a stop ends it with what was found kept.
// Runs on the job thread; memory exhaustion for one candidate drops that candidate only.
void CarveFreeSpace(Volume& volume, const std::vector<uint8_t>& bitmap, ScanState& state,
                    const StopToken& stop);

// The first run of clear bits [s, e) with from <= s among the first total bits (bits past the
// bitmap count as set), at most chunk long, in start and end; false when no clear bit is left.
bool NextFreeRun(const std::vector<uint8_t>& bitmap, uint64_t from, uint64_t total, uint64_t chunk,
                 uint64_t& start, uint64_t& end);

// Gives carved files the names, folders and times of deleted names found without data (same
// extension and size, or one slightly larger name-only size), removes the name-only entries that
// gave their names and writes one log line. Holds the state's lock throughout. NTFS only.
void MergeCarvedNames(Volume& volume, const std::vector<uint8_t>& bitmap, ScanState& state);

// Whether two FILETIME values are one moment seen in two time zones whose offsets differ by whole
// quarter hours (at most 14 hours), give or take 2 seconds. False when either is 0.
bool TimesMatch(uint64_t a, uint64_t b);

// Names a found photo by its EXIF capture date ("2021-05-04 13.22.11.jpg") and gives the entry
// that time, reading the probe's window of length bytes; leaves it as it is without a date.
void NameByCaptureDate(Probe& probe, uint64_t length, Entry& entry);

// A name's extension from its last dot, lower case, ".jpeg" as ".jpg"; empty without a dot.
std::wstring NormalExtension(const std::wstring& name);

} // namespace Ntfs
