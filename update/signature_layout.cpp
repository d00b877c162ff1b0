/*
 * Follows the file's headers to its certificate table and checks that the table ends the file and
 * holds one signature with at most alignment padding. All reads go through the caller's callback,
 * and the first broken rule decides the fault.
 */
#include "update/signature_layout.h"

namespace Update {
namespace {

uint32_t Le16(const uint8_t* p) {
    return p[0] | p[1] << 8;
}

uint32_t Le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The DER length of the signature with its tag and length bytes; 0 for any other form.
uint64_t SignatureLength(const uint8_t* entry) {
    if (entry[8] != 0x30)
        return 0;
    // The length bytes count only the content: 82 12 34 means 4660 bytes, plus 4 for tag and
    // length, so 4664.
    if (entry[9] == 0x82)
        return (entry[10] << 8 | entry[11]) + 4ull;
    if (entry[9] == 0x83)
        return (entry[10] << 16 | entry[11] << 8 | entry[12]) + 5ull;
    return 0;
}

} // namespace

LayoutFault CheckSignatureLayout(const ReadAt& read, uint64_t length) {
    uint8_t dos[64];
    if (!read(0, dos, sizeof dos) || Le16(dos) != 0x5A4D)
        return LayoutFault::NotExecutable;
    int32_t ntOffset = static_cast<int32_t>(Le32(dos + 60));
    if (ntOffset <= 0)
        return LayoutFault::NotExecutable;
    uint8_t nt[248];
    if (!read(static_cast<uint64_t>(ntOffset), nt, sizeof nt) || Le32(nt) != 0x00004550 || Le16(nt + 24) != 0x010B)
        return LayoutFault::NotExecutable;
    uint64_t tableOffset = Le32(nt + 152);
    uint64_t tableSize = Le32(nt + 156);
    if (tableOffset == 0 || tableSize < 8)
        return LayoutFault::NoSignature;
    // Both are widened to 64 bits, so the sum of two 32-bit values cannot wrap.
    if (tableOffset + tableSize != length)
        return LayoutFault::DataAfterSignature;
    uint8_t entry[16];
    if (!read(tableOffset, entry, sizeof entry))
        return LayoutFault::Unreadable;
    uint64_t entryLength = Le32(entry);
    uint64_t rounded = (entryLength + 7) / 8 * 8;
    if (rounded != tableSize || entryLength >= 0xFFFFFFF9u)
        return LayoutFault::AreaSizeMismatch;
    uint64_t signature = SignatureLength(entry);
    // Eight header bytes precede the signature: with 4664 bytes the entry may be 4672 to 4679
    // long.
    if (signature == 0 || signature + 8 > entryLength || entryLength - (signature + 8) > 7)
        return LayoutFault::DataInsideArea;
    return LayoutFault::None;
}

} // namespace Update
