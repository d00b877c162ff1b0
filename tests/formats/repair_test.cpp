/*
 * Feeds deliberately damaged files to FileCheck::Repair and checks the bytes it leaves, the note
 * it writes and the cases it must refuse. JPEG input comes from corpus pictures; PNG, ZIP and PDF
 * input is assembled in memory by small byte writers, so a test knows the offset of what it
 * breaks. Repair works in place on the byte vector, so scans, offsets and copies of the input have
 * to be taken before the call. Verdict gives a second opinion: in these tests damaged input reads
 * 0 and repaired output 1. The JPEG, PNG and ZIP refusal cases also require unchanged bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "formats/byte_reader.h"
#include "formats/crc32.h"
#include "formats/file_check.h"
#include "formats/jpeg_walk.h"
#include "formats/repair.h"
#include "tests/formats/corpus_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Byte by byte: GCC 12 warns falsely about a bulk insert into a vector built from a list.
void Append(Bytes& to, const Bytes& more) {
    std::copy(more.begin(), more.end(), std::back_inserter(to));
}

void Append(Bytes& to, const std::string& text) {
    std::copy(text.begin(), text.end(), std::back_inserter(to));
}

// Lowest byte first: Le(0x04034B50, 4) gives 50 4B 03 04, the "PK" mark of a local ZIP header. A
// smaller width drops the high bytes, so Le(65536, 2) is 00 00. Width must not pass 4, because
// shifting a 32-bit value by 32 is undefined.
Bytes Le(uint32_t v, int width) {
    Bytes b;
    for (int i = 0; i < width; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
}

// Highest byte first, the order PNG uses for chunk lengths and CRCs; ZIP fields go through Le
// instead.
Bytes Be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

int Verdict(const Bytes& data, const wchar_t* ext) {
    return FileCheck::Check(data.data(), static_cast<uint32_t>(data.size()), ext);
}

// ---- JPEG ----

std::vector<size_t> RestartMarkers(const Bytes& data) {
    std::vector<size_t> at;
    // Entropy-coded JPEG data writes a data byte FF as FF 00, so FF D0 to FF D7 in it is a restart
    // marker. Comparing i + 1 with the size, rather than i with size - 1, keeps an empty vector
    // from wrapping the bound.
    for (size_t i = 0; i + 1 < data.size(); ++i)
        if (data[i] == 0xFF && data[i + 1] >= 0xD0 && data[i + 1] <= 0xD7)
            at.push_back(i);
    return at;
}

// Overwrites the data of the intervals from after restart marker first to before marker last with
// bytes that hold no marker, except an end-of-image marker when stray is set.
Bytes OverwriteIntervals(Bytes data, size_t first, size_t last, bool stray) {
    const std::vector<size_t> markers = RestartMarkers(data);
    uint32_t seed = 16;
    // Starting past the two bytes of marker first and stopping before marker last keeps both of
    // them, while the markers in between are lost. The caller must pass first < last, with last a
    // valid index into markers.
    for (size_t i = markers[first] + 2; i < markers[last]; ++i) {
        seed = seed * 1103515245 + 12345;
        // A generated FF becomes 55, since FF followed by a chance D0 to D9 would read as a
        // marker. The fixed seed makes the damage the same on each run.
        data[i] = static_cast<uint8_t>(seed >> 16) == 0xFF ? 0x55 : static_cast<uint8_t>(seed >> 16);
    }
    if (stray) {
        // An end-of-image marker halfway through the damage tempts a repair to stop there and lose
        // the good intervals after it.
        const size_t middle = (markers[first] + markers[last]) / 2;
        data[middle] = 0xFF;
        data[middle + 1] = 0xD9;
    }
    return data;
}

TEST(JpegRepair, FillsLostIntervalsWithGreyBands) {
    bool ok = false;
    const Bytes photo = corpus::ReadFile("formats/pictures/cj_restart5b.jpg", &ok);
    ASSERT_TRUE(ok);
    const FileCheck::JpegScan original =
        FileCheck::ScanJpeg(photo.data(), static_cast<uint32_t>(photo.size()));
    ASSERT_TRUE(original.complete);
    // Restart markers are numbered modulo 8. Marker 30 carries 6 and marker 40 carries 0, so the
    // numbers alone show a gap of 2; the real gap of 10 needs another full round of eight, which
    // has to come from the number of bytes lost.
    struct Case {
        const char* what;
        size_t first, last; // overwritten from after marker first to before marker last
        bool stray;
    } cases[] = {
        {"one interval", 40, 41, false},
        {"two intervals, the marker between them lost", 40, 42, false},
        {"one interval with a stray end-of-image marker", 40, 41, true},
        {"ten intervals: the numbering alone gives two, the byte count adds eight", 30, 40, false},
        {"ten intervals with a stray end-of-image marker", 30, 40, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes data = OverwriteIntervals(photo, c.first, c.last, c.stray);
        // The damage must be visible to the check first, or a successful repair would prove
        // little.
        ASSERT_EQ(Verdict(data, L".jpg"), 0);
        std::wstring note;
        // The upper-case extension checks that the type is matched without regard to case.
        ASSERT_TRUE(FileCheck::Repair(L".JPG", data, note));
        // The note counts bands, not intervals: ten lost intervals in a row still make one band.
        EXPECT_EQ(note, L"망가진 띠 1곳을 회색으로 채우고 그 아래를 살림");
        const FileCheck::JpegScan after =
            FileCheck::ScanJpeg(data.data(), static_cast<uint32_t>(data.size()));
        EXPECT_TRUE(after.complete);
        EXPECT_EQ(after.restartCount, original.restartCount)
            << "the bands must fill exactly the lost intervals";
        // Everything from the interval after the band on is the original's, its own EOI included.
        const size_t kept = photo.size() - RestartMarkers(photo)[c.last];
        // Compared from the end, because the grey band need not take as many bytes as the data it
        // replaces, which shifts the offsets after it.
        EXPECT_TRUE(std::equal(photo.end() - static_cast<std::ptrdiff_t>(kept), photo.end(),
                               data.end() - static_cast<std::ptrdiff_t>(kept)));
    }
}

TEST(JpegRepair, CutsAtTheLastGoodOffsetWithoutRestartMarkers) {
    bool ok = false;
    const Bytes photo = corpus::ReadFile("formats/pictures/cj_420.jpg", &ok);
    ASSERT_TRUE(ok);
    Bytes cut(photo.begin(), photo.begin() + static_cast<std::ptrdiff_t>(photo.size() * 6 / 10));
    // Scanned before the repair, which changes cut in place; lastGood is the length the repair is
    // expected to keep.
    const FileCheck::JpegScan before = FileCheck::ScanJpeg(cut.data(), static_cast<uint32_t>(cut.size()));
    std::wstring note;
    ASSERT_TRUE(FileCheck::Repair(L".jpeg", cut, note));
    EXPECT_EQ(note, L"망가진 뒤쪽을 잘라 내고 앞쪽(그림 위쪽)만 살림");
    // The result is the good bytes plus the two bytes of a new end-of-image marker, FF D9.
    ASSERT_EQ(cut.size(), before.lastGood + 2u);
    EXPECT_EQ(cut[cut.size() - 2], 0xFF);
    EXPECT_EQ(cut.back(), 0xD9);
    EXPECT_TRUE(std::equal(cut.begin(), cut.end() - 2, photo.begin()));
}

TEST(JpegRepair, LeavesAloneWhatItCannotOrNeedNotRepair) {
    struct Case {
        const char* what;
        const char* file;
        size_t keep; // bytes kept of the file; 0 = all
    } cases[] = {
        {"an intact photo", "formats/pictures/cj_restart5b.jpg", 0},
        {"a progressive photo cut short", "formats/pictures/cj_progressive.jpg", 5000},
        {"less than 1024 good bytes", "formats/pictures/cj_420.jpg", 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool ok = false;
        Bytes data = corpus::ReadFile(c.file, &ok);
        ASSERT_TRUE(ok);
        // Cuts the file to its first keep bytes. The corpus file must be longer than that, since
        // resize would otherwise pad it with zeros.
        if (c.keep != 0)
            data.resize(c.keep);
        const Bytes before = data;
        // Filled beforehand so that a refusal which still writes or clears the note is noticed.
        std::wstring note = L"unchanged";
        EXPECT_FALSE(FileCheck::Repair(L".jpg", data, note));
        EXPECT_EQ(data, before);
        EXPECT_EQ(note, L"unchanged");
    }
}

// ---- PNG ----

Bytes Chunk(const std::string& type, const Bytes& body) {
    // Layout is length, type, body, CRC. The length counts the body alone, while the CRC covers
    // type and body but not the length, which is why those two are joined in typed first. A chunk
    // is therefore 12 bytes longer than its body.
    Bytes typed(type.begin(), type.end());
    Append(typed, body);
    Bytes c = Be32(static_cast<uint32_t>(body.size()));
    Append(c, typed);
    Append(c, Be32(FileCheck::Crc32(typed.data(), typed.size())));
    return c;
}

const Bytes kPngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
const Bytes kIend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

TEST(PngRepair, KeepsTheChunksBeforeTheDamageWhenImageDataSurvived) {
    const Bytes ihdr = Chunk("IHDR", Bytes(13, 1));
    const Bytes idat1 = Chunk("IDAT", Bytes(40, 0x11));
    const Bytes idat2 = Chunk("IDAT", Bytes(40, 0x22));
    Bytes good = kPngSignature;
    Append(good, ihdr);
    Append(good, idat1);
    Bytes whole = good;
    Append(whole, idat2);
    Append(whole, kIend);

    // good is 8 + 25 + 52 = 85 bytes, so the cut at 115 leaves the second IDAT with its 8 leading
    // bytes and 22 of its 40 body bytes. The repair must drop that partial chunk whole and close
    // the file with IEND.
    Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(good.size() + 30));
    std::wstring note;
    ASSERT_TRUE(FileCheck::Repair(L".png", cut, note));
    Bytes expected = good;
    Append(expected, kIend);
    EXPECT_EQ(cut, expected);
    EXPECT_EQ(note, L"망가진 뒤쪽을 잘라 내고 앞쪽(그림 위쪽)만 살림");
    EXPECT_EQ(Verdict(cut, L".png"), 1);

    struct Case {
        const char* what;
        Bytes data;
    } refused[] = {
        {"intact", whole},
        {"damage before the first image data",
         [&] {
             Bytes b = whole;
             // Offset 10 in the chunk is the third body byte, after 4 bytes of length and 4 of
             // type, so the stored CRC no longer matches. The 33 bytes of the next case are the
             // signature plus a whole IHDR, 8 + 25.
             b[kPngSignature.size() + 10] ^= 1; // inside IHDR
             return b;
         }()},
        {"shorter than 33 bytes", Bytes(whole.begin(), whole.begin() + 32)},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        Bytes data = c.data;
        EXPECT_FALSE(FileCheck::Repair(L".png", data, note));
        EXPECT_EQ(data, c.data);
    }
}

// ---- ZIP ----

struct Member {
    std::string name;
    std::string content;
    bool deflate = true;
    uint16_t flags = 0;
    bool descriptor = false; // local sizes and CRC 0, a signed descriptor after the data
    size_t padding = 0;      // bytes after the DEFLATE stream that the compressed size counts
};

// content as one stored DEFLATE block: a valid raw stream that Inflate decodes back to content.
Bytes StoredBlock(const std::string& content) {
    // 01 marks the final block, of type stored. The length and its complement follow, low byte
    // first: 300 bytes give 2C 01 D3 FE. The block is 5 bytes longer than content, which must stay
    // below 65,536 bytes to fit the 16-bit length.
    Bytes b = {0x01};
    Append(b, Le(static_cast<uint32_t>(content.size()), 2));
    Append(b, Le(~static_cast<uint32_t>(content.size()) & 0xFFFF, 2));
    Append(b, content);
    return b;
}

struct Archive {
    Bytes bytes;
    size_t directory = 0; // offset of the central directory
    // One entry per member, in order: where its data begin, just past the local header and name.
    // Tests use it to damage or cut a chosen member.
    std::vector<size_t> dataOffsets;
};

// Writes local headers and data into a.bytes while collecting the central directory on the side,
// then appends the directory and the 22-byte end record. Since the directory comes last, cutting
// at a.directory removes it and the end record but leaves the members whole.
Archive MakeZip(const std::vector<Member>& members) {
    Archive a;
    Bytes directory;
    for (const Member& m : members) {
        Bytes data = m.deflate ? StoredBlock(m.content) : Bytes(m.content.begin(), m.content.end());
        // Padding goes in before the sizes are taken, so the compressed size includes it, while
        // the CRC and the uncompressed size describe content alone.
        data.resize(data.size() + m.padding, 0);
        const uint32_t crc =
            FileCheck::Crc32(reinterpret_cast<const uint8_t*>(m.content.data()), m.content.size());
        const uint16_t flags = static_cast<uint16_t>(m.flags | (m.descriptor ? 8 : 0));
        // fields (flags, method, time, date) and sizes (CRC, compressed, uncompressed) have the
        // same layout in the local header and the directory entry, so both are built once and
        // appended twice.
        Bytes fields = Le(flags, 2);
        Append(fields, Le(m.deflate ? 8 : 0, 2));
        Append(fields, Le(0x6000, 2)); // time
        Append(fields, Le(0x5A21, 2)); // date
        Bytes sizes = Le(crc, 4);
        Append(sizes, Le(static_cast<uint32_t>(data.size()), 4));
        Append(sizes, Le(static_cast<uint32_t>(m.content.size()), 4));
        // Taken before the local header is appended, because the directory entry must point at the
        // header's first byte.
        const size_t offset = a.bytes.size();
        Append(a.bytes, Le(0x04034B50, 4));
        Append(a.bytes, Le(20, 2));
        Append(a.bytes, fields);
        // With a descriptor the local header holds zeros here, and the real values follow the
        // data. The directory entry below carries them in either case.
        Append(a.bytes, m.descriptor ? Bytes(12, 0) : sizes);
        Append(a.bytes, Le(static_cast<uint32_t>(m.name.size()), 2));
        Append(a.bytes, Le(0, 2));
        Append(a.bytes, m.name);
        a.dataOffsets.push_back(a.bytes.size());
        Append(a.bytes, data);
        if (m.descriptor) {
            Append(a.bytes, Le(0x08074B50, 4));
            Append(a.bytes, sizes);
        }
        Append(directory, Le(0x02014B50, 4));
        Append(directory, Le(20, 2));
        Append(directory, Le(20, 2));
        Append(directory, fields);
        Append(directory, sizes);
        Append(directory, Le(static_cast<uint32_t>(m.name.size()), 2));
        // Twelve zero bytes cover the extra and comment lengths, the disk number and the file
        // attributes, which brings the fixed part of the entry to 46 bytes.
        Append(directory, Bytes(12, 0));
        Append(directory, Le(static_cast<uint32_t>(offset), 4));
        Append(directory, m.name);
    }
    a.directory = a.bytes.size();
    Append(a.bytes, directory);
    Append(a.bytes, Le(0x06054B50, 4));
    Append(a.bytes, Le(0, 4));
    Append(a.bytes, Le(static_cast<uint32_t>(members.size()), 2));
    Append(a.bytes, Le(static_cast<uint32_t>(members.size()), 2));
    Append(a.bytes, Le(static_cast<uint32_t>(directory.size()), 4));
    Append(a.bytes, Le(static_cast<uint32_t>(a.directory), 4));
    Append(a.bytes, Le(0, 2));
    return a;
}

// The tests address these members by index: 2 is the one stored member, and 4 must stay last for
// the case that cuts the file inside its data.
std::vector<Member> FiveMembers() {
    return {{"[Content_Types].xml", std::string(300, 't')},
            {"word/document.xml", "<w:p>text of the document</w:p>"},
            {"word/styles.xml", std::string(200, 's'), false},
            {"docProps/core.xml", "<core/>"},
            {"media/image1.bin", std::string(500, 'i')}};
}

Bytes Cut(const Bytes& data, size_t size) {
    return Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size));
}

TEST(ZipRepair, RebuildsTheDirectoryFromIntactMembers) {
    const std::wstring rebuilt = L"목차(중앙 디렉터리)를 다시 만듦";
    const std::wstring fourOfFive = L"온전한 내용 4/5개만 다시 묶음 (나머지는 손상)";
    struct Case {
        const char* what;
        Bytes input;
        std::wstring note;
        size_t kept;
    };
    const Archive five = MakeZip(FiveMembers());
    std::vector<Member> withDescriptor = FiveMembers();
    withDescriptor[1].descriptor = true;
    const Archive described = MakeZip(withDescriptor);
    // A DEFLATE stream marks its own end, but stored data do not. With local sizes of 0 nothing in
    // the local header tells where member 2 stops, so it is dropped even though this input still
    // has its directory.
    std::vector<Member> storedDescriptor = FiveMembers();
    storedDescriptor[2].descriptor = true;
    std::vector<Member> encrypted = FiveMembers();
    // Bit 0 of the flags marks an encrypted member.
    encrypted[3].flags = 1;
    Bytes corrupt = Cut(five.bytes, five.directory);
    // Byte 20 of the data is byte 15 of the content, after the 5-byte block header. The stream
    // still decodes, so the CRC is what exposes the damage.
    corrupt[five.dataOffsets[4] + 20] ^= 0xFF;
    // The last member's stream ends 64 bytes before the data its header declares, and the file is
    // cut right after the stream: the stream decodes, but the declared data are not all there.
    std::vector<Member> padded = FiveMembers();
    padded[4].padding = 64;
    const Archive tail = MakeZip(padded);
    // The stored member's local size field says 8,212 bytes while its 200 bytes match their CRC.
    Bytes storedSize = Cut(five.bytes, five.directory);
    // Steps back from the data over the name and the 30-byte header. Offset 22 is the uncompressed
    // size, where 14 20 00 00 reads 0x2014 = 8,212; the compressed size at offset 18 stays 200.
    const size_t storedHeader = five.dataOffsets[2] - 30 - FiveMembers()[2].name.size();
    storedSize[storedHeader + 22] = 0x14;
    storedSize[storedHeader + 23] = 0x20;
    Case cases[] = {
        {"directory lost, all members whole", Cut(five.bytes, five.directory), rebuilt, 5},
        {"a deflated member with a data descriptor and local sizes of 0",
         Cut(described.bytes, described.directory), rebuilt, 5},
        {"a stored member with a data descriptor is dropped", MakeZip(storedDescriptor).bytes, fourOfFive, 4},
        {"a stored member's size field differs from its checked bytes", storedSize, rebuilt, 5},
        {"an encrypted member counts as found, never kept", MakeZip(encrypted).bytes, fourOfFive, 4},
        {"one corrupt member of five", corrupt, fourOfFive, 4},
        {"the last member's declared data reach past the end",
         Cut(tail.bytes, tail.dataOffsets[4] + StoredBlock(padded[4].content).size()), fourOfFive, 4},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring note;
        ASSERT_TRUE(FileCheck::Repair(L".docx", c.input, note));
        EXPECT_EQ(note, c.note);
        EXPECT_EQ(Verdict(c.input, L".zip"), 1);
        const Bytes& out = c.input;
        // The end record's counts, and no member left with a descriptor flag.
        ASSERT_GE(out.size(), 22u);
        // The total entry count sits at offset 10 of the 22-byte end record, hence 12 bytes from
        // the end. This holds because the archive is expected to end without a comment.
        EXPECT_EQ(out[out.size() - 12] | out[out.size() - 11] << 8, static_cast<int>(c.kept));
        for (size_t i = 0; i + 30 <= out.size(); ++i) {
            if (out[i] == 'P' && out[i + 1] == 'K' && out[i + 2] == 3 && out[i + 3] == 4) {
                EXPECT_EQ(out[i + 6] & 8, 0);
            }
        }
    }
}

TEST(ZipRepair, TheDescriptorMemberGetsItsRealSizes) {
    std::vector<Member> members = FiveMembers();
    members[1].descriptor = true;
    const Archive a = MakeZip(members);
    Bytes data = Cut(a.bytes, a.directory);
    std::wstring note;
    ASSERT_TRUE(FileCheck::RepairZip(data, note));
    // The second local header follows the first member's 30 + name + data bytes.
    const size_t second = 30 + members[0].name.size() + StoredBlock(members[0].content).size();
    // Bit 3 of the flags must be cleared along with the descriptor. The zeros at 14, 18 and 22
    // must become the CRC, 36 compressed bytes and 31 content bytes.
    const uint8_t* h = &data[second];
    EXPECT_EQ(h[6] & 8, 0);
    EXPECT_EQ(FileCheck::LoadLE32(h + 14),
              FileCheck::Crc32(reinterpret_cast<const uint8_t*>(members[1].content.data()),
                               members[1].content.size()));
    EXPECT_EQ(FileCheck::LoadLE32(h + 18), StoredBlock(members[1].content).size());
    EXPECT_EQ(FileCheck::LoadLE32(h + 22), members[1].content.size());
}

TEST(ZipRepair, RefusesWhatItCannotOrNeedNotRebuild) {
    std::vector<Member> many;
    // The end record counts members in 16 bits, where 65,536 would be written as 0. Empty stored
    // members keep this archive small, and their directory is cut off so that the count is what
    // stands in the way of a rebuild.
    for (int i = 0; i < 65536; ++i) {
        Member m;
        m.name = std::to_string(i);
        m.deflate = false;
        many.push_back(m);
    }
    const Archive huge = MakeZip(many);
    const Archive five = MakeZip(FiveMembers());
    struct Case {
        const char* what;
        Bytes input;
    } cases[] = {
        {"intact, every member kept", five.bytes},
        {"no member intact", Bytes(200, 'x')},
        {"65,536 members would wrap the end record's counts", Cut(huge.bytes, huge.directory)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes data = c.input;
        std::wstring note;
        EXPECT_FALSE(FileCheck::Repair(L".zip", data, note));
        EXPECT_EQ(data, c.input);
    }
}

// ---- PDF ----

TEST(PdfRepair, AppendsATableOfTheObjectHeaders) {
    std::string pdf = "%PDF-1.4\n";
    // Offsets are noted just before each object is added, as the table must point at the first
    // digit of its header. Object 1 lands at 9.
    const size_t one = pdf.size();
    pdf += "1 0 obj\n<< /Type /Catalog /Pages 3 0 R >>\nendobj\n";
    const size_t three = pdf.size();
    pdf += "3 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    const size_t four = pdf.size();
    pdf += "4 0 obj << /Length 13 >> stream\nxx 5 0 obj yy\nendstream endobj\n"; // 5 does not start a line
    pdf += "xref\nbroken\n";
    Bytes data(pdf.begin(), pdf.end());
    std::wstring note;
    ASSERT_TRUE(FileCheck::Repair(L".pdf", data, note));
    EXPECT_EQ(note, L"개체 위치표(xref)를 다시 만듦");
    const std::string out(data.begin(), data.end());
    // The repair appends and leaves the original bytes in place, so the noted offsets stay valid.
    ASSERT_EQ(out.compare(0, pdf.size(), pdf), 0);
    // An entry is exactly 20 bytes with its line end, as PDF readers find entries by multiplying.
    auto line = [](size_t offset) {
        char text[32];
        std::snprintf(text, sizeof text, "%010u 00000 n\r\n", static_cast<unsigned>(offset));
        return std::string(text);
    };
    // Number 2 was skipped, so it gets a free entry to keep the later ones at their index. Size 5
    // covers 0 to 4, which shows that the "5 0 obj" inside the stream was not taken for an object.
    // The + 1 steps over the newline in front of xref.
    const std::string table = "\nxref\n0 5\n0000000000 65535 f\r\n" + line(one) + "0000000000 65535 f\r\n" +
                              line(three) + line(four) + "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" +
                              std::to_string(pdf.size() + 1) + "\n%%EOF\n";
    EXPECT_EQ(out.substr(pdf.size()), table);
    EXPECT_EQ(Verdict(data, L".pdf"), 1);

    // Without a catalog there is no object for the trailer's /Root to name, so the repair must
    // refuse.
    std::string noCatalog = "%PDF-1.4\n1 0 obj\n<< /Type /Pages /Count 0 >>\nendobj\n" + std::string(40, ' ');
    Bytes refused(noCatalog.begin(), noCatalog.end());
    EXPECT_FALSE(FileCheck::Repair(L".pdf", refused, note));
}

TEST(Repair, TypesWithoutARepairAreRefused) {
    for (const wchar_t* ext : {L".gif", L".hwp", L".mp4", L".txt", L""}) {
        Bytes data(100, 1);
        std::wstring note;
        EXPECT_FALSE(FileCheck::Repair(ext, data, note)) << ext;
    }
}

} // namespace
