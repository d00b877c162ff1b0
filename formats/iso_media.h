// The content check of ISO base media and QuickTime files (.mp4, .mov, .m4v, .3gp): the top-level
// boxes must tile the file, and the chunk offsets of each H.264 or H.265 track must point at a
// plausible length-prefixed NAL unit (a recovered video whose index is whole but whose clusters now
// hold another file's bytes fails there). Reads box headers, the sample description and a few bytes
// at up to 64 chunk starts per track; allocates nothing. Pure over bytes; any thread.
#pragma once

#include <cstdint>

namespace FileCheck {

// The verdict over the size bytes at data: 1 intact, 0 damaged (the boxes do not tile the file, or
// a probed chunk offset is bad), -1 cannot tell (no "moov" box, or no video track to probe).
int CheckIsoMedia(const uint8_t* data, uint32_t size);

} // namespace FileCheck
