// Whether the first bytes of some data look like the start of a file with a given extension: a
// fixed table of signatures, one row per family of extensions.
#include "engine/fat_scan.h"

#include <cstring>

#include <windows.h>

namespace Ntfs {
namespace {

using HeadTest = bool (*)(const uint8_t* head);

// No length is passed, so the caller must supply enough readable bytes. The longest signature in
// the table, "SQLite format 3", reaches 15 bytes into head. The explicit count lets a signature
// contain zero bytes, as the .ico row needs.
bool At(const uint8_t* head, size_t offset, const char* bytes, size_t count) {
    return std::memcmp(head + offset, bytes, count) == 0;
}

// N is deduced from the literal and includes its terminating zero, hence N - 1: "GIF8" has N = 5
// and compares 4 bytes.
template <size_t N>
bool Starts(const uint8_t* head, const char (&bytes)[N]) {
    return At(head, 0, bytes, N - 1);
}

// The first four bytes hold the box size, which varies from file to file, so only the type after
// it is compared.
bool IsFtyp(const uint8_t* head) {
    return At(head, 4, "ftyp", 4);
}

// A QuickTime file need not begin with ftyp, so other box types that can come first are accepted
// too.
bool IsQuickTime(const uint8_t* head) {
    for (const char* box : {"ftyp", "moov", "wide", "mdat", "free", "skip"})
        if (At(head, 4, box, 4))
            return true;
    return false;
}

// Without an ID3 tag the data starts with a frame, whose first eleven bits are all set: FF FB
// passes, while FF D8 fails because D8 is below E0.
bool IsMp3(const uint8_t* head) {
    return Starts(head, "ID3") || (head[0] == 0xFF && head[1] >= 0xE0);
}

// Only the byte-order mark is compared, not the number after it, because raw formats in this row
// such as .orf and .rw2 put a different number there.
bool IsTiff(const uint8_t* head) {
    return Starts(head, "II") || Starts(head, "MM");
}

struct HeadRow {
    // Must be lower case, because only the extension being looked up is lowered before the
    // comparison.
    const wchar_t* extensions; // each with its dot, separated by spaces
    HeadTest test;
};

// The extension sets are disjoint, so the order of the rows does not matter.
const HeadRow kRows[] = {
    {L".jpg .jpeg .jpe", [](const uint8_t* h) { return Starts(h, "\xFF\xD8\xFF"); }},
    {L".png", [](const uint8_t* h) { return Starts(h, "\x89PNG"); }},
    {L".gif", [](const uint8_t* h) { return Starts(h, "GIF8"); }},
    {L".pdf", [](const uint8_t* h) { return Starts(h, "%PDF"); }},
    {L".zip .docx .xlsx .pptx .hwpx .jar .apk .docm .xlsm .pptm .odt .ods .odp .epub",
     [](const uint8_t* h) { return Starts(h, "PK\x03\x04"); }},
    {L".doc .xls .ppt .hwp .msg", [](const uint8_t* h) { return Starts(h, "\xD0\xCF\x11\xE0"); }},
    {L".mp4 .m4a .m4v .heic .heif .3gp .cr3 .avif", IsFtyp},
    {L".mov", IsQuickTime},
    {L".avi .wav .webp", [](const uint8_t* h) { return Starts(h, "RIFF"); }},
    {L".bmp", [](const uint8_t* h) { return Starts(h, "BM"); }},
    {L".7z", [](const uint8_t* h) { return Starts(h, "7z\xBC\xAF"); }},
    {L".mp3", IsMp3},
    {L".rar", [](const uint8_t* h) { return Starts(h, "Rar!\x1A\x07"); }},
    {L".psd .psb", [](const uint8_t* h) { return Starts(h, "8BPS"); }},
    {L".tif .tiff .cr2 .nef .arw .dng .pef .srw .orf .rw2", IsTiff},
    {L".raf", [](const uint8_t* h) { return Starts(h, "FUJIFILM"); }},
    {L".ogg .opus", [](const uint8_t* h) { return Starts(h, "OggS"); }},
    {L".mkv .webm", [](const uint8_t* h) { return Starts(h, "\x1A\x45\xDF\xA3"); }},
    {L".wmv .wma .asf", [](const uint8_t* h) { return Starts(h, "\x30\x26\xB2\x75"); }},
    {L".flv", [](const uint8_t* h) { return Starts(h, "FLV"); }},
    {L".mid .midi", [](const uint8_t* h) { return Starts(h, "MThd"); }},
    {L".aif .aiff", [](const uint8_t* h) { return Starts(h, "FORM"); }},
    {L".sqlite .db", [](const uint8_t* h) { return Starts(h, "SQLite format 3"); }},
    {L".pst .ost", [](const uint8_t* h) { return Starts(h, "!BDN"); }},
    {L".cab", [](const uint8_t* h) { return Starts(h, "MSCF"); }},
    {L".exe .dll .sys .ocx .cpl .scr .drv", [](const uint8_t* h) { return Starts(h, "MZ"); }},
    {L".ico", [](const uint8_t* h) { return At(h, 0, "\x00\x00\x01\x00", 4); }},
    {L".gz .tgz", [](const uint8_t* h) { return Starts(h, "\x1F\x8B"); }},
    {L".flac", [](const uint8_t* h) { return Starts(h, "fLaC"); }},
    {L".class", [](const uint8_t* h) { return Starts(h, "\xCA\xFE\xBA\xBE"); }},
    {L".rtf", [](const uint8_t* h) { return Starts(h, "{\\rtf"); }},
    {L".eps", [](const uint8_t* h) { return Starts(h, "%!PS"); }},
};

// Whether extension (lower case) is one of the space-separated words of list.
bool Listed(const wchar_t* list, const std::wstring& extension) {
    for (const wchar_t* word = list; *word;) {
        const wchar_t* end = wcschr(word, L' ');
        size_t length = end ? static_cast<size_t>(end - word) : wcslen(word);
        // Equal lengths are required so that a prefix is no match: ".jpe" passes over ".jpeg" (4
        // against 5 characters) and matches the later word ".jpe".
        if (length == extension.size() && extension.compare(0, length, word, length) == 0)
            return true;
        // The last word has no space after it, so there is no next word to step to.
        if (!end)
            break;
        word = end + 1;
    }
    return false;
}

} // namespace

// Returns 1 for a match, 0 for a mismatch and -1 when the extension is empty or in no row, so
// callers must not treat the result as a bool. The extension includes its dot.
int HeaderMatchesExtension(const uint8_t* head, const std::wstring& extension) {
    if (extension.empty())
        return -1;
    std::wstring lower = extension;
    // Lowers in place, which is why a copy is made first.
    CharLowerBuffW(lower.data(), static_cast<DWORD>(lower.size()));
    for (const HeadRow& row : kRows)
        if (Listed(row.extensions, lower))
            return row.test(head) ? 1 : 0;
    return -1;
}

} // namespace Ntfs
