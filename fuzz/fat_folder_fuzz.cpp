// The FAT and exFAT folder-entry parsers over one folder's bytes, with a table of the input's own.
// Input:
//
// | offset | size | meaning                                                                   |
// |--------|------|---------------------------------------------------------------------------|
// | 0      | 1    | kind: 0 FAT12, 1 FAT16, 2 FAT32, 3 exFAT (taken modulo 4)                 |
// | 1      | 1    | flags: bit 0 the folder is deleted, bit 1 it is the root                  |
// | 2      | 4    | cluster count (at most 2^20)                                              |
// | 6      | 2    | n, table entries given                                                    |
// | 8      | 4n   | table entries for clusters 2, 3, ...                                      |
// | ...    | ...  | the folder's bytes                                                        |
//
// Every found item must stay in the folder, with runs on the volume.
#include <cstdio>
#include <cstdlib>

#include "engine/fat_scan.h"
#include "fuzz_host.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzHost::Reset();
    Fuzz::Reader in(data, size);
    const uint8_t kind = in.U8() % 4;
    const uint8_t flags = in.U8();
    const uint32_t clusters = in.U32() % (1u << 20) + 1;
    const uint16_t given = in.U16();
    if (!in.ok)
        return 0;
    Ntfs::Volume volume;
    volume.fsKind = kind == 3 ? Ntfs::FsKind::Exfat : Ntfs::FsKind::Fat;
    volume.fatBits = kind == 0 ? 12 : kind == 1 ? 16 : 32;
    volume.clusterCount = clusters;
    volume.clusterSize = 4096;
    Ntfs::ScanState state;
    state.sourcePath = L"X:\\";
    Ntfs::StopToken stop;
    Ntfs::FatScanner scanner(volume, state, stop);
    scanner.fat.assign(clusters + 2, 0);
    for (uint32_t i = 0; i < given && in.ok; ++i) {
        uint32_t value = in.U32();
        if (in.ok && i + 2 < scanner.fat.size())
            scanner.fat[i + 2] = value;
    }
    scanner.BuildUsedClusters();
    Ntfs::FatScanner::FolderItem folder;
    folder.id = 7;
    folder.path = L"X:\\folder";
    folder.deleted = flags & 1;
    folder.isRoot = flags & 2;
    folder.firstCluster = 2;
    const std::vector<uint8_t> bytes(in.Here(), in.Here() + in.Left());
    std::vector<Ntfs::FatScanner::FolderItem> queue;
    if (kind == 3)
        Ntfs::ParseExFatDirectory(scanner, folder, bytes, queue);
    else
        Ntfs::ParseFatDirectory(scanner, folder, bytes, queue);

    FUZZ_CHECK(state.entries.size() <= bytes.size() / 32, "more items than entries");
    for (const Ntfs::Entry& entry : state.entries) {
        FUZZ_CHECK(entry.folder.Text() == folder.path, "an item outside its folder");
        FUZZ_CHECK(!entry.name.empty() && entry.name.size() <= 255, "a name's length");
        for (const Ntfs::Run& run : entry.runs)
            FUZZ_CHECK(run.start >= 0 && run.length <= clusters && static_cast<uint64_t>(run.start) <= clusters - run.length,
                       "a run off the volume");
    }
    for (const Ntfs::FatScanner::FolderItem& child : queue) {
        FUZZ_CHECK(child.firstCluster >= 2 && child.firstCluster < clusters + 2, "a folder off the volume");
        FUZZ_CHECK(child.path.rfind(folder.path + L"\\", 0) == 0, "a folder outside its parent");
    }
    return 0;
}
