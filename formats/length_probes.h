// Length probes: each measures one candidate file whose first bytes matched its format, walking
// the file's own structure through a Probe whose window starts at the candidate's first byte. A
// result is the length in bytes counted from the window's start; 0 means the candidate is not a
// measurable file of the format (a contradiction, or a read that failed or left the window).
// Probes that tell sub-formats apart write the extension, with its dot, in lower case; it counts
// only with a non-zero length. A probe that reports a gap returns the length of the whole span:
// the file is window bytes [0, gapOffset) and [gapOffset + gapLength, length), both gap values
// multiples of 4096.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/probe_reader.h"

namespace Ntfs {

// True when a 512-byte block is all zero or begins like another file (JPEG, ZIP, PDF, compound
// file, PNG, GIF, ISO media, RIFF, an NTFS record or index block, a DOS/PE header), so it cannot
// belong to the file being measured.
bool LooksLikeFileStart(const uint8_t* block);

// Window offset just past the end marker reached by scanning JPEG entropy-coded data from from
// (at most 64 MiB of it), or 0.
uint64_t FindJpegEnd(Probe& probe, uint64_t from);
// A JPEG at window offset 0 (FF D8 FF). With both gap pointers, scan data cut by a foreign run of
// whole 4 KiB blocks is continued after it and the gap reported; with either null a cut gives 0.
uint64_t JpegLength(Probe& probe, uint64_t* gapOffset, uint64_t* gapLength);
// Moves offset over a chain of GIF data sub-blocks; true when its zero terminator was read.
bool SkipGifSubBlocks(Probe& probe, uint64_t& offset);
// A PDF (or EPS): the end of the last "%%EOF" with its line end in a chain of markers each at
// most 4 MiB after the one before, which takes in incremental updates.
uint64_t PdfLength(Probe& probe);
// An RTF document: the offset just past the brace that closes its outermost group.
uint64_t RtfLength(Probe& probe);
// A PE file at window offset 0 ("MZ"): sections, certificate table and COFF symbol and string
// tables; extension ".exe" or ".dll".
uint64_t PeLength(Probe& probe, std::wstring& extension);

// A ZIP-family file at window offset 0 ("PK" 03 04), named from its members (".docx", ".epub",
// ...). With both gap pointers, a directory found whole 4 KiB blocks later than it says is taken
// as a foreign run inside the last member still in place, split where the member's CRC proves it.
uint64_t ZipLength(Probe& probe, std::wstring& extension, uint64_t* gapOffset, uint64_t* gapLength);
// The offset inside the member at memberOffset where a foreign run of gap bytes begins, proved by
// the member's CRC over the bytes before it in place and those after it shifted; 0 when none is.
uint64_t FindZipGapStart(Probe& probe, const std::vector<uint8_t>& directory, uint64_t memberOffset,
                         uint64_t nextOffset, uint64_t gap);
// The extension of a ZIP-family file from its central directory's bytes (and, for the formats
// whose "mimetype" member names them, from the window's first 128 bytes).
void NameZipType(std::wstring& extension, Probe& probe, const std::vector<uint8_t>& directory);
// Plain substring search of text in bytes; an empty text is found in any non-empty vector.
bool BytesContain(const std::vector<uint8_t>& bytes, const char* text);
// An OLE2 compound file at window offset 0: the header sector and sectors up to the highest the
// FAT uses; named from its stream names (".doc", ".xls", ".ppt", ".hwp", ".msg", else ".ole").
uint64_t CompoundFileLength(Probe& probe, std::wstring& extension);

} // namespace Ntfs
