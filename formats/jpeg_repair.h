// JPEG repair: grey bands over lost restart intervals, or a cut at the last good offset. Works on
// the caller's bytes in memory; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace FileCheck {

// Repairs a damaged baseline JPEG: the band fill first, then a cut at the last good offset closed
// with an end-of-image marker. True when data was replaced by the repaired file and note set; false
// leaves both as they were (an intact or progressive file, or too little left to keep). May throw
// std::bad_alloc.
bool RepairJpeg(std::vector<uint8_t>& data, std::wstring& note);

// Replaces lost restart intervals by flat grey ones so that the intervals after them decode in
// their place again. Returns how many bands were filled (0-16); data holds the last accepted file.
int RepairJpegBands(std::vector<uint8_t>& data);

} // namespace FileCheck
