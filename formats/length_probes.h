// Length probes: each measures one candidate file whose first bytes matched its format, walking
// the file's own structure through a Probe whose window starts at the candidate's first byte. A
// result is the length in bytes counted from the window's start; 0 means the candidate is not a
// measurable file of the format (a contradiction, or a read that failed or left the window).
// Probes that tell sub-formats apart write the extension, with its dot, in lower case; it counts
// only with a non-zero length. A probe that reports a gap returns the length of the whole span:
// the file is window bytes [0, gapOffset) and [gapOffset + gapLength, length), both gap values
// multiples of 4096.
#pragma once

#include <windows.h>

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

// The length of the MPEG audio frame whose 4 header bytes are given, 0 when they are no valid
// header (reserved version or layer, free-format or bad bit rate, reserved sample rate).
uint32_t Mp3FrameLength(const uint8_t* header);
// An MP3 file: an ID3v2 tag (hasId3Tag) or a first frame, then frames of one version, layer and
// sample rate (at least 10 after a tag, 30 without), then an optional ID3v1 tag.
uint64_t Mp3Length(Probe& probe, bool hasId3Tag);
// One RAR 5 variable-length integer at offset (advanced past it); false on a failed read or after
// 10 bytes without an end.
bool ReadRarVint(Probe& probe, uint64_t& offset, uint64_t& value);
// A RAR 5 or RAR 4 archive: the end of its end-of-archive header.
uint64_t RarLength(Probe& probe, bool rar5);
// An Ogg file: the end of its first end-of-stream page; ".opus" when its first packet is an Opus
// header, else ".ogg".
uint64_t OggLength(Probe& probe, std::wstring& extension);
// One EBML number at offset (advanced past it), with its width; IDs keep their marker bit. False
// on a zero first byte or a failed read.
bool ReadEbmlNumber(Probe& probe, uint64_t& offset, uint64_t& value, bool keepMarker, uint32_t& width);
// A Matroska or WebM file: the end of its segment, by its size or, when unknown, by walking its
// top-level children.
uint64_t MatroskaLength(Probe& probe, std::wstring& extension);
// An ASF file: its header object and the data and index objects after it; ".wmv" when the header
// names a video stream, else ".wma".
uint64_t AsfLength(Probe& probe, std::wstring& extension);

// A Photoshop document (PSD, or PSB for version 2) at window offset 0: its header, three sections
// and the raw or run-length image data.
uint64_t PsdLength(Probe& probe);
// A TIFF-structured file: the end of the furthest IFD, value, strip, tile or embedded JPEG inside
// the window; named ".tif", ".cr2", ".rw2", ".orf", ".dng" or by its maker (".nef", ".arw", ...).
uint64_t TiffLength(Probe& probe, std::wstring& extension);
// The values of one 12-byte IFD entry of type SHORT, LONG or IFD as 32-bit numbers (at most
// 200,000; out-of-line values through the probe, a failed read leaving the list empty); false,
// with the list unchanged, for any other type.
bool ReadTiffValues(Probe& probe, const uint8_t* entry, bool littleEndian, std::vector<uint32_t>& values);
// The position in buffer of the 12-byte entry with tag in the IFD at tiffStart + ifdOffset, or 0.
size_t FindExifTag(const uint8_t* buffer, size_t size, size_t tiffStart, bool littleEndian,
                   uint32_t ifdOffset, uint16_t tag);
// Copies the 19-character date text of the entry at entry when its count is at least 19 and the
// text lies inside the buffer.
bool ReadExifDateText(const uint8_t* buffer, size_t size, size_t tiffStart, bool littleEndian, size_t entry,
                      char text[20]);
// The capture date of the JPEG at the window's start (EXIF DateTimeOriginal, else DateTime, from
// its first min(length, 128 KiB) bytes) as "YYYY-MM-DD HH.MM.SS", or empty; *capture receives it
// in UTC when the local time converts.
std::wstring ExifDate(Probe& probe, uint64_t length, FILETIME* capture);

} // namespace Ntfs
