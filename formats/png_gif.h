// The PNG and GIF content checks: the chunk chain with its CRCs, and the GIF block structure.
// Nothing is decompressed. Pure over bytes; any thread.
#pragma once

#include <cstdint>

#include "formats/file_check.h"

namespace FileCheck {

// Intact when the chunks from the signature on fit and carry correct CRCs up to and including a
// good IEND (bytes after it are not looked at); Damaged otherwise. Never Unknown.
Verdict CheckPng(const uint8_t* data, uint32_t size);

// Intact when the blocks of a GIF87a/89a file chain up to the trailer with at least one image
// before it; Damaged otherwise. Never Unknown.
Verdict CheckGif(const uint8_t* data, uint32_t size);

} // namespace FileCheck
