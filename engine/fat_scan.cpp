// The FAT and exFAT scan's cluster layer and walk: the allocation table, exFAT's allocation bitmap,
// the used-cluster bitmap, chains and contiguous runs, reading folders, and the depth-first walk
// from the root. Every cluster number comes off the disk and is checked against the data area.
#include "engine/fat_scan.h"

#include <algorithm>

#include "storage/byte_order.h"

namespace Ntfs {
namespace {

constexpr uint32_t kTablePieceBytes = 1048576;
constexpr uint64_t kFolderReadLimit = 64ull * 1048576;
constexpr uint64_t kLiveFolderChainLimit = 65536;
constexpr uint32_t kDeletedFolderClusters = 32;
constexpr uint64_t kBitmapSearchClusters = 4096;
constexpr uint64_t kBitmapSearchBytes = 16ull * 1048576;
constexpr uint8_t kExfatBitmapEntry = 0x81;

uint64_t SaturatingMultiply(uint64_t a, uint64_t b) {
    uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? ~0ull : product;
}

// The first value that ends a chain (the bad-cluster mark; everything above it ends one too).
uint32_t EndMark(const Volume& volume) {
    if (volume.fsKind == FsKind::Exfat)
        return 0xFFFFFFF7;
    if (volume.fatBits == 12)
        return 0xFF7;
    return volume.fatBits == 16 ? 0xFFF7 : 0x0FFFFFF7;
}

// Bytes of one table copy that hold entries entries.
uint64_t TableBytes(const Volume& volume, uint64_t entries) {
    if (volume.fsKind != FsKind::Exfat && volume.fatBits == 12)
        return entries * 3 / 2 + 2;
    return entries * (volume.fsKind != FsKind::Exfat && volume.fatBits == 16 ? 2 : 4);
}

// How many whole entries bytes of the table hold.
uint64_t EntriesIn(const Volume& volume, uint64_t bytes) {
    if (volume.fsKind != FsKind::Exfat && volume.fatBits == 12)
        return bytes * 2 / 3;
    return bytes / (volume.fsKind != FsKind::Exfat && volume.fatBits == 16 ? 2 : 4);
}

// Decodes the entries whose bytes lie in piece (starting at byte pieceStart of the table) into fat,
// from entry next on; returns the first entry not decoded.
uint64_t DecodeEntries(const Volume& volume, const std::vector<uint8_t>& piece, uint64_t pieceStart,
                       std::vector<uint32_t>& fat, uint64_t next) {
    const bool exfat = volume.fsKind == FsKind::Exfat;
    const uint32_t bits = exfat ? 32 : volume.fatBits;
    for (; next < fat.size(); ++next) {
        uint64_t at = bits == 12 ? next * 3 / 2 : next * (bits / 8);
        uint64_t width = bits == 32 ? 4 : 2;
        if (at < pieceStart || at - pieceStart + width > piece.size())
            break;
        const uint8_t* p = piece.data() + (at - pieceStart);
        if (bits == 12)
            fat[next] = next % 2 == 0 ? LoadLE16(p) & 0xFFF : LoadLE16(p) >> 4;
        else if (bits == 16)
            fat[next] = LoadLE16(p);
        else
            fat[next] = exfat ? LoadLE32(p) : LoadLE32(p) & 0x0FFFFFFF;
    }
    return next;
}

} // namespace

bool FatScanner::LoadFat() {
    uint64_t entries = ClusterLimit();
    uint64_t bytes = std::min(TableBytes(volume, entries), volume.fatLength);
    // A boot sector may claim a table running past the device's end: no entry lies there, so none
    // is kept for it (a claim of a huge volume on a small device would otherwise ask for GiBs).
    if (volume.deviceSize != 0) {
        const uint64_t onDevice = volume.deviceSize > volume.fatOffset ? volume.deviceSize - volume.fatOffset : 0;
        entries = std::min(entries, EntriesIn(volume, onDevice));
        bytes = std::min(bytes, onDevice);
    }
    bytes = (bytes + volume.bytesPerSector - 1) / volume.bytesPerSector * volume.bytesPerSector;
    fat.assign(static_cast<size_t>(entries), 0);
    // FAT12 entries straddle byte boundaries, but a FAT12 table is a few KiB: one piece holds it.
    // The wider entries never cross a piece, which is a multiple of four bytes.
    std::vector<uint8_t> piece;
    uint64_t next = 0;
    for (uint64_t pos = 0; pos < bytes; pos += kTablePieceBytes) {
        if (stop.Stopped()) {
            fat = {};
            return false;
        }
        uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(kTablePieceBytes, bytes - pos));
        piece.assign(length, 0);
        volume.ReadRetry(volume.fatOffset + pos, piece.data(), length, stop);
        next = DecodeEntries(volume, piece, pos, fat, next);
    }
    return true;
}

void FatScanner::LoadExfatBitmap() {
    uint64_t count = 0;
    std::vector<uint8_t> root;
    if (!ReadRunBytes(ChainRuns(volume.rootCluster, kBitmapSearchClusters, count), kBitmapSearchBytes, root))
        return;
    for (size_t at = 0; at + 32 <= root.size(); at += 32) {
        const uint8_t* entry = root.data() + at;
        if (entry[0] == 0x00)
            return;
        if (entry[0] != kExfatBitmapEntry)
            continue;
        // The bitmap needs one bit per cluster; a longer length off the disk is not read.
        uint64_t length = std::min<uint64_t>(LoadLE64(entry + 24), (volume.clusterCount + 7) / 8);
        uint64_t clusters = ClustersFor(length);
        std::vector<uint8_t> bytes;
        if (!ReadRunBytes(ContiguousRun(LoadLE32(entry + 20), clusters), clusters * volume.clusterSize, bytes))
            return;
        bytes.resize(std::min<size_t>(bytes.size(), static_cast<size_t>(length)));
        exfatBitmap = std::move(bytes);
        return;
    }
}

void FatScanner::BuildUsedClusters() {
    usedClusters.assign(static_cast<size_t>((volume.clusterCount + 7) / 8), 0);
    if (volume.fsKind == FsKind::Exfat && !exfatBitmap.empty()) {
        std::copy_n(exfatBitmap.begin(), std::min(exfatBitmap.size(), usedClusters.size()), usedClusters.begin());
        return;
    }
    for (uint64_t c = 2; c < ClusterLimit() && c < fat.size(); ++c)
        if (fat[c] != 0)
            usedClusters[(c - 2) / 8] |= static_cast<uint8_t>(1u << ((c - 2) % 8));
}

bool FatScanner::InUse(uint64_t cluster) const {
    if (cluster < 2 || cluster >= ClusterLimit())
        return true;
    uint64_t bit = cluster - 2;
    return bit / 8 >= usedClusters.size() || (usedClusters[bit / 8] >> (bit % 8) & 1) != 0;
}

uint64_t FatScanner::ClustersFor(uint64_t size) const {
    return size / volume.clusterSize + (size % volume.clusterSize != 0);
}

std::vector<Run> FatScanner::ChainRuns(uint32_t first, uint64_t limit, uint64_t& count) {
    count = 0;
    std::vector<Run> runs;
    if (first < 2)
        return runs;
    if (chainMarks.empty())
        chainMarks.assign(static_cast<size_t>(ClusterLimit() / 8 + 1), 0);
    const uint32_t endMark = EndMark(volume);
    // A damaged table can lead a chain in a circle; each cluster is taken once, so the walk ends
    // at the circle instead of repeating it up to the limit.
    for (uint64_t c = first; c >= 2 && c < ClusterLimit() && c < fat.size() && count < limit;) {
        uint8_t& mark = chainMarks[c / 8];
        const uint8_t bit = static_cast<uint8_t>(1u << (c % 8));
        if (mark & bit)
            break;
        mark |= bit;
        const int64_t start = static_cast<int64_t>(c - 2);
        if (!runs.empty() && runs.back().start + static_cast<int64_t>(runs.back().length) == start)
            ++runs.back().length;
        else
            runs.push_back({start, 1});
        ++count;
        uint32_t next = fat[c];
        if (next >= endMark)
            break;
        c = next;
    }
    for (const Run& run : runs)
        for (uint64_t i = 0; i < run.length; ++i) {
            uint64_t c = static_cast<uint64_t>(run.start) + 2 + i;
            chainMarks[c / 8] &= static_cast<uint8_t>(~(1u << (c % 8)));
        }
    return runs;
}

std::vector<Run> FatScanner::ContiguousRun(uint32_t first, uint64_t clusters) const {
    if (first < 2 || first >= ClusterLimit() || clusters == 0)
        return {};
    return {{static_cast<int64_t>(first) - 2, std::min<uint64_t>(clusters, ClusterLimit() - first)}};
}

bool FatScanner::ReadRunBytes(const std::vector<Run>& runs, uint64_t limit, std::vector<uint8_t>& out) {
    out.clear();
    const uint64_t cluster = volume.clusterSize;
    for (const Run& run : runs) {
        if (run.start < 0)
            continue;
        uint64_t bytes = std::min(SaturatingMultiply(run.length, cluster), limit - out.size()) / cluster * cluster;
        if (bytes == 0)
            return true;
        size_t at = out.size();
        out.resize(at + static_cast<size_t>(bytes));
        uint64_t offset = volume.dataOffset + static_cast<uint64_t>(run.start) * cluster;
        if (!volume.ReadRetry(offset, out.data() + at, static_cast<uint32_t>(bytes), stop) && stop.Stopped())
            return false;
        if (out.size() >= limit)
            return true;
    }
    return true;
}

bool FatScanner::ReadDirectory(const FolderItem& item, std::vector<uint8_t>& out) {
    if (item.isRoot && volume.fsKind == FsKind::Fat && volume.fatBits != 32) {
        // A damaged boot sector can give a FAT12/16 root no entries: there is nothing to ask the
        // device for, and an empty buffer is no place to read into.
        if (volume.rootDirLength == 0)
            return false;
        out.assign(static_cast<size_t>(volume.rootDirLength), 0);
        return volume.ReadRetry(volume.rootDirOffset, out.data(), static_cast<uint32_t>(out.size()), stop) ||
               !stop.Stopped();
    }
    const uint32_t c = item.firstCluster;
    if (c <= 1 || c >= ClusterLimit() || !visitedFolders.insert(c).second)
        return false;
    std::vector<Run> runs;
    uint64_t count = 0;
    if (!item.deleted && !item.noFatChain) {
        runs = ChainRuns(c, kLiveFolderChainLimit, count);
    } else if (item.dataLength != 0) {
        // Nothing past the folder read limit is read, so no chain is followed past it either.
        uint64_t needed = std::min(ClustersFor(item.dataLength), kFolderReadLimit / volume.clusterSize);
        if (!item.noFatChain)
            runs = ChainRuns(c, needed, count);
        if (item.noFatChain || count != needed)
            runs = ContiguousRun(c, needed);
    } else {
        // A deleted FAT folder records no size: its first cluster and the free ones after it.
        uint64_t clusters = 1;
        while (clusters < kDeletedFolderClusters && !InUse(uint64_t{c} + clusters))
            ++clusters;
        runs = ContiguousRun(c, clusters);
    }
    return ReadRunBytes(runs, kFolderReadLimit, out) || !stop.Stopped();
}

std::vector<Run> FatScanner::FileRuns(uint32_t first, uint64_t size, bool chained) {
    const uint64_t needed = ClustersFor(size);
    if (chained) {
        uint64_t count = 0;
        std::vector<Run> chain = ChainRuns(first, needed, count);
        if (count == needed)
            return chain;
    }
    return ContiguousRun(first, needed);
}

bool ScanFat(FatScanner& scanner, std::vector<uint8_t>& bitmap) {
    if (!scanner.LoadFat())
        return false;
    if (scanner.volume.fsKind == FsKind::Exfat)
        scanner.LoadExfatBitmap();
    scanner.BuildUsedClusters();
    ScanState& state = scanner.state;
    state.scanTotal.store(1);
    // Live folders are all read before any deleted one: a cluster that a deleted folder gave up
    // and a live folder took is then read as the live folder's, and the deleted folder, finding
    // it read, is passed over instead of listing the live folder's files as its own. Each list is
    // walked depth first.
    std::vector<FatScanner::FolderItem> live;
    std::vector<FatScanner::FolderItem> deleted;
    std::vector<FatScanner::FolderItem> found;
    FatScanner::FolderItem root;
    root.id = scanner.nextId++;
    root.path = state.sourcePath;
    root.isRoot = true;
    root.firstCluster = scanner.volume.rootCluster;
    live.push_back(std::move(root));
    std::vector<uint8_t> bytes;
    while ((!live.empty() || !deleted.empty()) && !scanner.stop.Stopped()) {
        std::vector<FatScanner::FolderItem>& from = live.empty() ? deleted : live;
        FatScanner::FolderItem folder = std::move(from.back());
        from.pop_back();
        found.clear();
        if (scanner.ReadDirectory(folder, bytes)) {
            if (scanner.volume.fsKind == FsKind::Exfat)
                ParseExFatDirectory(scanner, folder, bytes, found);
            else
                ParseFatDirectory(scanner, folder, bytes, found);
        }
        for (FatScanner::FolderItem& child : found)
            (child.deleted ? deleted : live).push_back(std::move(child));
        state.scanDone.fetch_add(1);
    }
    bitmap = std::move(scanner.usedClusters);
    return true;
}

} // namespace Ntfs
