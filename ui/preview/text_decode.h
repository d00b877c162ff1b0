// Turning the first bytes of a found text file into what the preview's text box shows: the
// encoding told by its byte-order mark, guessed for UTF-16 without one, else strict UTF-8, then
// CP949 and the system code page; line ends made CR LF and NULs spaces. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace preview {

// The text of a sample of n bytes; truncated says the sample stops before the file's end, so a
// character cut by that end is dropped instead of making the sample invalid UTF-8.
std::wstring DecodeText(const uint8_t* bytes, size_t n, bool truncated);

// MultiByteToWideChar of count bytes in the code page with flags; empty for no bytes, for a
// conversion that fails or gives nothing, and for a count past what the call takes.
std::wstring ToWide(unsigned codePage, const uint8_t* bytes, size_t count, unsigned long flags);

// One character from each byte pair of bytes[offset, n), low byte first unless bigEndian; a
// trailing odd byte is dropped.
std::wstring DecodeUtf16(const uint8_t* bytes, size_t n, size_t offset, bool bigEndian);

} // namespace preview
