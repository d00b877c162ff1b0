// The recovery's path building: a recovery run over found items whose names, folder texts and tree
// come from the input, into E:\out of the memory file system. Every path the run creates (folders,
// files, copies from restore points and recycle bins) must be made only of safe components below
// the destination, and every restore-point lookup must name exactly an item's own place. Input:
//
// | offset | size | meaning                                                                    |
// |--------|------|----------------------------------------------------------------------------|
// | 0      | 1    | flags: bit 0 the restore point holds every item at its path, bit 1 the     |
// |        |      | destination already holds a file of each item's name as read, bit 2 the    |
// |        |      | scanned drive is the rest of the input                                     |
// | 1      | 1    | number of items n, at most 32                                              |
// | 2      | ...  | n items: u8 kind (bit 0 chosen, bit 1 folder, bit 2 resident, bit 3 a live |
// |        |      | recycle-bin item, bit 4 a restore-point copy found by the scan, bit 5 rated |
// |        |      | bad, bit 6 carved), u16 record, u16 parent record, u16 sequence, u16 parent |
// |        |      | sequence, the name and the folder text (u8 count, then UTF-16 units), u8   |
// |        |      | resident byte count and the bytes                                          |
// | ...    | ...  | the kept folder (u8 count, then UTF-16 units; none when 0)                 |
// | ...    | ...  | the scanned drive's bytes (with flag bit 2)                                |
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/recover.h"
#include "engine/restore_points.h"
#include "fuzz_host.h"
#include "fuzz_input.h"

namespace {

constexpr uint8_t kMaxItems = 32;
const std::wstring kDest = L"E:\\out";
const std::wstring kSnapshot = L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1\\";
const std::wstring kRecycle = L"R:\\$Recycle.Bin\\S-1-5-21\\";
constexpr size_t kLongestComponent = 255;

// Shows a path in the report, non-ASCII units as \uXXXX.
[[noreturn]] void Unsafe(const char* why, const std::wstring& path) {
    std::fprintf(stderr, "==fuzz check== %s: \"", why);
    for (wchar_t c : path) {
        if (c >= 0x20 && c < 0x7F)
            std::fputc(static_cast<int>(c), stderr);
        else
            std::fprintf(stderr, "\\u%04X", static_cast<unsigned>(c));
    }
    std::fprintf(stderr, "\"\n");
    std::abort();
}

bool StartsWithIgnoringCase(const std::wstring& text, const std::wstring& prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::towupper(text[i]) != std::towupper(prefix[i]))
            return false;
    return true;
}

// Windows opens these as devices in any folder: the part of a name before its first dot, less its
// trailing spaces, compared without case.
bool IsDeviceName(const std::wstring& component) {
    std::wstring base = component.substr(0, component.find(L'.'));
    while (!base.empty() && base.back() == L' ')
        base.pop_back();
    for (wchar_t& c : base)
        c = static_cast<wchar_t>(std::towupper(c));
    for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"})
        if (base == device)
            return true;
    static const std::wstring_view kPortDigits = L"0123456789\u00B9\u00B2\u00B3";
    return base.size() == 4 && (base.starts_with(L"COM") || base.starts_with(L"LPT")) &&
           kPortDigits.find(base[3]) != std::wstring_view::npos;
}

void CheckComponent(const std::wstring& component, const std::wstring& path) {
    if (component.empty() || component == L"." || component == L"..")
        Unsafe("an empty, \".\" or \"..\" component", path);
    for (wchar_t c : component)
        if (c < 0x20 || std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos)
            Unsafe("a control character, separator or reserved character in a component", path);
    if (component.back() == L' ' || component.back() == L'.')
        Unsafe("a component ending in a space or a dot, which Windows drops", path);
    if (component.size() > kLongestComponent)
        Unsafe("a component longer than 255 units", path);
    if (IsDeviceName(component))
        Unsafe("a reserved device name", path);
}

// The destination itself, or safe components below it (a folder may end in a backslash).
void CheckUnderDestination(const std::wstring& path) {
    if (path.size() == kDest.size() && StartsWithIgnoringCase(path, kDest))
        return;
    if (!StartsWithIgnoringCase(path, kDest + L"\\"))
        Unsafe("a path created outside the destination", path);
    std::wstring rest = path.substr(kDest.size() + 1);
    if (!rest.empty() && rest.back() == L'\\')
        rest.pop_back();
    for (size_t start = 0;;) {
        size_t end = rest.find(L'\\', start);
        CheckComponent(rest.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start),
                       path);
        if (end == std::wstring::npos)
            return;
        start = end + 1;
    }
}

// An item's place below its volume's root as the restore point would hold it ("Docs\a.txt" for
// the folder text "X:\Docs" and the name "a.txt"), and whether that place can be looked up at all:
// no control character, no "." or ".." part, no ":" or "/" and no backslash in the name.
struct Place {
    std::wstring relative;
    bool plain = true;
};

Place PlaceOf(const Ntfs::Entry& entry) {
    const std::wstring& folder = entry.folder.Text();
    Place place;
    place.relative = folder.size() >= 3 ? folder.substr(3) : std::wstring();
    if (!place.relative.empty() && place.relative.back() != L'\\')
        place.relative += L'\\';
    place.relative += entry.name;
    place.plain = entry.name.find(L'\\') == std::wstring::npos &&
                  place.relative.find_first_of(L"/:") == std::wstring::npos;
    for (wchar_t c : folder + entry.name)
        place.plain = place.plain && c >= 0x20 && c != 0x7F;
    for (size_t start = 0; place.plain;) {
        size_t end = place.relative.find(L'\\', start);
        std::wstring part =
            place.relative.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        place.plain = part != L"." && part != L"..";
        if (end == std::wstring::npos)
            break;
        start = end + 1;
    }
    return place;
}

void CheckSnapshotLookup(const std::wstring& path, const std::vector<Ntfs::Entry>& entries) {
    std::wstring root = kSnapshot.substr(4);
    if (!StartsWithIgnoringCase(path, root))
        return;
    std::wstring relative = path.substr(root.size());
    if (relative.rfind(L"copy", 0) == 0)
        return; // a copy the scan itself found
    bool named = false;
    for (const Ntfs::Entry& entry : entries) {
        Place place = PlaceOf(entry);
        if (place.relative != relative)
            continue;
        if (place.plain)
            return;
        named = true;
    }
    Unsafe(named ? "a restore point asked for a place that can climb out or is cut short"
                 : "a restore point asked for a place no item has (a name cut short?)",
           path);
}

Ntfs::Entry ReadItem(Fuzz::Reader& in, uint8_t& kind, uint32_t index) {
    Ntfs::Entry entry;
    kind = in.U8();
    entry.recordNumber = in.U16();
    entry.parentRecord = in.U16();
    entry.sequence = in.U16();
    entry.parentSequence = in.U16();
    entry.name = in.Text(in.U8());
    entry.folder.Assign(in.Text(in.U8()));
    uint8_t residentBytes = in.U8();
    if (residentBytes > in.Left())
        in.ok = false;
    if (!in.ok)
        return entry;
    entry.isFolder = kind & 2;
    entry.resident = kind & 4;
    entry.liveRecycleItem = kind & 8;
    entry.restorePointCopy = kind & 16;
    entry.rating = kind & 32 ? Ntfs::Rating::Bad : Ntfs::Rating::Good;
    entry.carved = kind & 64;
    entry.hasData = !entry.isFolder;
    if (entry.resident) {
        entry.residentData.assign(in.Here(), in.Here() + residentBytes);
        entry.size = residentBytes;
    } else if (!entry.isFolder) {
        entry.size = 4096;
        entry.runs = {{1, 1}};
    }
    in.Skip(residentBytes);
    if (entry.liveRecycleItem)
        entry.copyPath = kRecycle + L"$R" + std::to_wstring(index);
    if (entry.restorePointCopy)
        entry.copyPath = kSnapshot + L"copy" + std::to_wstring(index);
    return entry;
}

// The memory file system as the run finds it: the recycle bin's copies (a folder copy holds a file
// of every item's name as read), the restore point's, and what the flags put there.
void Furnish(const std::vector<Ntfs::Entry>& entries, uint8_t flags) {
    FuzzHost::AddFolder(L"R:\\$Recycle.Bin");
    FuzzHost::AddFolder(kRecycle);
    for (const Ntfs::Entry& entry : entries) {
        if (entry.liveRecycleItem && entry.isFolder) {
            FuzzHost::AddFolder(entry.copyPath);
            for (const Ntfs::Entry& other : entries)
                if (!other.name.empty() && other.name.find(L'\\') == std::wstring::npos)
                    FuzzHost::AddFile(entry.copyPath + L"\\" + other.name, 10);
        } else if (entry.liveRecycleItem || entry.restorePointCopy) {
            FuzzHost::AddFile(entry.copyPath, entry.size);
        }
        if (flags & 1)
            FuzzHost::AddFile(kSnapshot + PlaceOf(entry).relative, entry.size);
        if ((flags & 2) && !entry.name.empty())
            FuzzHost::AddFile(kDest + L"\\" + entry.name, 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzHost::Reset();
    Ntfs::ReplaceShadowCopyDevices(std::vector<std::wstring>{kSnapshot});
    Fuzz::Reader in(data, size);
    uint8_t flags = in.U8();
    uint8_t count = in.U8();
    if (!in.ok || count > kMaxItems)
        return 0;
    auto scan = std::make_shared<Ntfs::ScanState>();
    scan->sourcePath = L"X:\\";
    std::vector<uint32_t> rows;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t kind = 0;
        Ntfs::Entry entry = ReadItem(in, kind, i);
        if (!in.ok)
            return 0;
        if (kind & 1)
            rows.push_back(i);
        scan->entries.push_back(std::move(entry));
    }
    std::wstring keepFolder = in.Text(in.U8());
    if (!in.ok)
        return 0;
    if (flags & 4)
        FuzzHost::SetDevice(L"\\\\.\\X:", in.Here(), in.Left());
    Furnish(scan->entries, flags);

    auto state = std::make_shared<Ntfs::RecoverState>();
    Ntfs::Recover(scan, rows, kDest, state, Ntfs::StopToken(), keepFolder);
    FUZZ_CHECK(state->finished.load(), "the run did not finish");
    FUZZ_CHECK(FuzzHost::OpenHandles() == 0, "a handle left open");

    for (const std::wstring& path : FuzzHost::CreatedPaths())
        CheckUnderDestination(path);
    for (const std::wstring& path : FuzzHost::LookedUpPaths()) {
        if (StartsWithIgnoringCase(path, kDest + L"\\"))
            CheckUnderDestination(path);
        CheckSnapshotLookup(path, scan->entries);
    }
    return 0;
}
