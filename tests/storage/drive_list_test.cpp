#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "storage/drive_list.h"

namespace {

constexpr uint32_t kCluster = 4096;

void PutLE32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> 8 * i);
}

void PutLE64(std::vector<uint8_t>& bytes, size_t at, uint64_t value) {
    PutLE32(bytes, at, static_cast<uint32_t>(value));
    PutLE32(bytes, at + 4, static_cast<uint32_t>(value >> 32));
}

// A STORAGE_DEVICE_DESCRIPTOR as a device returns it: the 40-byte header, then the vendor and
// product strings, each zero-terminated. An empty string gets offset 0 (not reported).
std::vector<uint8_t> Descriptor(uint32_t busType, const std::string& vendor, const std::string& product) {
    std::vector<uint8_t> bytes(40, 0);
    auto append = [&bytes](const std::string& text, size_t offsetField) {
        if (text.empty())
            return;
        PutLE32(bytes, offsetField, static_cast<uint32_t>(bytes.size()));
        for (char c : text)
            bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(0);
    };
    append(vendor, 12);
    append(product, 16);
    PutLE32(bytes, 28, busType);
    return bytes;
}

// A VOLUME_DISK_EXTENTS claiming count extents, holding those given.
std::vector<uint8_t> Extents(uint32_t count, const std::vector<DiskExtent>& extents) {
    std::vector<uint8_t> bytes(8 + 24 * extents.size(), 0);
    PutLE32(bytes, 0, count);
    for (size_t i = 0; i < extents.size(); ++i) {
        PutLE32(bytes, 8 + 24 * i, extents[i].diskNumber);
        PutLE64(bytes, 16 + 24 * i, extents[i].startingOffset);
        PutLE64(bytes, 24 + 24 * i, extents[i].extentLength);
    }
    return bytes;
}

// A volume whose data area starts 1 MiB into the disk, 32 clusters long, whose bitmap holds only
// the first 16: clusters 0-3 and 15 in use, 16-31 unknown (so in use).
Ntfs::LiveVolume SampleVolume() {
    Ntfs::LiveVolume volume;
    volume.offset = 1048576;
    volume.length = 32 * kCluster;
    volume.clusterSize = kCluster;
    volume.bitmap = {0x0F, 0x80};
    return volume;
}

TEST(DriveListCaptions, DriveTypes) {
    struct Case {
        UINT type;
        const wchar_t* caption;
    };
    const Case cases[] = {
        {DRIVE_UNKNOWN, L"드라이브"},         {DRIVE_NO_ROOT_DIR, L"드라이브"},
        {DRIVE_REMOVABLE, L"이동식 디스크"},  {DRIVE_FIXED, L"로컬 디스크"},
        {DRIVE_REMOTE, L"네트워크 드라이브"}, {DRIVE_CDROM, L"CD/DVD 드라이브"},
        {DRIVE_RAMDISK, L"RAM 디스크"},       {7, L"드라이브"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DriveTypeCaption(c.type), c.caption) << c.type;
}

TEST(DriveListCaptions, BusTypes) {
    struct Case {
        uint32_t bus;
        const wchar_t* caption;
    };
    const Case cases[] = {
        {0, L""},
        {1, L"SCSI"},
        {2, L""},
        {3, L"ATA"},
        {4, L""},
        {6, L""},
        {7, L"USB"},
        {8, L"RAID"},
        {9, L""},
        {10, L"SAS"},
        {11, L"SATA"},
        {12, L"SD 카드"},
        {13, L"MMC"},
        {14, L"가상 디스크"},
        {15, L"가상 디스크"},
        {16, L"저장소 공간"},
        {17, L"NVMe"},
        {18, L""},
        {0x7F, L""},
        {0xFFFFFFFF, L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BusTypeCaption(c.bus), c.caption) << c.bus;
}

// Wine's prefix always has C: (drive_c) and Z: (the Unix root), both local disks.
TEST(DriveListRoots, ListsThePrefixDrivesAsRoots) {
    std::vector<std::wstring> roots = LogicalDriveRoots();
    ASSERT_FALSE(roots.empty());
    for (size_t i = 0; i < roots.size(); ++i) {
        const std::wstring& root = roots[i];
        ASSERT_EQ(root.size(), 3u) << i;
        EXPECT_TRUE(root[0] >= L'A' && root[0] <= L'Z') << i;
        EXPECT_EQ(root.substr(1), L":\\");
        if (i > 0) {
            EXPECT_LT(roots[i - 1], root); // letter order, no repeats
        }
    }
    EXPECT_NE(std::find(roots.begin(), roots.end(), L"C:\\"), roots.end());
    EXPECT_NE(std::find(roots.begin(), roots.end(), L"Z:\\"), roots.end());
    EXPECT_EQ(DriveTypeCaption(GetDriveTypeW(L"C:\\")), L"로컬 디스크");
}

TEST(DriveListDescriptor, StringsInsideTheReturnedBytes) {
    // Offsets: 8 "  Maker  \0", 18 "Tail" then junk beyond the returned 22 bytes, 30 "\0".
    std::vector<uint8_t> bytes(40, 'X');
    std::memcpy(bytes.data() + 8, "  Maker  ", 10);
    std::memcpy(bytes.data() + 18, "Tail", 4);
    bytes[30] = 0;
    std::memcpy(bytes.data() + 32, "   \0", 4);
    struct Case {
        uint32_t returned;
        uint32_t offset;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {40, 0, L""},          // offset 0: no string
        {40, 8, L"Maker"},     // trimmed at both ends
        {22, 18, L"Tail"},     // no terminator: ends with the returned bytes, not the junk after
        {20, 18, L"Ta"},       // a shorter answer cuts the string
        {22, 22, L""},         // at the end of the data
        {22, 23, L""},         // past it
        {22, 0xFFFFFFFF, L""}, // far past it
        {40, 30, L""},         // empty string
        {40, 32, L""},         // only blanks
    };
    for (const Case& c : cases)
        EXPECT_EQ(DescriptorString(bytes.data(), c.returned, c.offset), c.expected)
            << "returned " << c.returned << ", offset " << c.offset;
}

TEST(DriveListDescriptor, BusAndModelFromTheDescriptor) {
    struct Case {
        uint32_t bus;
        const char* vendor;
        const char* product;
        const wchar_t* busBefore;
        const wchar_t* expectedBus;
        const wchar_t* expectedModel;
        bool busAlone; // no HDD/SSD kind is asked
    };
    const Case cases[] = {
        {11, "ATA     ", "Samsung SSD 870 EVO ", L"", L"SATA", L"Samsung SSD 870 EVO", false},
        {17, "NVMe", "WDC PC SN730", L"", L"NVMe", L"WDC PC SN730", false},
        {3, "ATA", "WDC WD10EZEX", L"", L"ATA", L"WDC WD10EZEX", false},
        {7, " SanDisk ", "Cruzer Blade", L"", L"USB", L"SanDisk Cruzer Blade", true},
        {12, "", "SD32G", L"", L"SD 카드", L"SD32G", true},
        {13, "", "MMC16G", L"", L"MMC", L"MMC16G", true},
        {15, "Msft", "Virtual Disk", L"", L"가상 디스크", L"Msft Virtual Disk", false},
        // A maker that merely begins like a bus name keeps its name.
        {11, "ATAPI", "X1", L"", L"SATA", L"ATAPI X1", false},
        // A bus without a caption leaves bus as it came.
        {9, "IET", "VIRTUAL-DISK", L"before", L"before", L"IET VIRTUAL-DISK", false},
        {1, "Maker", "", L"", L"SCSI", L"Maker", false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = Descriptor(c.bus, c.vendor, c.product);
        std::wstring bus = c.busBefore;
        std::wstring model = L"old";
        bool busAlone = ApplyDeviceDescriptor(bytes.data(), static_cast<uint32_t>(bytes.size()), bus, model);
        EXPECT_EQ(bus, c.expectedBus) << c.product;
        EXPECT_EQ(model, c.expectedModel) << c.product;
        EXPECT_EQ(busAlone, c.busAlone) << c.product;
    }
}

TEST(DriveListDescriptor, TooShortOrOutOfRangeDescriptors) {
    std::vector<uint8_t> bytes = Descriptor(7, "Maker", "Product");
    std::wstring bus = L"bus";
    std::wstring model = L"model";
    // 31 bytes cannot hold the bus type: nothing is taken from them.
    EXPECT_FALSE(ApplyDeviceDescriptor(bytes.data(), 31, bus, model));
    EXPECT_EQ(bus, L"bus");
    EXPECT_EQ(model, L"model");
    // The header alone: the strings lie past the answer and give nothing.
    EXPECT_TRUE(ApplyDeviceDescriptor(bytes.data(), 40, bus, model));
    EXPECT_EQ(bus, L"USB");
    EXPECT_EQ(model, L"");
}

TEST(DriveListDescriptor, DriveKindFromTheSeekPenalty) {
    struct Case {
        const wchar_t* busBefore;
        uint8_t seekPenalty;
        uint32_t returned;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"SATA", 0, 12, L"SATA SSD"},
        {L"SATA", 1, 12, L"SATA HDD"},
        {L"", 1, 12, L"HDD"},
        {L"NVMe", 0, 11, L"NVMe"}, // an answer too short says nothing
    };
    for (const Case& c : cases) {
        uint8_t bytes[12] = {12, 0, 0, 0, 12, 0, 0, 0, c.seekPenalty, 0, 0, 0};
        std::wstring bus = c.busBefore;
        AppendDriveKind(bytes, c.returned, bus);
        EXPECT_EQ(bus, c.expected);
    }
}

TEST(DriveListExtents, ParsesOnlyWholeExtents) {
    const std::vector<DiskExtent> two = {{1, 1048576, 1u << 30}, {0, 0x123456789000ull, 5000}};
    std::vector<uint8_t> bytes = Extents(2, two);
    std::vector<DiskExtent> parsed = ParseDiskExtents(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0].diskNumber, 1u);
    EXPECT_EQ(parsed[0].startingOffset, 1048576u);
    EXPECT_EQ(parsed[0].extentLength, 1u << 30);
    EXPECT_EQ(parsed[1].diskNumber, 0u);
    EXPECT_EQ(parsed[1].startingOffset, 0x123456789000ull);
    EXPECT_EQ(parsed[1].extentLength, 5000u);

    // A count larger than the answer holds, an extent cut short, no room for the count.
    std::vector<uint8_t> overclaimed = Extents(1000, two);
    EXPECT_EQ(ParseDiskExtents(overclaimed.data(), static_cast<uint32_t>(overclaimed.size())).size(), 2u);
    EXPECT_EQ(ParseDiskExtents(bytes.data(), 8 + 24 + 23).size(), 1u);
    EXPECT_TRUE(ParseDiskExtents(bytes.data(), 7).empty());
}

TEST(DriveListExtents, RootsByDiskListEachRootOncePerDisk) {
    DiskList list;
    // A volume spanning two disks, with two extents on disk 1.
    AddRootByExtents(list, L"D:\\", {{1, 0, 10}, {0, 0, 10}, {1, 100, 10}});
    AddRootByExtents(list, L"C:\\", {{0, 0, 10}});
    AddRootByExtents(list, L"D:\\", {{0, 0, 10}});
    const std::map<int32_t, std::vector<std::wstring>> expected = {
        {0, {L"D:\\", L"C:\\"}},
        {1, {L"D:\\"}},
    };
    EXPECT_EQ(list.rootsByDisk, expected);
}

TEST(DriveListExtents, GeometryDiskSize) {
    std::vector<uint8_t> bytes(40, 0xEE);
    PutLE64(bytes, 24, 500107862016ull);
    EXPECT_EQ(GeometryDiskSize(bytes.data(), 40), 500107862016ull);
    EXPECT_EQ(GeometryDiskSize(bytes.data(), 32), 500107862016ull);
    EXPECT_EQ(GeometryDiskSize(bytes.data(), 31), 0u);
    EXPECT_EQ(GeometryDiskSize(bytes.data(), 0), 0u);
}

TEST(DriveListNumbers, TrailingNumber) {
    struct Case {
        const wchar_t* text;
        int32_t expected;
    };
    const Case cases[] = {
        {L"\\\\.\\PhysicalDrive12", 12},
        {L"\\\\.\\PhysicalDrive0", 0},
        {L"PhysicalDrive", -1},
        {L"", -1},
        {L"7", 7},
        {L"Disk007", 7},
        {L"Disk 3a", -1},
        {L"12-34", 34},
        {L"Drive\x0663", -1}, // an Arabic-Indic digit is not a decimal digit here
        {L"Drive2147483647", 2147483647},
        {L"Drive2147483648", 2147483647},
        {L"Drive4294967296", 2147483647}, // would wrap to 0 with 32-bit arithmetic
        {L"Drive99999999999999999999999", 2147483647},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ntfs::TrailingNumber(c.text), c.expected) << testing::PrintToString(std::wstring(c.text));
}

// No drive of this prefix lies on a physical disk: C: and Z: are folders and K: (linked by the
// fixture) is an image file, so every disk query must fail as "not on the disk".
TEST(DriveListDevices, DiskQueriesFailCleanlyWithoutDisks) {
    struct Case {
        const wchar_t* drive;
        int32_t disk;
    };
    const Case cases[] = {
        {L"", 0},     {L"C", 0},  {L"CC:", 0}, {L"C:", -1}, {L"C:", 0},
        {L"C:\\", 0}, {L"Z:", 0}, {L"K:", 0},  {L"Q:", 0},  {L"\\\\.\\C:", 0},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(Ntfs::DriveOnDisk(c.drive, c.disk)) << testing::PrintToString(std::wstring(c.drive));

    for (int32_t disk : {-1, 0, 1}) {
        std::wstring log = L"earlier\r\n";
        EXPECT_TRUE(Ntfs::VolumesInUse(disk, log).empty());
        EXPECT_EQ(log, L"earlier\r\n");
    }
}

TEST(DriveListDevices, DescribeDiskLeavesOutputsWhenNothingOpens) {
    for (const wchar_t* path : {L"\\\\.\\PhysicalDrive31", L"Q:", L"\\\\.\\Q:"}) {
        std::wstring bus = L"bus";
        std::wstring model = L"model";
        DescribeDisk(path, bus, model);
        EXPECT_EQ(bus, L"bus") << testing::PrintToString(std::wstring(path));
        EXPECT_EQ(model, L"model") << testing::PrintToString(std::wstring(path));
    }
}

// Wine may offer a \\.\PhysicalDrive0 of its own (the machine's disk, queries only), so the list is
// checked for its rules rather than for being empty.
TEST(DriveListDevices, EnumeratedDisksKeepTheirRules) {
    DiskList list;
    EnumerateDisks(list);
    for (size_t i = 0; i < list.disks.size(); ++i) {
        const PhysicalDiskInfo& disk = list.disks[i];
        EXPECT_GE(disk.number, 0);
        EXPECT_LE(disk.number, 31);
        EXPECT_GT(disk.size, 0u) << disk.number;
        if (i > 0) {
            EXPECT_LT(list.disks[i - 1].number, disk.number);
        }
    }
    const std::vector<std::wstring> roots = LogicalDriveRoots();
    for (const auto& [disk, diskRoots] : list.rootsByDisk) {
        for (const std::wstring& root : diskRoots) {
            EXPECT_NE(std::find(roots.begin(), roots.end(), root), roots.end());
            EXPECT_TRUE(Ntfs::DriveOnDisk(root, disk)) << testing::PrintToString(root) << " " << disk;
        }
    }
}

TEST(DriveListBitmap, ParseVolumeBitmap) {
    struct Case {
        uint32_t returned;
        uint64_t clusters;
        uint32_t clusterSize;
        bool ok;
        size_t bitmapBytes;
    };
    const Case cases[] = {
        {16 + 3, 20, kCluster, true, 3}, // 20 clusters: 3 bytes, the last partly used
        {16 + 8, 20, kCluster, true, 3}, // more bytes than the bitmap has
        {16 + 2, 20, kCluster, true, 2}, // fewer written than it should have: only those
        {16, 0, kCluster, true, 0},
        {15, 20, kCluster, false, 0}, // no room for the header
        {16 + 3, 20, 0, false, 0},
        {16 + 3, UINT64_MAX / kCluster + 1, kCluster, false, 0}, // its byte length would overflow
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(32, 0xA5);
        PutLE64(bytes, 0, 0);
        PutLE64(bytes, 8, c.clusters);
        Ntfs::LiveVolume volume;
        ASSERT_EQ(Ntfs::ParseVolumeBitmap(bytes.data(), c.returned, c.clusterSize, volume), c.ok)
            << c.returned << " " << c.clusters;
        if (!c.ok)
            continue;
        EXPECT_EQ(volume.bitmap, std::vector<uint8_t>(c.bitmapBytes, 0xA5));
        EXPECT_EQ(volume.length, c.clusters * c.clusterSize);
    }
}

TEST(DriveListBitmap, CountUsedBytesOverDiskRanges) {
    const std::vector<Ntfs::LiveVolume> volumes = {SampleVolume()};
    const uint64_t base = volumes[0].offset;
    struct Case {
        const char* what;
        uint64_t start;
        uint64_t length;
        uint64_t usedClusters;
        uint64_t coveredClusters;
    };
    const Case cases[] = {
        {"before the data area", 0, base, 0, 0},
        {"starts before the data area", base - kCluster, 3 * kCluster, 2, 2},
        {"part of one cluster", base + 100, 10, 1, 1},
        {"two clusters unaligned", base + 4 * kCluster - 1, 2, 1, 2},
        {"free clusters", base + 4 * kCluster, 2 * kCluster, 0, 2},
        {"cluster 15 and past the bitmap", base + 15 * kCluster, 3 * kCluster, 3, 3},
        {"straddles the volume's end", base + 30 * kCluster, 10 * kCluster, 2, 2},
        {"after the volume", base + 32 * kCluster, kCluster, 0, 0},
        {"empty range", base, 0, 0, 0},
        {"the whole disk, length to overflow", 0, UINT64_MAX, 21, 32},
    };
    for (const Case& c : cases) {
        uint64_t used = 0;
        uint64_t covered = 0;
        Ntfs::CountUsedBytes(volumes, c.start, c.length, used, covered);
        EXPECT_EQ(used, c.usedClusters * kCluster) << c.what;
        EXPECT_EQ(covered, c.coveredClusters * kCluster) << c.what;
    }
}

TEST(DriveListBitmap, CountUsedBytesAddsOverVolumes) {
    Ntfs::LiveVolume second = SampleVolume();
    second.offset = 8 * 1048576;
    second.bitmap = {0x01, 0x00, 0x00, 0x00};
    Ntfs::LiveVolume broken = SampleVolume();
    broken.clusterSize = 0; // cannot be counted in clusters: left out
    const std::vector<Ntfs::LiveVolume> volumes = {SampleVolume(), second, broken};
    uint64_t used = 7;
    uint64_t covered = 9;
    Ntfs::CountUsedBytes(volumes, 0, 16 * 1048576, used, covered);
    EXPECT_EQ(used, 7 + (21 + 1) * kCluster);
    EXPECT_EQ(covered, 9 + 64 * kCluster);
}

TEST(DriveListBitmap, IsOffsetInUse) {
    Ntfs::LiveVolume high;
    high.offset = UINT64_MAX - 2 * kCluster + 1; // its end lies past the last offset
    high.length = 4 * kCluster;
    high.clusterSize = kCluster;
    high.bitmap = {0x02};
    const std::vector<Ntfs::LiveVolume> volumes = {SampleVolume(), high};
    const uint64_t base = volumes[0].offset;
    struct Case {
        uint64_t offset;
        bool inUse;
    };
    const Case cases[] = {
        {base - 1, false},
        {base, true},
        {base + 4 * kCluster, false},
        {base + 5 * kCluster - 1, false},
        {base + 15 * kCluster + 4095, true},
        {base + 31 * kCluster + 4095, true}, // past the bitmap
        {base + 32 * kCluster, false},
        {high.offset, false},
        {high.offset + kCluster, true},
        {UINT64_MAX, false}, // a one-byte range there cannot be expressed; never in use
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ntfs::IsOffsetInUse(volumes, c.offset), c.inUse) << c.offset;
    EXPECT_FALSE(Ntfs::IsOffsetInUse({}, base));
}

// Receives MsgDiskList on a message-only window of the test thread, as the main window would.
struct Answer {
    WPARAM generation = 0;
    std::unique_ptr<DiskList> list; // the receiver owns what was posted
};

std::vector<Answer>* g_answers = nullptr;

LRESULT CALLBACK ReceiverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != MsgDiskList)
        return DefWindowProcW(window, message, wParam, lParam);
    Answer answer;
    answer.generation = wParam;
    answer.list.reset(reinterpret_cast<DiskList*>(lParam));
    g_answers->push_back(std::move(answer));
    return 0;
}

HWND CreateReceiver() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = ReceiverProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"KelvoraDiskListTest";
    RegisterClassW(&windowClass);
    return CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           windowClass.hInstance, nullptr);
}

HANDLE StartDriveInfo(HWND window, uint32_t generation) {
    return CreateThread(nullptr, 0, DriveInfoThread, new DriveInfoRequest{window, generation}, 0, nullptr);
}

// Dispatches the thread's messages until count answers came or 30 s passed.
void PumpUntil(const std::vector<Answer>& answers, size_t count) {
    ULONGLONG deadline = GetTickCount64() + 30000;
    while (answers.size() < count && GetTickCount64() < deadline) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
    }
}

TEST(DriveListThread, PostsEachListWithItsGeneration) {
    DiskList direct;
    EnumerateDisks(direct);
    std::vector<Answer> answers;
    g_answers = &answers;
    HWND window = CreateReceiver();
    ASSERT_NE(window, nullptr);
    for (uint32_t generation : {7u, 8u}) {
        HANDLE thread = StartDriveInfo(window, generation);
        ASSERT_NE(thread, nullptr);
        CloseHandle(thread); // detached, as the main window runs it
    }
    PumpUntil(answers, 2);
    DestroyWindow(window);
    g_answers = nullptr;
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].generation + answers[1].generation, 15u);
    EXPECT_NE(answers[0].generation, answers[1].generation);
    for (const Answer& answer : answers) {
        ASSERT_NE(answer.list, nullptr);
        EXPECT_EQ(answer.list->disks.size(), direct.disks.size());
        EXPECT_EQ(answer.list->rootsByDisk, direct.rootsByDisk);
    }
    EXPECT_NE(answers[0].list.get(), answers[1].list.get());
}

TEST(DriveListThread, EndsWhenTheWindowIsGone) {
    HWND window = CreateReceiver();
    ASSERT_NE(window, nullptr);
    DestroyWindow(window);
    HANDLE thread = StartDriveInfo(window, 1);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(thread);
}

} // namespace
