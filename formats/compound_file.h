// OLE2 compound files (the Compound File Binary format, 512- or 4096-byte sectors) held whole in
// memory: their streams by name for text extraction (HWP 5 and the legacy Office formats), and the
// content check of HWP 5 documents, which are compound files whose body streams are raw DEFLATE.
// Pure over bytes; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace FileCheck {

// One stream of a compound file, as far as it could be read.
struct CompoundStream {
    std::wstring name;
    std::vector<uint8_t> data;
};

// Reads the compound file in the size bytes at data (the caller keeps the buffer).
// With streams: the list is cleared and gets every readable stream in directory order, a damaged
// one as far as its sectors can be followed, all of them together never more bytes than the file
// holds; the result is -1 when the structure could be walked and held a stream entry, else 0. In
// HWP mode the walk stops at a FileHeader that marks the document protected.
// Without streams and with hwp: the verdict of the HWP check, 1 intact, 0 damaged, -1 cannot tell
// (a protected document, an uncompressed body, no body stream, or the older non-compound HWP
// format); without streams and hwp: -1 for a walkable file, else 0.
// A failing allocation gives 0 (with streams: an empty list); nothing throws.
int ReadCompoundFile(const uint8_t* data, uint32_t size, bool hwp, std::vector<CompoundStream>* streams);

} // namespace FileCheck
