// Where a downloaded build keeps its code signature, checked over the file's bytes without the
// system (the fuzz build compiles it unchanged). A build is accepted only as a 32-bit executable
// whose certificate table is the last thing in the file and holds nothing but the signature.
//
// | structure                      | offset | width | rule                                          |
// |--------------------------------|--------|-------|-----------------------------------------------|
// | DOS header (64 bytes at 0)     | 0      | u16   | 0x5A4D ("MZ")                                 |
// | DOS header                     | 60     | i32   | offset of the NT headers, above 0             |
// | NT headers (248 bytes there)   | 0      | u32   | 0x00004550 ("PE\0\0")                         |
// | NT headers                     | 24     | u16   | optional header magic 0x010B (PE32 only)      |
// | NT headers                     | 152    | u32   | certificate table's file offset               |
// | NT headers                     | 156    | u32   | certificate table's size                      |
// | certificate entry (at offset)  | 0      | u32   | entry length (signature + 8-byte header)      |
// | certificate entry              | 4, 6   | u16   | revision, type (any)                          |
// | certificate entry              | 8      | DER   | SEQUENCE 0x30, length 0x82 + 2 bytes or       |
// |                                |        |       | 0x83 + 3 bytes, big-endian                    |
#pragma once

#include <cstdint>
#include <functional>

namespace Update {

enum class LayoutFault {
    None,
    NotExecutable,      // no MZ/PE mark, a bad NT-header offset, or a 64-bit (PE32+) file
    NoSignature,        // no certificate table, or one below 8 bytes
    DataAfterSignature, // the table does not end the file
    Unreadable,         // the table's first 16 bytes cannot be read
    AreaSizeMismatch,   // the entry's length, rounded to 8, is not the table's size
    DataInsideArea,     // the entry holds 8 or more bytes beyond its signature, or less than it
};

// Reads count bytes at offset into out; false on a failed or short read.
using ReadAt = std::function<bool(uint64_t offset, uint8_t* out, uint32_t count)>;

// The structural check of a file of the given length.
LayoutFault CheckSignatureLayout(const ReadAt& read, uint64_t length);

} // namespace Update
