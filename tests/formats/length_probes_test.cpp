#include "formats/length_probes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "storage/byte_order.h"
#include "tests/formats/corpus_files.h"
#include "tests/formats/jpeg_edit.h"
#include "tests/formats/probe_image.h"
#include "tests/storage/fixture_paths.h"

namespace {

using probeimage::Bytes;
using probeimage::CraftedProbe;
using jpegedit::ScanDataStart;
using jpegedit::WithInsert;

constexpr uint64_t kMiB = 1048576;

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

void PutLE16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void PutLE32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A comment segment after the start marker that moves the first scan's data to offset
// 4096 + shift, so that the 4 KiB boundaries fall where a test needs them inside the data.
Bytes WithScanAt(const Bytes& jpeg, size_t shift) {
    size_t total = 4096 + shift - ScanDataStart(jpeg);
    Bytes comment(total, 'c');
    comment[0] = 0xFF;
    comment[1] = 0xFE;
    comment[2] = static_cast<uint8_t>((total - 2) >> 8);
    comment[3] = static_cast<uint8_t>(total - 2);
    return WithInsert(jpeg, 2, comment);
}

TEST_F(CraftedProbe, JpegScanCutByZeroBlocksIsBridgedAtTheBoundary) {
    const Bytes photo = corpus::ReadFile("formats/pictures/im_q98.jpg");
    ASSERT_GT(photo.size(), 120000u);
    // Scan data from 4396 on: the boundary 65536 + 4096 lies 65236 bytes into it, in the last 512
    // bytes of the walk's first 64 KiB, and 12288 lies near its start.
    const Bytes shifted = WithScanAt(photo, 300);
    ASSERT_EQ(ScanDataStart(shifted), 4396u);
    const Bytes zeros(12288, 0);
    for (uint64_t cut : {uint64_t{12288}, uint64_t{69632}, uint64_t{90112}}) {
        const Bytes file = WithInsert(shifted, cut, zeros);
        uint64_t gapOffset = 0, gapLength = 0;
        EXPECT_EQ(Ntfs::JpegLength(Over(file, file.size() + 4096), &gapOffset, &gapLength), file.size())
            << cut;
        EXPECT_EQ(gapOffset, cut);
        EXPECT_EQ(gapLength, 12288u);
        EXPECT_EQ(Ntfs::JpegLength(Over(file), nullptr, nullptr), 0u) << "no gap search, no length";
    }
    // A cut in the first 8 KiB of the file cannot be bridged.
    ASSERT_LT(ScanDataStart(photo), 4096u);
    const Bytes early = WithInsert(photo, 4096, zeros);
    uint64_t gapOffset = 0, gapLength = 0;
    EXPECT_EQ(Ntfs::JpegLength(Over(early), &gapOffset, &gapLength), 0u);
    EXPECT_EQ(Ntfs::JpegLength(Over(photo), &gapOffset, &gapLength), photo.size());
}

TEST_F(CraftedProbe, JpegMarkersAndFillBytes) {
    // SOI, a fill byte before DQT-less SOS, data with FF 00, a restart marker and FF FF D9.
    const uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 0x3F, 0};
    Bytes file(head, head + sizeof head);
    for (uint8_t b : {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD3, 0x56, 0xFF, 0xFF, 0xD9})
        file.push_back(b);
    EXPECT_EQ(Ntfs::JpegLength(Over(file, file.size() + 100), nullptr, nullptr), file.size());
    // FindJpegEnd passes FF FF over as a pair, so FF FF D9 is not an end for it.
    EXPECT_EQ(Ntfs::FindJpegEnd(Over(file), sizeof head), 0u);
    Bytes paired = file;
    paired.insert(paired.end() - 3, 0x77);
    paired.push_back(0xFF);
    paired.push_back(0xD9);
    EXPECT_EQ(Ntfs::FindJpegEnd(Over(paired), sizeof head), paired.size());

    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case rejected[] = {
        {"no marker after SOI", {0xFF, 0xD8, 0xFF, 0x00, 0x00, 0x00}},
        {"a segment length under 2", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0x00, 0x00}},
        {"a segment past the window", {0xFF, 0xD8, 0xFF, 0xE0, 0x40, 0x00, 0x00, 0x00}},
        {"foreign data in the scan with no gap search",
         {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0x11, 0xFF, 0x01, 0xFF, 0xD9}},
    };
    for (const Case& c : rejected)
        EXPECT_EQ(Ntfs::JpegLength(Over(c.bytes), nullptr, nullptr), 0u) << c.what;
}

TEST_F(CraftedProbe, PdfEndsAtTheLastMarkerOfItsChain) {
    struct Case {
        const char* what;
        Bytes file;
        uint64_t expected;
    };
    auto pdf = [](const std::string& tail) { return Text("%PDF-1.4\n1 0 obj\n<<>>\nendobj\n%%EOF" + tail); };
    Bytes twoNear = pdf("\n");
    twoNear.resize(twoNear.size() + 3 * kMiB, ' ');
    size_t secondNear = twoNear.size();
    const Bytes update = Text("%%EOF\r\n");
    twoNear.insert(twoNear.end(), update.begin(), update.end());
    Bytes twoFar = pdf("\n");
    size_t firstEnd = twoFar.size();
    twoFar.resize(twoFar.size() + 5 * kMiB, ' ');
    twoFar.insert(twoFar.end(), update.begin(), update.end());
    // Another PDF 1 MiB on, as the next file on a disk: its marker is not this one's update.
    Bytes nextPdf = pdf("\n");
    const size_t ownEnd = nextPdf.size();
    nextPdf.resize(kMiB, ' ');
    const Bytes second = pdf("\n");
    nextPdf.insert(nextPdf.end(), second.begin(), second.end());
    // The header quoted inside an update, off a sector start, stops nothing.
    Bytes quoted = twoNear;
    const Bytes quote = Text("(%PDF-1.4)");
    std::copy(quote.begin(), quote.end(), quoted.begin() + kMiB + 100);
    const Case cases[] = {
        {"CR LF", pdf("\r\n  "), 0},
        {"CR alone", pdf("\r  "), 0},
        {"LF CR", pdf("\n\r "), 0},
        {"no line end", pdf("  "), 0},
        {"the window's last byte", pdf(""), 0},
        {"no marker", Text("%PDF-1.4\n%%EO"), 0},
        {"two markers 3 MiB apart", twoNear, secondNear + 7},
        {"two markers 5 MiB apart", twoFar, firstEnd},
        {"another PDF at a sector start before the next marker", nextPdf, ownEnd},
        {"the header quoted off a sector start", quoted, secondNear + 7},
    };
    const uint64_t markerEnd = pdf("").size();
    const uint64_t expected[] = {markerEnd + 2, markerEnd + 1, markerEnd + 1, markerEnd, markerEnd, 0};
    for (size_t i = 0; i < std::size(cases); ++i) {
        uint64_t want = i < std::size(expected) ? expected[i] : cases[i].expected;
        EXPECT_EQ(Ntfs::PdfLength(Over(cases[i].file)), want) << cases[i].what;
    }
}

TEST_F(CraftedProbe, RtfEndsWithItsOutermostGroup) {
    struct Case {
        const char* what;
        std::string text;
        uint64_t expected;
    };
    const Case cases[] = {
        {"nested groups", "{\\rtf1{\\fonttbl{\\f0 A;}}Hello}trailing", 30},
        {"escaped braces in the text", "{\\rtf1 a \\{ b \\} c \\\\}x", 22},
        {"an unclosed group", "{\\rtf1{\\b bold}", 0},
        {"a NUL byte", std::string("{\\rtf1 a\0b}", 11), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ntfs::RtfLength(Over(Text(c.text))), c.expected) << c.what;
}

// A PE32 file: the DOS header pointing at 64, one section, the optional header of 224 bytes and the
// section table at 312.
Bytes PeFile(size_t size, uint32_t rawPointer, uint32_t rawSize) {
    Bytes b(size, 0);
    b[0] = 'M';
    b[1] = 'Z';
    PutLE32(b, 60, 64);
    std::memcpy(&b[64], "PE\0\0", 4);
    PutLE16(b, 64 + 4, 0x14C);
    PutLE16(b, 64 + 6, 1);
    PutLE16(b, 64 + 20, 224);
    PutLE16(b, 64 + 22, 0x0102);
    PutLE16(b, 64 + 24, 0x10B);
    PutLE32(b, 312 + 16, rawSize);
    PutLE32(b, 312 + 20, rawPointer);
    return b;
}

TEST_F(CraftedProbe, PeTakesInSectionsCertificatesAndSymbols) {
    std::wstring extension;
    EXPECT_EQ(Ntfs::PeLength(Over(PeFile(600, 400, 0)), extension), 0u) << "all ends below 512";
    EXPECT_EQ(Ntfs::PeLength(Over(PeFile(10000, 512, 7680)), extension), 8192u);
    EXPECT_EQ(extension, L".exe");

    Bytes dll = PeFile(10000, 512, 7680);
    PutLE16(dll, 64 + 22, 0x2102);
    EXPECT_EQ(Ntfs::PeLength(Over(dll), extension), 8192u);
    EXPECT_EQ(extension, L".dll");

    // A certificate table at 8192: taken in when it ends inside the window.
    Bytes signed_ = PeFile(10000, 512, 7680);
    PutLE32(signed_, 64 + 152, 8192);
    PutLE32(signed_, 64 + 156, 1000);
    EXPECT_EQ(Ntfs::PeLength(Over(signed_), extension), 9192u);
    EXPECT_EQ(Ntfs::PeLength(Over(signed_, 9000), extension), 8192u) << "a table past the window";
    PutLE32(signed_, 64 + 152, 0xFFFFF000);
    PutLE32(signed_, 64 + 156, 0x2000);
    EXPECT_EQ(Ntfs::PeLength(Over(signed_), extension), 8192u) << "offset + size past 2^32";

    // COFF symbols (10 of 18 bytes) and a string table of 40 bytes after the section.
    Bytes symbols = PeFile(10000, 512, 7680);
    PutLE32(symbols, 64 + 12, 8192);
    PutLE32(symbols, 64 + 16, 10);
    PutLE32(symbols, 8192 + 180, 40);
    EXPECT_EQ(Ntfs::PeLength(Over(symbols), extension), 8412u);
    PutLE32(symbols, 8192 + 180, 0xFFFFFFF0);
    EXPECT_EQ(Ntfs::PeLength(Over(symbols), extension), 8372u) << "a string table past the window";
    PutLE32(symbols, 64 + 12, 0xFFFFFFFF);
    PutLE32(symbols, 64 + 16, 0xFFFFFFFF);
    EXPECT_EQ(Ntfs::PeLength(Over(symbols), extension), 8192u) << "symbols past the window";

    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        int width;
    };
    const Case rejected[] = {
        {"e_lfanew under 64", 60, 32, 4},   {"e_lfanew past 4096", 60, 4100, 4},
        {"an NE signature", 64, 0x454E, 4}, {"no sections", 64 + 6, 0, 2},
        {"97 sections", 64 + 6, 97, 2},     {"an unknown optional magic", 64 + 24, 0x107, 2},
    };
    for (const Case& c : rejected) {
        Bytes file = PeFile(10000, 512, 7680);
        if (c.width == 2)
            PutLE16(file, c.at, static_cast<uint16_t>(c.value));
        else
            PutLE32(file, c.at, c.value);
        EXPECT_EQ(Ntfs::PeLength(Over(file), extension), 0u) << c.what;
    }
}

TEST(LooksLikeFileStartTest, ZeroBlocksAndOtherFilesHeads) {
    struct Case {
        const char* head;
        size_t length;
        bool expected;
    };
    const Case cases[] = {
        {"\xFF\xD8\xFF", 3, true}, {"PK\x03\x04", 4, true},
        {"%PDF", 4, true},         {"\xD0\xCF\x11\xE0", 4, true},
        {"\x89PNG", 4, true},      {"GIF8", 4, true},
        {"RIFF", 4, true},         {"FILE", 4, true},
        {"INDX", 4, true},         {"\xFF\xD8\x00", 3, false},
        {"PK\x05\x06", 4, false},
    };
    for (const Case& c : cases) {
        Bytes block(512, 0x5A);
        std::memcpy(block.data(), c.head, c.length);
        EXPECT_EQ(Ntfs::LooksLikeFileStart(block.data()), c.expected) << c.head;
    }
    Bytes block(512, 0);
    EXPECT_TRUE(Ntfs::LooksLikeFileStart(block.data()));
    block[511] = 1;
    EXPECT_FALSE(Ntfs::LooksLikeFileStart(block.data()));
    std::memcpy(&block[4], "ftyp", 4);
    EXPECT_TRUE(Ntfs::LooksLikeFileStart(block.data()));
    block.assign(512, 0x5A);
    block[0] = 'M';
    block[1] = 'Z';
    PutLE32(block, 60, 4095);
    EXPECT_TRUE(Ntfs::LooksLikeFileStart(block.data()));
    PutLE32(block, 60, 4096);
    EXPECT_FALSE(Ntfs::LooksLikeFileStart(block.data()));
}

TEST(SkipGifSubBlocksTest, FollowsTheChainToItsTerminator) {
    probeimage::Image image(std::random_device{}());
    image.AppendRandom(kMiB);
    ASSERT_TRUE(image.Open(L"gif_blocks"));
    const Bytes chain = {3, 1, 2, 3, 1, 9, 0, 0xAA};
    Ntfs::StopToken stop;
    Ntfs::Probe probe(*image.volume, stop);
    probe.SetMemoryBlock(chain.data(), 0, chain.size());
    probe.SetWindow(0, chain.size());
    uint64_t offset = 0;
    EXPECT_TRUE(Ntfs::SkipGifSubBlocks(probe, offset));
    EXPECT_EQ(offset, 7u);
    probe.SetWindow(0, 6);
    offset = 0;
    EXPECT_FALSE(Ntfs::SkipGifSubBlocks(probe, offset)) << "the terminator lies past the window";
}

// Real files from the corpus and the test program itself, at random 4 KiB-aligned places in a
// random image, each followed by a zero or a random block: every one is measured to its size.
TEST(LengthProbeCorpusTest, MeasuresToolMadeFilesInARandomImage) {
    probeimage::Image image(std::random_device{}());
    const Bytes zeroBlock(4096, 0);
    int n = 0;
    auto place = [&](const std::string& name, const Bytes& file) {
        ASSERT_FALSE(file.empty()) << name;
        image.Place(name, file, n++ % 2 ? &zeroBlock : nullptr);
        // A PDF's end search follows "%%EOF" markers up to 4 MiB apart, which would run on into
        // the next PDF (or this program's own text) placed closer.
        if (name.find(".pdf") != std::string::npos)
            image.AppendRandom(4 * kMiB + 4096);
    };
    for (const auto& row : corpus::ReadManifest("formats/pictures/pictures.manifest")) {
        if (row.size() >= 3 && row[2] == "-" && row[0].size() > 4 &&
            row[0].substr(row[0].size() - 4) == ".jpg")
            place(row[0], corpus::ReadFile("formats/pictures/" + row[0]));
    }
    place("written.rtf",
          Text("{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 A \\{brace\\} and \\\\ text.\\par}"));
    wchar_t self[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::string selfName = "formats_tests.exe";
    HANDLE file = CreateFileW(std::wstring(self, length).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    Bytes exe(GetFileSize(file, nullptr));
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(file, exe.data(), static_cast<DWORD>(exe.size()), &got, nullptr));
    CloseHandle(file);
    place(selfName, exe);
    for (const char* name :
         {"pdf_classic.pdf", "pdf_linearized.pdf", "pdf_xrefstream.pdf", "pdf_linearized_xrefstream.pdf"}) {
        place(name, corpus::ReadFile(std::string("formats/zip_pdf/") + name));
    }
    // The classic PDF with an incremental update appended: one more object, a table and a trailer.
    Bytes updated = corpus::ReadFile("formats/zip_pdf/pdf_classic.pdf");
    const Bytes update = Text("99 0 obj\n(update)\nendobj\nxref\n99 1\n0000000000 00000 n \ntrailer\n"
                              "<< /Size 100 /Prev 0 >>\nstartxref\n0\n%%EOF\n");
    updated.insert(updated.end(), update.begin(), update.end());
    place("updated.pdf", updated);
    image.AppendRandom(65536);
    ASSERT_TRUE(image.Open(L"length_probes_corpus"));

    Ntfs::StopToken stop;
    Ntfs::Probe probe(*image.volume, stop);
    for (const probeimage::Placed& p : image.placed) {
        probe.SetWindow(p.offset, ~0ull);
        const std::string& name = p.name;
        uint64_t measured = 0;
        std::wstring extension;
        if (name.find(".jpg") != std::string::npos) {
            uint64_t gapOffset = 0, gapLength = 0;
            measured = Ntfs::JpegLength(probe, &gapOffset, &gapLength);
            EXPECT_EQ(gapLength, 0u) << name;
        } else if (name.find(".pdf") != std::string::npos) {
            measured = Ntfs::PdfLength(probe);
        } else if (name.find(".rtf") != std::string::npos) {
            measured = Ntfs::RtfLength(probe);
        } else {
            measured = Ntfs::PeLength(probe, extension);
            EXPECT_EQ(extension, L".exe");
        }
        EXPECT_EQ(measured, p.size) << name << " at " << p.offset << ", image seed " << image.seed;
    }
}

} // namespace

namespace {

// probe.img on the failing-read file system: a JPEG whose scan data holds an unreadable 4 KiB
// block, the same JPEG later in that MiB but outside the failed 64 KiB block, and a zip archive
// whose central directory starts in an unreadable block.
TEST(LengthProbeFaultyTest, AnUnreadableBlockVoidsOnlyItsOwnCandidateAndIsReadOnce) {
    const auto places = corpus::ReadManifest("probe.files/places.txt");
    ASSERT_EQ(places.size(), 3u);
    Ntfs::Volume volume;
    std::wstring error;
    ASSERT_TRUE(volume.OpenDisk(testfixtures::FixturePath("faulty/probe.img"), error));
    Ntfs::StopToken stop;
    Ntfs::Probe probe(volume, stop);
    auto measure = [&](size_t i) {
        probe.SetWindow(std::stoull(places[i][1]), ~0ull);
        uint64_t gapOffset = 0, gapLength = 0;
        std::wstring extension;
        return i < 2 ? Ntfs::JpegLength(probe, &gapOffset, &gapLength)
                     : Ntfs::ZipLength(probe, extension, &gapOffset, &gapLength);
    };
    EXPECT_EQ(measure(0), 0u) << places[0][0];
    EXPECT_EQ(measure(1), std::stoull(places[1][2])) << places[1][0];
    EXPECT_EQ(measure(2), 0u) << places[2][0];
    // Each bad block failed at 1 MiB, 64 KiB and 4 KiB once; measuring again reads none of them.
    const uint64_t failed = volume.failedReads.load();
    EXPECT_EQ(failed, 6u);
    EXPECT_EQ(measure(0), 0u);
    EXPECT_EQ(measure(1), std::stoull(places[1][2]));
    EXPECT_EQ(measure(2), 0u);
    EXPECT_EQ(volume.failedReads.load(), failed);
}

} // namespace
