// The ZIP family and PDF content checks. Pure over the caller's bytes (never changed, never copied);
// any thread.
#pragma once

#include <cstdint>

#include "formats/file_check.h"

namespace FileCheck {

// The most uncompressed member data one ZIP check inflates; larger members past it are skipped.
constexpr uint64_t kZipInflateBudget = 1ull << 30;

// A ZIP archive (also DOCX, XLSX, JAR, EPUB and the other ZIP-based types): Intact when the central
// directory leads to every member's local header and each stored or deflated member it could read
// has the CRC the directory gives, at least one of them with content; Damaged when a structure is
// out of place or a CRC, size or DEFLATE stream is wrong (also when memory runs out while
// inflating); Unknown for ZIP64, an archive without members, and one whose members with content
// are all encrypted, of other methods or past the budget.
Verdict CheckZip(const uint8_t* data, uint32_t size);

// A ZIP local header's fixed part; its name follows at this offset.
constexpr size_t kZipLocalHeader = 30;

// Where the walk of an archive whose central directory cannot be trusted finds its next member:
// the first offset at or after from holding a local header signature with a name of 1 to 1,024
// bytes whose name and extra field lie inside size; size when none is left.
size_t NextZipLocalHeader(const uint8_t* data, size_t size, size_t from);

// A PDF: Intact when the trailer's startxref leads to a classic cross-reference table whose in-use
// entries all point at object headers; Damaged when the header, the end marker or the pointer is
// wrong, an entry points elsewhere, or a linearized file is shorter than the length its
// linearization dictionary gives; Unknown for a cross-reference stream, no startxref, or a table
// without in-use entries.
Verdict CheckPdf(const uint8_t* data, uint32_t size);

} // namespace FileCheck
