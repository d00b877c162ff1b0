/*
 * Builds small picture files byte by byte and checks the lengths, extensions and capture dates
 * that the probe functions report for them. The Put helpers write single fields into a zero-filled
 * buffer, and the file builders stack those fields at fixed offsets. Crafted files reach the code
 * under test through Over, which replaces the fixture's one probe on each call, so a returned
 * reference holds only until the next call. The corpus tests instead write tool-made files into a
 * random disk image and aim the probe's window at each placed offset.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "formats/length_probes.h"
#include "tests/formats/corpus_files.h"
#include "tests/formats/probe_image.h"

namespace {

using probeimage::Bytes;
using probeimage::CraftedProbe;

// The Put helpers index without a bounds check, so the buffer must already reach past the field.
// 64998 (0xFDE8) is stored here as FD E8.
void PutBE16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

void PutBE32(Bytes& b, size_t at, uint32_t v) {
    // The shift runs 24, 16, 8, 0, so the high byte comes first: 300001 becomes 00 04 93 E1.
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void PutLE16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void PutLE32(Bytes& b, size_t at, uint32_t v) {
    // The shift grows with the index, so the low byte comes first: 1000 becomes E8 03 00 00.
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

Bytes PsdHeader(uint16_t version, uint16_t channels, uint32_t side, uint16_t depth) {
    // The fixed header is 26 bytes; bytes 6 to 11 are reserved and stay zero. One side value
    // serves as both height and width.
    Bytes b(26, 0);
    std::memcpy(b.data(), "8BPS", 4);
    PutBE16(b, 4, version);
    PutBE16(b, 12, channels);
    PutBE32(b, 14, side);
    PutBE32(b, 18, side);
    PutBE16(b, 22, depth);
    PutBE16(b, 24, 3);
    return b;
}

TEST_F(CraftedProbe, PsdAddsItsSectionsAndImageData) {
    Bytes raw = PsdHeader(1, 3, 100, 8);
    // Twelve zero bytes are three empty sections with 4-byte lengths; the two after them are
    // compression 0, raw data.
    raw.resize(26 + 12 + 2, 0);
    // Raw data takes 3 channels x 100 rows x 100 columns x 1 byte = 30000 bytes.
    raw.resize(raw.size() + 30000, 0x77);
    // The window is 100 bytes longer than the file, so the length has to come from the header and
    // the sections, not from the window's end.
    EXPECT_EQ(Ntfs::PsdLength(Over(raw, raw.size() + 100)), 26u + 4 + 4 + 4 + 2 + 30000);

    // A PSB of 3 x 1000 rows, run-length: a 64-bit third section length and 4-byte row counts.
    Bytes psb = PsdHeader(2, 3, 1000, 8);
    psb.resize(26 + 4 + 4 + 8, 0);
    // Section lengths are big-endian, so the last of the eight bytes is the lowest one.
    psb[26 + 4 + 4 + 7] = 10; // a layer section of 10 bytes
    psb.resize(psb.size() + 10, 0x55);
    psb.push_back(0);
    psb.push_back(1);
    // Each channel has its own count for each row: 3 x 1000 = 3000 counts, all placed before the
    // packed data.
    for (int row = 0; row < 3000; ++row) {
        Bytes count(4, 0);
        PutBE32(count, 0, 7);
        psb.insert(psb.end(), count.begin(), count.end());
    }
    // The data must be exactly the sum of the counts, 3000 x 7 = 21000 bytes, for the length to
    // meet the end of the buffer.
    psb.resize(psb.size() + 3000 * 7, 0x80);
    EXPECT_EQ(Ntfs::PsdLength(Over(psb)), psb.size());

    struct Case {
        const char* what;
        Bytes header;
    };
    const Case rejected[] = {
        {"version 3", PsdHeader(3, 3, 100, 8)},       {"57 channels", PsdHeader(1, 57, 100, 8)},
        {"depth 24", PsdHeader(1, 3, 100, 24)},       {"no rows", PsdHeader(1, 3, 0, 8)},
        {"300,001 rows", PsdHeader(1, 3, 300001, 8)},
    };
    for (const Case& c : rejected) {
        Bytes file = c.header;
        file.resize(4096, 0);
        EXPECT_EQ(Ntfs::PsdLength(Over(file)), 0u) << c.what;
    }
}

// A little-endian TIFF: IFD0 at 8 with the given entries (tag, type, count, value), the next-IFD
// offset next, and the file padded to size.
Bytes Tiff(const std::vector<std::array<uint32_t, 4>>& entries, uint32_t next, size_t size) {
    // The size must be at least 14 + 12 bytes per entry, as the directory is written without a
    // check: two entries reach byte 38.
    Bytes b(size, 0);
    std::memcpy(b.data(), "II*\0", 4);
    PutLE32(b, 4, 8);
    PutLE16(b, 8, static_cast<uint16_t>(entries.size()));
    size_t at = 10;
    for (const auto& e : entries) {
        PutLE16(b, at, static_cast<uint16_t>(e[0]));
        PutLE16(b, at + 2, static_cast<uint16_t>(e[1]));
        PutLE32(b, at + 4, e[2]);
        PutLE32(b, at + 8, e[3]);
        at += 12;
    }
    PutLE32(b, at, next);
    return b;
}

TEST_F(CraftedProbe, TiffEndsAtItsFurthestPieceInsideTheWindow) {
    std::wstring extension;
    // One strip of 3000 bytes at 1000.
    const Bytes strip = Tiff({{273, 4, 1, 1000}, {279, 4, 1, 3000}}, 0, 4000);
    // The strip ends at 1000 + 3000 = 4000, well inside the 8000-byte window, so the strip and not
    // the window decides.
    EXPECT_EQ(Ntfs::TiffLength(Over(strip, 8000), extension), 4000u);
    EXPECT_EQ(extension, L".tif");
    // The same strip past the window does not count, and with no strip inside there is no length.
    EXPECT_EQ(Ntfs::TiffLength(Over(strip, 3999), extension), 0u);
    // A strip that ends before 1024 is too short a file.
    EXPECT_EQ(Ntfs::TiffLength(Over(Tiff({{273, 4, 1, 100}, {279, 4, 1, 200}}, 0, 4000)), extension), 0u);
    // An IFD that points back to itself is visited once.
    EXPECT_EQ(Ntfs::TiffLength(Over(Tiff({{273, 4, 1, 1000}, {279, 4, 1, 3000}}, 8, 4000)), extension),
              4000u);
    // A count x type size that wraps 64 bits is no value inside the window.
    EXPECT_EQ(Ntfs::TiffLength(
                  Over(Tiff({{273, 4, 1, 1000}, {279, 4, 1, 3000}, {700, 12, 0xFFFFFFFF, 16}}, 0, 4000)),
                  extension),
              4000u);
    // "CR" at bytes 8 and 9 names a CR2 whatever the maker (here the IFD starts at 16).
    Bytes cr2 = Tiff({}, 0, 4000);
    // The directory moves to 16 because "CR" takes the bytes where Tiff put its entry count. Its
    // two entries start at 18 and 30, and the next-IFD offset at 42 is already zero, which ends
    // the chain.
    PutLE32(cr2, 4, 16);
    cr2[8] = 'C';
    cr2[9] = 'R';
    PutLE16(cr2, 16, 2);
    PutLE16(cr2, 18, 273);
    PutLE16(cr2, 20, 4);
    PutLE32(cr2, 22, 1);
    PutLE32(cr2, 26, 1000);
    PutLE16(cr2, 30, 279);
    PutLE16(cr2, 32, 4);
    PutLE32(cr2, 34, 1);
    PutLE32(cr2, 38, 3000);
    EXPECT_EQ(Ntfs::TiffLength(Over(cr2), extension), 4000u);
    EXPECT_EQ(extension, L".cr2");
    Bytes orf = strip;
    // Only the two magic bytes change; the directory and strip stay, so the length is still 4000
    // and the extension alone differs.
    orf[2] = 'R';
    orf[3] = 'O';
    EXPECT_EQ(Ntfs::TiffLength(Over(orf), extension), 4000u);
    EXPECT_EQ(extension, L".orf");
    Bytes other = strip;
    other[2] = 43;
    EXPECT_EQ(Ntfs::TiffLength(Over(other), extension), 0u) << "magic 43";
}

// A JPEG of an EXIF segment whose IFD0 holds DateTime and an Exif IFD with DateTimeOriginal.
Bytes ExifJpeg(const char* original, const char* modified, size_t pad = 0) {
    // Offsets count from the TIFF header: IFD0 at 8 with entries at 10 and 22, the Exif IFD at 38
    // with its entry at 40, the dates at 52 and 72. They are literals below, so another entry
    // means moving all that follows it.
    Bytes tiff(8 + 2 + 2 * 12 + 4 + 2 + 12 + 4 + 40, 0);
    std::memcpy(tiff.data(), "II*\0", 4);
    PutLE32(tiff, 4, 8);
    PutLE16(tiff, 8, 2);
    PutLE16(tiff, 10, 306);
    PutLE16(tiff, 12, 2);
    // The count of 20 is 19 characters and the closing zero, which the copies below leave in
    // place.
    PutLE32(tiff, 14, 20);
    PutLE32(tiff, 18, 52);
    PutLE16(tiff, 22, 34665);
    PutLE16(tiff, 24, 4);
    PutLE32(tiff, 26, 1);
    // With no original date the pointer is 0, so nothing leads to the Exif IFD at 38 and DateTime
    // is the only date left to find.
    PutLE32(tiff, 30, original ? 38 : 0);
    PutLE16(tiff, 38, 1);
    PutLE16(tiff, 40, 36867);
    PutLE16(tiff, 42, 2);
    PutLE32(tiff, 44, 20);
    PutLE32(tiff, 48, 72);
    tiff.resize(100, 0);
    if (modified)
        std::memcpy(&tiff[52], modified, 19);
    if (original)
        std::memcpy(&tiff[72], original, 19);
    Bytes b = {0xFF, 0xD8};
    if (pad) {
        Bytes comment(pad, 'c');
        comment[0] = 0xFF;
        comment[1] = 0xFE;
        PutBE16(comment, 2, static_cast<uint16_t>(pad - 2));
        b.insert(b.end(), comment.begin(), comment.end());
    }
    Bytes app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    // A segment's length includes its own two bytes but not the marker: 2 + 6 for the Exif
    // identifier + 100 = 108.
    PutBE16(app1, 2, static_cast<uint16_t>(8 + tiff.size()));
    b.insert(b.end(), app1.begin(), app1.end());
    b.insert(b.end(), tiff.begin(), tiff.end());
    b.insert(b.end(), {0xFF, 0xDA, 0, 2, 0xFF, 0xD9});
    return b;
}

TEST_F(CraftedProbe, ExifDateTakesTheOriginalThenTheFileDate) {
    struct Case {
        const char* what;
        Bytes file;
        const wchar_t* expected;
    };
    std::vector<Case> cases = {
        {"DateTimeOriginal first", ExifJpeg("2023:07:14 18:05:09", "2001:01:01 00:00:00"),
         L"2023-07-14 18.05.09"},
        {"only DateTime", ExifJpeg(nullptr, "2021:02:03 04:05:06"), L"2021-02-03 04.05.06"},
        {"all zeros", ExifJpeg("0000:00:00 00:00:00", nullptr), L""},
        {"the year 1989", ExifJpeg("1989:12:31 23:59:59", nullptr), L""},
        {"no colons", ExifJpeg("2023-07-14 18.05.09", nullptr), L""},
    };
    // Past the first 128 KiB the segment is not looked for (three comment segments of 65,000).
    Bytes late = ExifJpeg("2023:07:14 18:05:09", nullptr);
    Bytes comment(65000, 'c');
    comment[0] = 0xFF;
    comment[1] = 0xFE;
    // The length leaves out the two marker bytes. Two such segments would put the APP1 at 130,002,
    // still below 131,072; the third moves it to 195,002.
    PutBE16(comment, 2, 64998);
    for (int i = 0; i < 3; ++i)
        late.insert(late.begin() + 2, comment.begin(), comment.end());
    cases.push_back({"an APP1 beyond 128 KiB", late, L""});
    for (const Case& c : cases) {
        FILETIME capture{};
        EXPECT_EQ(Ntfs::ExifDate(Over(c.file), c.file.size(), &capture), c.expected) << c.what;
    }
    const Bytes tiny = ExifJpeg("2023:07:14 18:05:09", nullptr);
    FILETIME capture{};
    // The window still covers the whole file; only the length argument says 63, so that argument
    // alone must cause the refusal.
    EXPECT_EQ(Ntfs::ExifDate(Over(tiny), 63, &capture), L"") << "fewer than 64 bytes";
}

// ImageMagick's documents and exiftool's re-tagged TIFFs at random places in a random image.
TEST(LayeredCorpusTest, MeasuresAndNamesToolMadeFiles) {
    probeimage::Image image(std::random_device{}());
    const Bytes zeroBlock(4096, 0);
    std::vector<std::string> extensions;
    int n = 0;
    for (const auto& row : corpus::ReadManifest("formats/layered/manifest")) {
        ASSERT_EQ(row.size(), 3u);
        const Bytes file = corpus::ReadFile("formats/layered/" + row[0]);
        ASSERT_EQ(std::to_string(file.size()), row[1]) << row[0];
        // Every second file is followed by a zero block and the others by random bytes, so a
        // length must hold whatever comes after the file.
        image.Place(row[0], file, n++ % 2 ? &zeroBlock : nullptr);
        // Filled in step with image.placed, so that one index finds both the file and its expected
        // extension.
        extensions.push_back(row[2]);
    }
    ASSERT_EQ(n, 10);
    image.AppendRandom(65536);
    ASSERT_TRUE(image.Open(L"layered_corpus"));
    Ntfs::StopToken stop;
    Ntfs::Probe probe(*image.volume, stop);
    for (size_t i = 0; i < image.placed.size(); ++i) {
        const probeimage::Placed& p = image.placed[i];
        // The window is left open past the file, so the measured length has to come from the
        // format itself.
        probe.SetWindow(p.offset, ~0ull);
        std::wstring extension = L".psd";
        uint64_t measured = 0;
        // This matches .psd and .psb names alike. PsdLength returns no extension, so that branch
        // takes it from the name, while TiffLength sets its own.
        if (p.name.find(".ps") != std::string::npos) {
            measured = Ntfs::PsdLength(probe);
            if (p.name.find(".psb") != std::string::npos)
                extension = L".psb";
        } else {
            measured = Ntfs::TiffLength(probe, extension);
        }
        EXPECT_EQ(measured, p.size) << p.name << " at " << p.offset << ", image seed " << image.seed;
        EXPECT_EQ(std::string(extension.begin(), extension.end()), extensions[i]) << p.name;
    }
}

// exiftool's dates, read under TZ=Asia/Seoul (UTC+9, no daylight saving).
TEST(ExifDateCorpusTest, ReadsExiftoolDatesAsLocalTime) {
    struct Case {
        const char* file;
        const wchar_t* text;
        // Nine hours behind the local time: 18:05 gives 9, and 04:05 gives 19 on the day before.
        WORD utcHour;
    };
    const Case cases[] = {
        {"formats/layered/dated.jpg", L"2023-07-14 18.05.09", 9},
        {"formats/layered/plain-dated.jpg", L"2021-02-03 04.05.06", 19},
    };
    for (const Case& c : cases) {
        const Bytes file = corpus::ReadFile(c.file);
        ASSERT_FALSE(file.empty()) << c.file;
        probeimage::Image image(std::random_device{}());
        image.Place(c.file, file);
        ASSERT_TRUE(image.Open(L"exif_date"));
        Ntfs::StopToken stop;
        Ntfs::Probe probe(*image.volume, stop);
        probe.SetWindow(image.placed[0].offset, file.size());
        FILETIME capture{};
        EXPECT_EQ(Ntfs::ExifDate(probe, file.size(), &capture), c.text) << c.file;
        SYSTEMTIME utc{};
        ASSERT_TRUE(FileTimeToSystemTime(&capture, &utc));
        EXPECT_EQ(utc.wHour, c.utcHour) << c.file;
        // Both dates have minute 5, and an offset of whole hours leaves it unchanged.
        EXPECT_EQ(utc.wMinute, 5) << c.file;
    }
}

} // namespace
