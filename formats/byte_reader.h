// Big-endian loads for the formats that store their numbers that way (JPEG, PNG, ISO media); the
// little-endian ones and LoadBE64 come from storage/byte_order.h, named here too so that a format
// file needs one header. Callers check bounds first: each function reads exactly its width.
#pragma once

#include <cstdint>

#include "storage/byte_order.h"

namespace FileCheck {

using Ntfs::LoadBE64;
using Ntfs::LoadLE16;
using Ntfs::LoadLE32;
using Ntfs::LoadLE64;

inline uint16_t LoadBE16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

inline uint32_t LoadBE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

} // namespace FileCheck
