// Builds NTFS file records byte by byte for the record-layer tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testrecords {

// Stores the low byte first, as NTFS does: 0x0A0B becomes 0B 0A. The wider versions build on this
// one, so the order holds for them too. The caller must keep the whole value inside the buffer.
inline void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    Put16(b, at, static_cast<uint16_t>(v));
    Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
inline void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    Put32(b, at, static_cast<uint32_t>(v));
    Put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

// A 1024-byte FILE record with attributes appended in order. Bytes() gives the record as it would
// sit after its update sequence was applied (fixed up); OnDisk() gives it as stored on disk.
class RecordBuilder {
public:
    // A new record is already complete, with no attributes. The update sequence array takes three
    // 2-byte entries, bytes 48 to 53, and the first attribute starts at the next multiple of 8,
    // which is 56.
    explicit RecordBuilder(uint16_t sequence = 1, bool inUse = false, bool directory = false) : bytes(1024) {
        std::memcpy(bytes.data(), "FILE", 4);
        Put16(bytes, 4, 48); // update sequence array at 48, 3 entries
        Put16(bytes, 6, 3);
        Put16(bytes, 16, sequence);
        Put16(bytes, 20, 56); // first attribute
        // Bit 0 marks the record as in use and bit 1 as a directory, so the defaults describe a
        // deleted file.
        Put16(bytes, 22, (inUse ? 1 : 0) | (directory ? 2 : 0));
        Put32(bytes, 28, 1024);
        // Must be set before End(), which writes the end marker at this offset.
        pos = 56;
        End();
    }

    // A nonzero reference makes this an extension of another record. Without this call the field
    // stays zero, which marks a base record.
    RecordBuilder& Base(uint64_t reference) {
        Put64(bytes, 32, reference);
        return *this;
    }

    RecordBuilder& StandardInfo(uint64_t created, uint64_t modified, uint64_t changed, uint64_t accessed,
                                uint32_t attributes) {
        std::vector<uint8_t> v(48);
        Put64(v, 0, created);
        Put64(v, 8, modified);
        Put64(v, 16, changed);
        Put64(v, 24, accessed);
        Put32(v, 32, attributes);
        return Resident(0x10, v);
    }

    // The value is 66 fixed bytes followed by the UTF-16 name, so a 10-character name takes 86
    // bytes. The length is stored in one byte, which limits a name to 255 characters.
    RecordBuilder& FileName(const std::wstring& name, uint64_t parentReference, uint8_t nameSpace = 1,
                            uint64_t dataSize = 0, uint64_t time = 0) {
        std::vector<uint8_t> v(66 + 2 * name.size());
        Put64(v, 0, parentReference);
        // The four times get successive values, so a test can tell if a reader mixes them up.
        for (int i = 0; i < 4; ++i)
            Put64(v, 8 + 8 * i, time + i);
        Put64(v, 48, dataSize);
        v[64] = static_cast<uint8_t>(name.size());
        v[65] = nameSpace;
        for (size_t i = 0; i < name.size(); ++i)
            Put16(v, 66 + 2 * i, static_cast<uint16_t>(name[i]));
        return Resident(0x30, v);
    }

    // Lays out a 24-byte header, the name and then the value, with the value and the attribute's
    // end aligned to 8. A 3-character name ends at 30, so its value starts at 32.
    RecordBuilder& Resident(uint32_t type, const std::vector<uint8_t>& value,
                            const std::wstring& name = L"") {
        uint32_t nameOffset = 24;
        uint32_t valueOffset = Align8(nameOffset + 2 * static_cast<uint32_t>(name.size()));
        uint32_t length = Align8(valueOffset + static_cast<uint32_t>(value.size()));
        Header(type, length, false, name, nameOffset);
        Put32(bytes, pos + 16, static_cast<uint32_t>(value.size()));
        Put16(bytes, pos + 20, static_cast<uint16_t>(valueOffset));
        // The attribute and the 8 bytes of the end marker after it must fit in the 1024-byte
        // buffer; callers keep their values small enough.
        std::memcpy(bytes.data() + pos + valueOffset, value.data(), value.size());
        return Advance(length);
    }

    // The caller passes the run list already encoded, without its terminator.
    RecordBuilder& NonResident(uint32_t type, uint64_t firstVcn, uint64_t dataSize,
                               const std::vector<uint8_t>& runs, const std::wstring& name = L"",
                               uint16_t flags = 0, uint16_t compressionUnit = 0) {
        uint32_t nameOffset = 64;
        uint32_t runsOffset = Align8(nameOffset + 2 * static_cast<uint32_t>(name.size()));
        // The extra byte keeps room for the zero that ends the run list; the buffer is zeroed, so
        // it need not be written. Four bytes of runs without a name give 64 + 4 + 1 = 69, rounded
        // up to 72.
        uint32_t length = Align8(runsOffset + static_cast<uint32_t>(runs.size()) + 1);
        Header(type, length, true, name, nameOffset);
        Put16(bytes, pos + 12, flags);
        Put64(bytes, pos + 16, firstVcn);
        Put16(bytes, pos + 32, static_cast<uint16_t>(runsOffset));
        // The unit is a power of two in clusters: 4 means 16 clusters.
        Put16(bytes, pos + 34, compressionUnit);
        // The allocated size and the real size both get dataSize, so the first is not rounded up
        // to whole clusters.
        Put64(bytes, pos + 40, dataSize);
        Put64(bytes, pos + 48, dataSize);
        std::memcpy(bytes.data() + pos + runsOffset, runs.data(), runs.size());
        return Advance(length);
    }

    // The reference is valid only while the builder lives, so a chain on a temporary builder must
    // copy the bytes within the same statement.
    const std::vector<uint8_t>& Bytes() const { return bytes; }

    // The record as stored: the last word of each 512-byte stride replaced by the sequence number.
    std::vector<uint8_t> OnDisk(uint16_t usn = 0x0A0B) const {
        // Works on a copy, so the builder can go on appending afterwards.
        std::vector<uint8_t> disk = bytes;
        Put16(disk, 48, usn);
        // The real words are saved before they are overwritten: bytes 510-511 go to 50-51, and
        // 1022-1023 go to 52-53.
        for (int i = 1; i <= 2; ++i) {
            disk[48 + 2 * i] = disk[i * 512 - 2];
            disk[48 + 2 * i + 1] = disk[i * 512 - 1];
            Put16(disk, i * 512 - 2, usn);
        }
        return disk;
    }

private:
    static uint32_t Align8(uint32_t v) { return (v + 7) & ~7u; }

    // Writes the fields that both attribute forms share. The type replaces the end marker that
    // stood at pos.
    void Header(uint32_t type, uint32_t length, bool nonResident, const std::wstring& name,
                uint32_t nameOffset) {
        Put32(bytes, pos, type);
        Put32(bytes, pos + 4, length);
        bytes[pos + 8] = nonResident ? 1 : 0;
        bytes[pos + 9] = static_cast<uint8_t>(name.size());
        Put16(bytes, pos + 10, static_cast<uint16_t>(nameOffset));
        for (size_t i = 0; i < name.size(); ++i)
            Put16(bytes, pos + nameOffset + 2 * i, static_cast<uint16_t>(name[i]));
    }

    // Moves past the finished attribute and writes a new end marker, so the record is complete
    // after every append.
    RecordBuilder& Advance(uint32_t length) {
        pos += length;
        End();
        return *this;
    }

    void End() {
        Put32(bytes, pos, 0xFFFFFFFF);
        // The used size includes the 8 bytes of the end marker: an empty record uses 56 + 8 = 64.
        Put32(bytes, 24, static_cast<uint32_t>(pos + 8));
    }

    std::vector<uint8_t> bytes;
    // Offset of the end marker, where the next attribute will go. It stays a multiple of 8,
    // because it starts at 56 and grows by aligned lengths.
    size_t pos;
};

} // namespace testrecords
