/*
 * Tests the functions that work out how long a ZIP archive or compound file is from its own
 * structures, and which extension it gets. Byte-level builders write synthetic files of known
 * length, the tests run Ntfs::ZipLength or Ntfs::CompoundFileLength over them, and a length of 0
 * stands for a rejected file. The gap test takes a corpus archive instead and pushes foreign
 * blocks into its members' data. The last test places corpus files in a random image and measures
 * them through a single probe, whose window is moved to a file before it is measured.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "formats/length_probes.h"
#include "tests/formats/corpus_files.h"
#include "tests/formats/probe_image.h"

namespace {

using probeimage::Bytes;
using probeimage::CraftedProbe;

void PutLE16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void PutLE32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t LE32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

Bytes WithInsert(const Bytes& file, size_t at, const Bytes& insert) {
    Bytes out(file.begin(), file.begin() + at);
    out.insert(out.end(), insert.begin(), insert.end());
    out.insert(out.end(), file.begin() + at, file.end());
    return out;
}

// [start, end) of each member's data, from the central directory and the local headers.
std::vector<std::pair<size_t, size_t>> MemberData(const Bytes& zip) {
    // An end record is 22 bytes without a comment, so the backward search starts there and steps
    // over any archive comment. The archive must hold at least 22 bytes.
    size_t end = zip.size() - 22;
    while (end > 0 && std::memcmp(&zip[end], "PK\x05\x06", 4) != 0)
        --end;
    std::vector<std::pair<size_t, size_t>> members;
    for (size_t pos = LE32(zip, end + 16); std::memcmp(&zip[pos], "PK\x01\x02", 4) == 0;) {
        size_t local = LE32(zip, pos + 42);
        // The name and extra lengths come from the local header, since its extra field may differ
        // in length from the directory's copy. With a 9-byte name and no extra field, the data
        // starts at local + 39.
        size_t start =
            local + 30 + (zip[local + 26] | zip[local + 27] << 8) + (zip[local + 28] | zip[local + 29] << 8);
        members.push_back({start, start + LE32(zip, pos + 20)});
        pos += 46 + (zip[pos + 28] | zip[pos + 29] << 8) + (zip[pos + 30] | zip[pos + 31] << 8) +
               (zip[pos + 32] | zip[pos + 33] << 8);
    }
    return members;
}

Bytes Filler(size_t size) {
    const std::string words = "foreign text that belongs to another file; ";
    Bytes out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(words[i % words.size()]);
    return out;
}

TEST_F(CraftedProbe, ZipInterruptedInsideAMemberIsSplitWhereItsCrcProves) {
    const Bytes zip = corpus::ReadFile("formats/zip_pdf/zip_plain.zip");
    ASSERT_GT(zip.size(), 16384u);
    int tried = 0;
    for (const auto& [start, end] : MemberData(zip)) {
        // Takes the 4 KiB boundaries strictly inside the member's data: a start of 5000 gives 8192
        // first, and so does a start of exactly 4096.
        for (size_t b = (start / 4096 + 1) * 4096; b < end; b += 4096) {
            if (b <= 4096)
                continue;
            const Bytes file = WithInsert(zip, b, Filler(8192));
            std::wstring extension;
            uint64_t gapOffset = 0, gapLength = 0;
            // The length found counts the two foreign blocks too, so it is the size of the widened
            // file and not of the archive.
            EXPECT_EQ(Ntfs::ZipLength(Over(file), extension, &gapOffset, &gapLength), file.size()) << b;
            EXPECT_EQ(gapOffset, b);
            EXPECT_EQ(gapLength, 8192u);
            EXPECT_EQ(extension, L".zip");
            EXPECT_EQ(Ntfs::ZipLength(Over(file), extension, nullptr, nullptr), 0u) << "no gap search";
            // A run that is not whole blocks is not looked for.
            const Bytes odd = WithInsert(zip, b, Filler(6000));
            // 6000 bytes are one block and 1904 bytes more, so the archive resumes off a block
            // boundary and the result is 0 even with the gap outputs given.
            EXPECT_EQ(Ntfs::ZipLength(Over(odd), extension, &gapOffset, &gapLength), 0u) << b;
            ++tried;
        }
    }
    EXPECT_GT(tried, 0) << "no member of the archive spans a 4 KiB boundary";
}

// A ZIP written here: members of stored data, then the directory and its end record.
Bytes StoredZip(const std::vector<std::pair<std::string, std::string>>& members) {
    Bytes out, directory;
    for (const auto& [name, data] : members) {
        Bytes local(30, 0), entry(46, 0);
        std::memcpy(&local[0], "PK\x03\x04", 4);
        std::memcpy(&entry[0], "PK\x01\x02", 4);
        uint32_t crc = 0; // the probe does not check a member's CRC outside a gap
        PutLE32(local, 14, crc);
        PutLE32(local, 18, static_cast<uint32_t>(data.size()));
        PutLE32(local, 22, static_cast<uint32_t>(data.size()));
        PutLE16(local, 26, static_cast<uint16_t>(name.size()));
        PutLE32(entry, 20, static_cast<uint32_t>(data.size()));
        PutLE32(entry, 24, static_cast<uint32_t>(data.size()));
        PutLE16(entry, 28, static_cast<uint16_t>(name.size()));
        // Must run before this member is appended: out.size() is then where its local header will
        // start. In the first case below, the second member's header follows 30 + 19 + 4 bytes, so
        // its entry records 53.
        PutLE32(entry, 42, static_cast<uint32_t>(out.size()));
        out.insert(out.end(), local.begin(), local.end());
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), data.begin(), data.end());
        directory.insert(directory.end(), entry.begin(), entry.end());
        directory.insert(directory.end(), name.begin(), name.end());
    }
    Bytes end(22, 0);
    std::memcpy(&end[0], "PK\x05\x06", 4);
    PutLE32(end, 12, static_cast<uint32_t>(directory.size()));
    PutLE32(end, 16, static_cast<uint32_t>(out.size()));
    out.insert(out.end(), directory.begin(), directory.end());
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

TEST_F(CraftedProbe, ZipNamesItsFormatFromMembersAndMimeType) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> members;
        const wchar_t* expected;
    };
    // Rows with a mimetype member are decided by its content, not by its name, and an unknown type
    // falls back to .zip.
    const Case cases[] = {
        {{{"[Content_Types].xml", "<x/>"}, {"word/document.xml", "<w/>"}}, L".docx"},
        {{{"xl/workbook.xml", "<x/>"}}, L".xlsx"},
        {{{"ppt/presentation.xml", "<p/>"}}, L".pptx"},
        {{{"Contents/section0.xml", "<s/>"}}, L".hwpx"},
        {{{"AndroidManifest.xml", "x"}}, L".apk"},
        {{{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0"}}, L".jar"},
        {{{"Documents/1/Pages/1.fpage", "<f/>"}}, L".xps"},
        {{{"mimetype", "application/vnd.oasis.opendocument.text"}}, L".odt"},
        {{{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", "<c/>"}}, L".ods"},
        {{{"mimetype", "application/vnd.oasis.opendocument.presentation"}}, L".odp"},
        {{{"mimetype", "application/epub+zip"}, {"OEBPS/a.xhtml", "<a/>"}}, L".epub"},
        {{{"mimetype", "application/hwp+zip"}}, L".hwpx"},
        {{{"mimetype", "text/plain, and no known type"}}, L".zip"},
        {{{"notes.txt", "plain"}}, L".zip"},
    };
    for (const Case& c : cases) {
        const Bytes zip = StoredZip(c.members);
        std::wstring extension;
        EXPECT_EQ(Ntfs::ZipLength(Over(zip, zip.size() + 4096), extension, nullptr, nullptr), zip.size())
            << c.members[0].first;
        EXPECT_EQ(extension, c.expected) << c.members[0].first;
    }
    // A stored member holding a false end record: its directory does not end there, so the search
    // goes on to the real one.
    const Bytes tricky = StoredZip({{"inner.bin", std::string("ab") + "PK\x05\x06" + std::string(18, '\0')}});
    std::wstring extension;
    uint64_t gapOffset = 0, gapLength = 0;
    // The false record starts at 30 + 9 + 2 = 41, while its zeroed size and offset place the
    // directory's end at 0.
    EXPECT_EQ(Ntfs::ZipLength(Over(tricky), extension, &gapOffset, &gapLength), tricky.size());
    EXPECT_EQ(gapLength, 0u);
}

// A compound file written here: FAT in sector 0, directory in sector 1, then data sectors up to
// highest, all in one chain.
Bytes CompoundFile(uint32_t sectorSize, uint32_t highest, const std::vector<std::string>& names) {
    // Any size but 4096 gets the shift for 512, so callers must pass one of these two.
    uint16_t shift = sectorSize == 4096 ? 12 : 9;
    // The header fills the first sector-sized block, so sector n starts at (n + 1) * sectorSize.
    // Sectors 0 to highest and the header make highest + 2 blocks: 2560 bytes for 512 and 3.
    Bytes b(size_t{sectorSize} * (highest + 2), 0);
    std::memcpy(&b[0], "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    PutLE16(b, 30, shift);
    PutLE32(b, 44, 1);
    PutLE32(b, 48, 1);
    PutLE32(b, 68, 0xFFFFFFFE);
    // The header has room for 109 FAT sector numbers, from byte 76 up to 512. The first names
    // sector 0 and the others are marked free.
    for (uint32_t i = 0; i < 109; ++i)
        PutLE32(b, 76 + 4 * i, i == 0 ? 0 : 0xFFFFFFFF);
    size_t fat = sectorSize;
    // All entries start as free and the used ones are then overwritten. The single FAT sector has
    // 128 entries at 512 bytes per sector, so highest must stay below sectorSize / 4, or the chain
    // would be written over the directory.
    for (uint32_t i = 0; i < sectorSize / 4; ++i)
        PutLE32(b, fat + 4 * i, 0xFFFFFFFF);
    PutLE32(b, fat, 0xFFFFFFFD);
    PutLE32(b, fat + 4, 0xFFFFFFFE);
    for (uint32_t n = 2; n <= highest; ++n)
        PutLE32(b, fat + 4 * n, n == highest ? 0xFFFFFFFE : n + 1);
    size_t dir = 2 * size_t{sectorSize};
    // A directory entry is 128 bytes, so a 512-byte sector takes four names; a fifth would run
    // into sector 2.
    for (size_t k = 0; k < names.size(); ++k) {
        const std::string& name = names[k];
        for (size_t i = 0; i < name.size(); ++i)
            PutLE16(b, dir + 128 * k + 2 * i, static_cast<uint8_t>(name[i]));
        // The stored length is in bytes and counts the terminating null: 22 for "Root Entry".
        PutLE16(b, dir + 128 * k + 64, static_cast<uint16_t>(2 * name.size() + 2));
    }
    return b;
}

TEST_F(CraftedProbe, CompoundFileEndsAfterItsHighestUsedSector) {
    struct Case {
        uint32_t sectorSize;
        uint32_t highest;
        std::vector<std::string> names;
        const wchar_t* expected;
    };
    // The last two rows differ only in what follows the __substg1.0 prefix: the bare prefix is not
    // enough for .msg.
    const Case cases[] = {
        {4096, 9, {"Root Entry", "Data"}, L".ole"},
        {512, 20, {"Root Entry", "WordDocument", "1Table"}, L".doc"},
        {512, 3, {"Root Entry", "Workbook"}, L".xls"},
        {512, 3, {"Root Entry", "Book"}, L".xls"},
        {512, 3, {"Root Entry", "PowerPoint Document"}, L".ppt"},
        {4096, 3, {"Root Entry", "FileHeader", "BodyText"}, L".hwp"},
        {512, 3, {"Root Entry", "__substg1.0_0037001F"}, L".msg"},
        {512, 3, {"Root Entry", "__substg1.0"}, L".ole"},
    };
    for (const Case& c : cases) {
        const Bytes file = CompoundFile(c.sectorSize, c.highest, c.names);
        std::wstring extension;
        EXPECT_EQ(Ntfs::CompoundFileLength(Over(file), extension), uint64_t{c.highest + 2} * c.sectorSize)
            << c.names[1];
        EXPECT_EQ(extension, c.expected) << c.names[1];
    }
    EXPECT_EQ(CompoundFile(4096, 9, {}).size(), 45056u);

    struct Rejected {
        const char* what;
        size_t at;
        uint32_t value;
    };
    // Each row changes one field of a 2560-byte file with sectors 0 to 3. The last marks FAT entry
    // 100 as used, and that sector would start at 51712, far past the end.
    const Rejected rejected[] = {
        {"sector shift 10", 30, 10},
        {"no FAT sector", 44, 0},
        {"100,000 FAT sectors for a window of a few sectors", 44, 100000},
        {"100,001 FAT sectors", 44, 100001},
        {"a FAT sector that is a special value", 76, 0xFFFFFFFE},
        {"a FAT sector past the window", 76, 5000},
        {"a sector in use past the window", 512 + 4 * 100, 0xFFFFFFFE},
    };
    for (const Rejected& r : rejected) {
        Bytes file = CompoundFile(512, 3, {"Root Entry", "WordDocument"});
        if (r.at == 30)
            PutLE16(file, 30, static_cast<uint16_t>(r.value));
        else
            PutLE32(file, r.at, r.value);
        std::wstring extension;
        EXPECT_EQ(Ntfs::CompoundFileLength(Over(file), extension), 0u) << r.what;
    }
}

// Tool-made archives and compound files at random 4 KiB-aligned places in a random image.
TEST(ContainerCorpusTest, MeasuresArchivesAndCompoundFilesInARandomImage) {
    probeimage::Image image(std::random_device{}());
    const Bytes zeroBlock(4096, 0);
    std::vector<std::wstring> expected;
    int n = 0;
    auto place = [&](const std::string& path, const wchar_t* extension) {
        const Bytes file = corpus::ReadFile(path);
        ASSERT_FALSE(file.empty()) << path;
        image.Place(path, file, n++ % 2 ? &zeroBlock : nullptr);
        // Results are matched to expected by index, so it must grow in step with image.placed. A
        // failed read returns from the lambda before either grows, and the test goes on with the
        // remaining files.
        expected.push_back(extension);
    };
    const std::pair<const char*, const wchar_t*> archives[] = {
        {"zip_plain.zip", L".zip"}, {"zip_stored.zip", L".zip"},    {"zip_comment.zip", L".zip"},
        {"docx.docx", L".docx"},    {"xlsx.xlsx", L".xlsx"},        {"jar.jar", L".jar"},
        {"epub.epub", L".epub"},    {"zip_encrypted.zip", L".zip"}, {"zip_bzip2.zip", L".zip"},
    };
    for (const auto& [name, extension] : archives)
        place(std::string("formats/zip_pdf/") + name, extension);
    for (const auto& row : corpus::ReadManifest("formats/hwp/manifest.tsv")) {
        // Intact originals only: a flipped copy the reference reader accepts may still be longer.
        if (row.size() < 2 || row[1] != "1" || row[0].size() < 4 ||
            row[0].substr(row[0].size() - 4) != ".hwp")
            continue;
        const Bytes file = corpus::ReadFile("formats/hwp/" + row[0]);
        // An .hwp file without the compound signature is left out, because CompoundFileLength
        // measures compound files only.
        if (file.size() >= 8 && std::memcmp(file.data(), "\xD0\xCF\x11\xE0", 4) == 0)
            place("formats/hwp/" + row[0], L".hwp");
    }
    image.AppendRandom(65536);
    ASSERT_TRUE(image.Open(L"container_corpus"));
    Ntfs::StopToken stop;
    Ntfs::Probe probe(*image.volume, stop);
    for (size_t i = 0; i < image.placed.size(); ++i) {
        const probeimage::Placed& p = image.placed[i];
        // The second argument is the largest 64-bit value, so it gives no hint of where the file
        // ends.
        probe.SetWindow(p.offset, ~0ull);
        std::wstring extension;
        uint64_t gapOffset = 0, gapLength = 0;
        uint64_t measured = p.name.find("/hwp/") != std::string::npos
                                ? Ntfs::CompoundFileLength(probe, extension)
                                : Ntfs::ZipLength(probe, extension, &gapOffset, &gapLength);
        EXPECT_EQ(measured, p.size) << p.name << " at " << p.offset << ", image seed " << image.seed;
        EXPECT_EQ(extension, expected[i]) << p.name;
        EXPECT_EQ(gapLength, 0u) << p.name;
    }
}

} // namespace
