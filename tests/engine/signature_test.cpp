#include "engine/signature.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/formats/probe_image.h"

namespace {

using probeimage::Bytes;
using probeimage::CraftedProbe;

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

} // namespace
