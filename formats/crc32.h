// The CRC-32 of the PNG and ZIP formats: reflected polynomial 0xEDB88320, initial value all ones,
// result inverted. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace FileCheck {

// The CRC of size bytes at data, continuing from the CRC of the bytes before them (0 to start).
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t previous = 0);

} // namespace FileCheck
