// Reference keys: an NTFS file reference folded into one u64 for hash maps, the record number
// shifted left by 16 and ORed with the sequence. Record numbers here are below 2^32, so the bits
// the shift drops are always 0.
#pragma once

#include <cstdint>

namespace Ntfs {

inline uint64_t ReferenceKey(uint64_t recordNumber, uint16_t sequence) {
    return recordNumber << 16 | sequence;
}
inline uint64_t KeyRecord(uint64_t key) {
    return key >> 16;
}
inline uint16_t KeySequence(uint64_t key) {
    return static_cast<uint16_t>(key);
}

} // namespace Ntfs
