// Names left in folder index blocks ("INDX" blocks of $I30): in the free space after a live
// folder's last entry, and anywhere in a deleted folder's blocks. Slack holds remnants and garbage,
// so only what looks like a genuine entry is taken. Parsers over bytes; job thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace Ntfs {

// One name found in an index entry: the $FILE_NAME key the folder's index kept for it.
struct SlackName {
    uint64_t parentRecord = 0; // 48 bits
    uint16_t parentSequence = 0;
    bool isFolder = false;   // bit 28 of the name's flags
    uint8_t nameSpace = 0;   // 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
    uint16_t attributes = 0; // low 16 bits of the name's flags
    uint64_t size = 0;       // the name's data size
    uint64_t created = 0;    // FILETIME values
    uint64_t modified = 0;
    uint64_t recordChanged = 0;
    uint64_t accessed = 0;
    std::wstring name;
};

// What the index-block parsers fill: counters and one name per reference key.
struct IndexScanContext {
    uint64_t recordCount = 0; // records of the table; an entry naming one at or past it is refused
    uint64_t validBlocks = 0; // blocks whose update sequence held
    uint64_t acceptedNames = 0;
    std::unordered_map<uint64_t, SlackName> slackNames; // by reference key
};

// Repairs the blockSize bytes of one index block in place and offers every 8-byte position of its
// slack (wholeBlock: of all its entries, for a deleted folder) to ParseIndexEntry.
void ScanIndexBlock(IndexScanContext& context, uint8_t* block, uint32_t blockSize, bool wholeBlock);

// Takes the index entry at entry, whose block ends at end (entry <= end), into slackNames when it
// passes every test of a genuine $I30 entry; true when it did.
bool ParseIndexEntry(IndexScanContext& context, const uint8_t* entry, const uint8_t* end);

} // namespace Ntfs
