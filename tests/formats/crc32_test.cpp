/*
 * Checks the CRC-32 function against known values, for whole strings and for one text fed in two
 * pieces.
 */
#include <gtest/gtest.h>

#include <string>

#include "formats/crc32.h"

namespace {

uint32_t Crc(const std::string& text) {
    return FileCheck::Crc32(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(Crc32, KnownValuesAndContinuation) {
    EXPECT_EQ(Crc(""), 0u);
    EXPECT_EQ(Crc("123456789"), 0xCBF43926u); // the standard check value
    EXPECT_EQ(Crc("IEND"), 0xAE426082u);      // as every PNG's last chunk carries it
    const std::string text = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(Crc(text), 0x414FA339u);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // Passing the CRC of the first 10 bytes continues it over the other 33, giving the whole
    // text's value.
    EXPECT_EQ(FileCheck::Crc32(bytes + 10, text.size() - 10, FileCheck::Crc32(bytes, 10)), 0x414FA339u);
}

} // namespace
