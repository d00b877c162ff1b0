// The length probe of the ISO base media family (MP4, MOV, M4A, M4V, 3GP, HEIF/HEIC, AVIF, CR3),
// found by its "ftyp" box: the end of the last whole top-level box, or, for a video whose "moov"
// index is missing, the end of the H.264 or H.265 data that follows its units. Any thread; one
// probe per caller.
#pragma once

#include <cstdint>
#include <string>

#include "formats/probe_reader.h"

namespace Ntfs {

// The candidate's length from the probe window's start, 0 when it is not a measurable file of the
// family; extension is set from the major brand. moovMissing, when given, is set (never cleared)
// when the length came from the video data of a file without "moov"; null scans no video data.
uint64_t IsoMediaLength(Probe& probe, std::wstring& extension, bool* moovMissing);

} // namespace Ntfs
