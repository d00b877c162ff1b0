// Rebuilding, in place, the index ("moov") of a saved MP4 or MOV video that lost it: the video
// data is scanned for H.264 or H.265 pictures, the stream settings come from a healthy video of
// the same camera when one fits, else from the stream's own parameter sets, and a new "moov" is
// appended. Runs on its caller's thread; one call per file.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Mp4Fix {

// Positioned reads of an open file, at most 16 MiB a call; does not own the handle.
class FileReader {
public:
    explicit FileReader(HANDLE file) : file_(file) {}
    bool Read(uint64_t offset, void* destination, uint32_t length) const;

private:
    HANDLE file_;
};

struct TopBoxes {
    bool moovFound = false;
    uint64_t mdatOffset = ~0ull; // all ones: no "mdat"
    uint64_t mdatHeaderSize = 0;
    uint64_t mdatEnd = 0; // 0: the size is unknown or runs past the file
    uint64_t prevOffset = ~0ull;
    uint32_t prevType = 0;
    uint64_t prevSize = 0;
};

// The file's top-level boxes, at most 1000.
TopBoxes ScanTopBoxes(const FileReader& reader, uint64_t fileSize);

// Rebuilds the index of the file at path (references: whole healthy videos, best first). True when
// the file now carries a new index; note gets the user's text in the cases that name one. Never
// cuts the file: bytes past the last picture stay inside the "mdat", so nothing is lost.
bool Rebuild(const std::wstring& path, const std::vector<std::vector<uint8_t>>& references,
             std::wstring& note);

} // namespace Mp4Fix
