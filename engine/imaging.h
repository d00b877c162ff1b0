// Disk imaging: copies a failing disk (or an image file) sector for sector into a sparse image file,
// healthy areas first, and keeps the state of every 1 MiB block in a map file beside the image so
// that a stopped or broken-off run continues where it was. The user interface starts it on its job
// thread and polls the state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/run_states.h"
#include "storage/threads.h"

namespace Ntfs {

// States of one block in the map, ordered by progress; the map file stores them as they are.
namespace ImageBlock {
constexpr uint8_t Unread = 0;  // not read yet
constexpr uint8_t Read = 1;    // read and written by the first pass
constexpr uint8_t Failed = 2;  // the first pass failed or skipped it; waits for the second pass
constexpr uint8_t Retried = 3; // the second pass read or gave up every sector of it
} // namespace ImageBlock

constexpr uint32_t kImageBlockBytes = 1048576;
constexpr size_t kImageMapHeaderBytes = 14;

// The number of 1 MiB blocks of a source of size bytes (the last one may be shorter).
uint64_t ImageBlockCount(uint64_t size);

// Images the source (what Volume::OpenDisk accepts) into imagePath, continuing from the map
// imagePath + ".map" when it fits this source. Every outcome is in state; finished is set last.
void CreateImage(std::wstring sourcePath, std::wstring imagePath, std::shared_ptr<ImageState> state,
                 StopToken stop);

// Replaces the run's message with text (under the state's lock).
void SetImageError(ImageState& state, const std::wstring& text);

// Writes the whole map file anew: the header, then one state byte per block. Failures are ignored:
// the map only saves work, and the image stays right without it.
void WriteImageMap(const std::wstring& mapPath, uint64_t sourceSize, const std::vector<uint8_t>& blocks);

// The block states of a map file's first bytes (data, size), when they are a map of a source of
// sourceSize bytes holding every block: then blocks gets one state per block, a byte that is no
// known state read as Unread, and the result is true. Otherwise false and blocks is left alone.
bool ParseImageMap(const uint8_t* data, size_t size, uint64_t sourceSize, std::vector<uint8_t>& blocks);

// True when every block is Read or Retried: only then is nothing of the source left to read.
bool ImageComplete(const std::vector<uint8_t>& blocks);

} // namespace Ntfs
