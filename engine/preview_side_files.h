// What the post-save check saves beside a damaged file: the small preview picture a camera put in
// a JPEG's EXIF block, or a document's readable text. Engine-internal.
#pragma once

#include <cstdint>
#include <string>

namespace Ntfs {

// The 32-bit value at offset in the TIFF block of length bytes, in the block's byte order; 0 when
// its 4 bytes lie past the block.
uint32_t ExifU32(const uint8_t* block, uint32_t length, bool littleEndian, uint32_t offset);

// Where the EXIF thumbnail of the JPEG in the size bytes at data lies (offset from data, length),
// when its first EXIF block names one of at least 128 bytes that starts as a JPEG and lies inside
// the block. Pure over bytes; the caller rates the picture itself.
bool FindExifPreview(const uint8_t* data, size_t size, size_t& offset, uint32_t& length);

// The content of the " (글만).txt" file of a damaged document named originalName: a UTF-8 byte-order
// mark, the header line, the original's name, an empty line, then text, all in UTF-8.
std::string TextFileBytes(const std::wstring& originalName, const std::wstring& text);

// "D:\out\photo.jpg" gives "D:\out\photo"; a path whose last dot is not in its name stays whole.
std::wstring PathStem(const std::wstring& path);

} // namespace Ntfs
