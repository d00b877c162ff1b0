#include "engine/signature.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "formats/length_probes.h"
#include "tests/formats/corpus_files.h"
#include "tests/formats/jpeg_edit.h"
#include "tests/formats/probe_image.h"
#include "tests/storage/fixture_paths.h"

namespace {

using probeimage::Bytes;
using probeimage::CraftedProbe;
using jpegedit::WithInsert;

Bytes Head(const std::string& text, size_t size = 512) {
    Bytes b(text.begin(), text.end());
    b.resize(std::max(size, b.size()), 0);
    return b;
}

void PutLE32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutBE32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

class SignatureTest : public CraftedProbe {
protected:
    Ntfs::SignatureHit Match(const Bytes& file, uint64_t window = 0) {
        Ntfs::Probe& p = Over(file, window);
        return Ntfs::MatchSignature(file.data(), p);
    }
};

TEST_F(SignatureTest, HeaderWalksOfTheFormatsMeasuredHere) {
    struct Case {
        const char* what;
        Bytes file;
        uint64_t length;
        const wchar_t* extension;
        bool confirmed;
    };
    Bytes png = Head("\x89PNG\r\n\x1A\n", 8);
    for (const char* chunk : {"IHDR", "IDAT", "IEND"}) {
        Bytes c(12, 0);
        std::memcpy(&c[4], chunk, 4);
        png.insert(png.end(), c.begin(), c.end());
    }
    Bytes pngDigit = png;
    pngDigit[8 + 4 + 3] = '1';
    Bytes gif = Head("GIF89a", 13);
    gif[10] = 0x80; // a global table of 2 colours
    gif.resize(13 + 6, 0);
    gif.push_back(0x3B);
    Bytes gifBad = gif;
    gifBad.back() = 0x99;
    Bytes avi = Head("RIFF", 12);
    PutLE32(avi, 4, 100);
    std::memcpy(&avi[8], "AVI ", 4);
    avi.resize(108, 0x20);
    Bytes riffOther = avi;
    std::memcpy(&riffOther[8], "ABCD", 4);
    Bytes wavSmall = avi;
    std::memcpy(&wavSmall[8], "WAVE", 4);
    PutLE32(wavSmall, 4, 56);
    // A WAV whose data chunk starts early: its last chunk begins before half of the length.
    Bytes wav = Head("RIFF", 12);
    PutLE32(wav, 4, 4000 + 36);
    std::memcpy(&wav[8], "WAVE", 4);
    Bytes fmt = Head("fmt ", 24);
    PutLE32(fmt, 4, 16);
    Bytes data = Head("data", 8);
    PutLE32(data, 4, 4000);
    wav.insert(wav.end(), fmt.begin(), fmt.end());
    wav.insert(wav.end(), data.begin(), data.end());
    wav.resize(4044, 0x10);
    Bytes sqlite = Head(std::string("SQLite format 3\0", 16), 100);
    sqlite[16] = 0;
    sqlite[17] = 1;
    PutBE32(sqlite, 28, 3);
    sqlite.resize(196608, 0);
    Bytes sqliteOdd = sqlite;
    sqliteOdd[16] = 0x03;
    sqliteOdd[17] = 0xE8;
    Bytes midi = Head("MThd", 14);
    PutBE32(midi, 4, 6);
    Bytes flv = Head("FLV\x01", 13);
    PutBE32(flv, 5, 9);
    auto tag = [](Bytes& f) {
        Bytes t(11 + 5 + 4, 0);
        t[0] = 9;
        t[3] = 5;
        PutBE32(t, 16, 16);
        f.insert(f.end(), t.begin(), t.end());
    };
    Bytes flv1 = flv;
    tag(flv1);
    Bytes flv2 = flv1;
    tag(flv2);
    Bytes rarOther = Head("Rar!\x1A\x07\x02");
    const Case cases[] = {
        {"PNG to its IEND chunk", png, png.size(), L".png", true},
        {"a PNG chunk type with a digit", pngDigit, 0, L"", false},
        {"a GIF trailer after the header", gif, 20, L".gif", true},
        {"a GIF block byte of no kind", gifBad, 0, L"", false},
        {"RIFF AVI of size 100 (no chunk structure)", avi, 108, L".avi", false},
        {"RIFF of another form", riffOther, 0, L"", false},
        {"WAVE of size 56", wavSmall, 0, L"", false},
        {"WAV with an early data chunk", wav, 4044, L".wav", false},
        {"SQLite page size 1, 3 pages", sqlite, 196608, L".sqlite", false},
        {"SQLite page size 1000", sqliteOdd, 0, L"", false},
        {"MIDI with no track", midi, 0, L"", false},
        {"FLV with one tag", flv1, 0, L"", false},
        {"FLV with two tags", flv2, flv2.size(), L".flv", true},
        {"Rar! 1A 07 02 is no RAR", rarOther, 0, L"", false},
    };
    for (const Case& c : cases) {
        const Ntfs::SignatureHit hit = Match(c.file);
        EXPECT_EQ(hit.length, c.length) << c.what;
        if (c.length) {
            EXPECT_EQ(hit.extension, c.extension) << c.what;
            EXPECT_EQ(hit.lengthConfirmed, c.confirmed) << c.what;
        }
    }
}

TEST_F(SignatureTest, HitsBeyondTheWindowAreVoid) {
    Bytes bmp = Head("BM", 64);
    PutLE32(bmp, 2, 5000);
    PutLE32(bmp, 10, 54);
    PutLE32(bmp, 14, 40);
    bmp.resize(5000, 0);
    EXPECT_EQ(Match(bmp).length, 5000u);
    EXPECT_FALSE(Match(bmp).lengthConfirmed) << "BMP lengths come from one field";
    EXPECT_EQ(Match(bmp, 4999).length, 0u) << "the header says more than the window holds";
    EXPECT_EQ(Ntfs::MaxCarveLength(bmp.data()), 1073741824u);
    EXPECT_EQ(Ntfs::MaxCarveLength(Head("OggS").data()), 4294967296u);
    EXPECT_EQ(Ntfs::MaxCarveLength(Head("xxxxftyp").data()), 17179869184u);
}

// Text as another file's clusters hold it: no FF byte, so a byte-wise marker walk passes through.
Bytes ForeignText(size_t size) {
    const std::string line = "foreign text of another file, no marker in it\r\n";
    Bytes text;
    while (text.size() < size)
        text.insert(text.end(), line.begin(), line.end());
    text.resize(size);
    return text;
}

// The file the hit describes: window bytes [0, gapOffset) and [gapOffset + gapLength,
// gapLength + length).
Bytes HitBytes(const Bytes& window, const Ntfs::SignatureHit& hit) {
    if (hit.gapLength == 0)
        return Bytes(window.begin(), window.begin() + std::min<size_t>(hit.length, window.size()));
    Bytes out(window.begin(), window.begin() + hit.gapOffset);
    out.insert(out.end(), window.begin() + hit.gapOffset + hit.gapLength,
               window.begin() + std::min<size_t>(hit.gapLength + hit.length, window.size()));
    return out;
}

TEST_F(SignatureTest, JpegDataIsDecodedAndBridgedOverForeignBlocks) {
    const Bytes photo = corpus::ReadFile("formats/pictures/im_q98.jpg");
    const Bytes progressive = corpus::ReadFile("formats/pictures/im_progressive.jpg");
    // Another photo's entropy-coded data, as its clusters lie between a fragmented photo's.
    const Bytes other = corpus::ReadFile("formats/pictures/im_444.jpg");
    ASSERT_GT(other.size(), 40000u);
    const Bytes otherData(other.begin() + 20000, other.begin() + 20000 + 12288);
    ASSERT_GT(photo.size(), 150000u);
    ASSERT_LT(jpegedit::ScanDataStart(photo), 4096u);
    ASSERT_GT(progressive.size(), 40000u);
    // Cut at 100,000 bytes by a marker that cannot stand there, then text with an end marker 1,000
    // bytes into the block after next: the probe's marker walk takes that block as the photo's
    // continuation.
    Bytes endInText(photo.begin(), photo.begin() + 100000);
    endInText.push_back(0xFF);
    endInText.push_back(0x01);
    const Bytes before = ForeignText(102400 + 1000 - endInText.size());
    endInText.insert(endInText.end(), before.begin(), before.end());
    endInText.push_back(0xFF);
    endInText.push_back(0xD9);
    const Bytes after = ForeignText(8000);
    endInText.insert(endInText.end(), after.begin(), after.end());
    uint64_t probedGap = 0, probedGapLength = 0;
    ASSERT_EQ(Ntfs::JpegLength(Over(endInText), &probedGap, &probedGapLength), 103402u);
    ASSERT_EQ(probedGapLength, 4096u);
    struct Case {
        const char* what;
        Bytes file;
        uint64_t length; // 0: no file
        uint64_t gapOffset;
        uint64_t gapLength;
        bool wholePhoto; // the hit's bytes are the photo's own, byte for byte
    };
    const Case cases[] = {
        {"the intact photo", photo, photo.size(), 0, 0, true},
        {"8 KiB of text at 16 KiB", WithInsert(photo, 16384, ForeignText(8192)), photo.size(), 16384, 8192, true},
        {"8 KiB of text at 88 KiB", WithInsert(photo, 90112, ForeignText(8192)), photo.size(), 90112, 8192, true},
        {"12 KiB of another photo's data at 40 KiB", WithInsert(photo, 40960, otherData), photo.size(), 40960, 12288,
         true},
        {"12 KiB of zeros at 16 KiB", WithInsert(photo, 16384, Bytes(12288, 0)), photo.size(), 16384, 12288, true},
        // No whole-block gap fits: the foreign text is never saved as part of the photo.
        {"6,000 bytes of text at 16 KiB", WithInsert(photo, 16384, ForeignText(6000)), 0, 0, 0, false},
        {"6,000 bytes of text at 88 KiB, cut before it", WithInsert(photo, 90112, ForeignText(6000)), 90112, 0,
         0, false},
        {"cut at 100,000 bytes, random data after it", Bytes(photo.begin(), photo.begin() + 100000), 98304, 0, 0,
         false},
        {"cut at 100,000 bytes, an end marker in text after it", endInText, 98304, 0, 0, false},
        {"cut at 60,000 bytes, too short to keep", Bytes(photo.begin(), photo.begin() + 60000), 0, 0, 0, false},
        // The walk cannot follow a progressive JPEG: the probe's end stands, text and all.
        {"progressive, 8 KiB of text at 16 KiB", WithInsert(progressive, 16384, ForeignText(8192)),
         progressive.size() + 8192, 0, 0, false},
    };
    for (const Case& c : cases) {
        // Random image bytes follow each file in its window.
        const Ntfs::SignatureHit hit = Match(c.file, c.file.size() + 3 * 1048576);
        EXPECT_EQ(hit.length, c.length) << c.what;
        EXPECT_EQ(hit.gapOffset, c.gapOffset) << c.what;
        EXPECT_EQ(hit.gapLength, c.gapLength) << c.what;
        if (c.wholePhoto) {
            EXPECT_TRUE(HitBytes(c.file, hit) == photo) << c.what;
        }
        if (c.length) {
            EXPECT_EQ(hit.extension, L".jpg") << c.what;
        }
    }
}

// y[0, at) + x + zeros to the next 4 KiB + y[at, end): y written around x by a first-fit driver.
Bytes Around(const Bytes& y, size_t at, const Bytes& x) {
    Bytes out(y.begin(), y.begin() + at);
    out.insert(out.end(), x.begin(), x.end());
    out.resize((out.size() + 4095) / 4096 * 4096, 0);
    out.insert(out.end(), y.begin() + at, y.end());
    return out;
}

Bytes Then(Bytes first, const Bytes& second) {
    first.resize((first.size() + 4095) / 4096 * 4096, 0);
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

TEST_F(SignatureTest, FilesWrittenAroundAnotherFileAreJoined) {
    const Bytes photo = corpus::ReadFile("formats/pictures/im_q98.jpg");
    const Bytes other = corpus::ReadFile("formats/pictures/im_444.jpg");
    const Bytes png = corpus::ReadFile("formats/pictures/im_rgb.png");
    const Bytes gif = corpus::ReadFile("formats/pictures/im_animated.gif");
    const Bytes still = corpus::ReadFile("formats/pictures/im_still.gif");
    const Bytes pdf = corpus::ReadFile("formats/zip_pdf/pdf_classic.pdf");
    const Bytes linearized = corpus::ReadFile("formats/zip_pdf/pdf_linearized.pdf");
    const Bytes zip = corpus::ReadFile("formats/zip_pdf/zip_plain.zip");
    struct Case {
        const char* what;
        Bytes window;
        size_t at;        // where the measured file starts in the window
        const Bytes* own; // the bytes the hit must give back
        uint64_t gapOffset;
    };
    const Case cases[] = {
        {"a photo around a PNG", Around(photo, 40960, png), 0, &photo, 40960},
        {"a PNG around a photo", Around(png, 49152, other), 0, &png, 49152},
        {"a GIF around a GIF", Around(gif, 8192, still), 0, &gif, 8192},
        {"a PDF around a PDF", Around(pdf, 8192, linearized), 0, &pdf, 8192},
        // The end search of the PDF inside takes the end marker of the rest after it: the file
        // is cut back to the end that checks whole.
        {"the PDF inside", Around(pdf, 8192, linearized), 8192, &linearized, 0},
        {"an archive around a PDF", Around(zip, 32768, pdf), 0, &zip, 32768},
        {"a photo with a PNG after it", Then(photo, png), 0, &photo, 0},
        {"a PDF with a PDF after it", Then(pdf, linearized), 0, &pdf, 0},
    };
    for (const Case& c : cases) {
        const Bytes window(c.window.begin() + c.at, c.window.end());
        const Ntfs::SignatureHit hit = Match(window, window.size() + 1048576);
        EXPECT_EQ(hit.length, c.own->size()) << c.what;
        EXPECT_EQ(hit.gapOffset, c.gapOffset) << c.what;
        EXPECT_TRUE(HitBytes(window, hit) == *c.own) << c.what;
        // A joined file is proved by its check; a PDF alone keeps the end its search found.
        if (c.gapOffset != 0) {
            EXPECT_TRUE(hit.lengthConfirmed && hit.checkedWhole) << c.what;
        }
    }
}

} // namespace

namespace {

// probe.img on the failing-read file system: a JPEG whose scan data holds an unreadable 4 KiB
// block, the same JPEG later in that MiB outside the failed 64 KiB block, and an archive whose
// central directory starts in an unreadable block. The recogniser's decoding of the JPEGs reads
// no failed block again.
TEST(SignatureFaultyTest, AnUnreadableBlockVoidsOnlyItsOwnCandidate) {
    const auto places = corpus::ReadManifest("probe.files/places.txt");
    ASSERT_EQ(places.size(), 3u);
    Ntfs::Volume volume;
    std::wstring error;
    ASSERT_TRUE(volume.OpenDisk(testfixtures::FixturePath("faulty/probe.img"), error));
    Ntfs::StopToken stop;
    Ntfs::Probe probe(volume, stop);
    auto match = [&](size_t i) {
        uint8_t head[192] = {};
        const uint64_t start = std::stoull(places[i][1]);
        probe.SetWindow(start, sizeof head);
        EXPECT_TRUE(probe.Read(0, head, sizeof head));
        probe.SetWindow(start, Ntfs::MaxCarveLength(head));
        return Ntfs::MatchSignature(head, probe).length;
    };
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(match(0), 0u) << places[0][0];
        EXPECT_EQ(match(1), std::stoull(places[1][2])) << places[1][0];
        EXPECT_EQ(match(2), 0u) << places[2][0];
        // Each bad block failed at 1 MiB, 64 KiB and 4 KiB once.
        EXPECT_EQ(volume.failedReads.load(), 6u);
    }
}

} // namespace
