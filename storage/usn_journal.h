// The change journal ($UsnJrnl's $J stream): locating the stream in its file record, and the
// rename and folder records of one journal page. Parsers over bytes; job thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "storage/ntfs_records.h"

namespace Ntfs {

// Journal pages are read in 4096-byte pages; no record crosses a page.
constexpr uint32_t kUsnPageSize = 4096;

// A name the journal remembers.
struct UsnName {
    uint64_t parentReference = 0; // raw: record in bits 0-47, sequence in 48-63
    uint64_t time = 0;            // FILETIME of the journal record
    std::wstring name;            // the old name of a rename, or a folder's name
    std::wstring newName;         // the new name of a rename; empty otherwise
};

// What ParseUsnPage fills, each map by reference key.
struct UsnContext {
    uint64_t records = 0;                                 // journal records accepted
    std::unordered_map<uint64_t, UsnName> pendingRenames; // old names still waiting for their new name
    std::unordered_map<uint64_t, UsnName> recycleRenames; // renames to a recycle-bin "$R" name
    std::unordered_map<uint64_t, UsnName> usnFolders;     // the newest record of each folder
};

// Appends the pieces of the $J stream found in one fixed-up FILE record of recordSize bytes.
void FindUsnStream(const uint8_t* record, uint32_t recordSize, std::vector<DataExtent>& out);

// Reads the records of one kUsnPageSize-byte journal page into context.
void ParseUsnPage(UsnContext& context, const uint8_t* page);

// Whether name is one the recycle bin gives a file it holds: "$R" or "$r" and at least 7 characters.
bool IsRecycleDataName(const std::wstring& name);

} // namespace Ntfs
