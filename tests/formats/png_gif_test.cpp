#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "formats/crc32.h"
#include "formats/png_gif.h"
#include "tests/formats/corpus_files.h"

namespace {

using Bytes = std::vector<uint8_t>;
using FileCheck::Verdict;

Bytes Be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

// Byte by byte: GCC 12 warns falsely about a bulk insert into a vector built from a list.
void Append(Bytes& to, const Bytes& more) {
    std::copy(more.begin(), more.end(), std::back_inserter(to));
}

Bytes Chunk(const std::string& type, const Bytes& body) {
    Bytes typed(type.begin(), type.end());
    Append(typed, body);
    Bytes c = Be32(static_cast<uint32_t>(body.size()));
    Append(c, typed);
    Append(c, Be32(FileCheck::Crc32(typed.data(), typed.size())));
    return c;
}

const Bytes kSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// A 1x1 grey PNG: IHDR, one IDAT (a zlib stream of the filter byte and the pixel), IEND.
Bytes SmallPng() {
    Bytes b = kSignature;
    Append(b, Chunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0}));
    Append(b, Chunk("IDAT", {0x78, 0x9C, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01}));
    Append(b, Chunk("IEND", {}));
    return b;
}

Verdict Png(const Bytes& b) {
    return FileCheck::CheckPng(b.data(), static_cast<uint32_t>(b.size()));
}

TEST(PngCheck, ChunkChainRules) {
    const Bytes good = SmallPng();
    const size_t iend = good.size() - 12;
    struct Case {
        const char* what;
        Bytes bytes;
        Verdict verdict;
    };
    Bytes garbageAfter = good;
    Append(garbageAfter, {0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    Bytes badIendCrc = good;
    badIendCrc[badIendCrc.size() - 1] ^= 1;
    Bytes badIdatCrc = good;
    badIdatCrc[iend - 1] ^= 0x80;
    Bytes flippedData = good;
    flippedData[iend - 6] ^= 0x01;
    Bytes hugeLength = kSignature;
    Append(hugeLength, Be32(0xFFFFFFF8)); // would wrap a sum of offsets
    Append(hugeLength, {'I', 'D', 'A', 'T', 0, 0, 0, 0, 0, 0, 0, 0});
    Bytes iendOnly = kSignature;
    Append(iendOnly, Chunk("IEND", {}));
    Bytes tailTooShort(good.begin(), good.begin() + iend);
    Append(tailTooShort, {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60}); // one CRC byte short
    Bytes badSignature = good;
    badSignature[1] = 'p';
    const Case cases[] = {
        {"intact", good, Verdict::Intact},
        {"garbage after IEND is not looked at", garbageAfter, Verdict::Intact},
        {"IEND right after the signature: order and IHDR are not examined", iendOnly, Verdict::Intact},
        {"no IEND", Bytes(good.begin(), good.begin() + iend), Verdict::Damaged},
        {"IEND with a wrong CRC", badIendCrc, Verdict::Damaged},
        {"IDAT with a wrong CRC", badIdatCrc, Verdict::Damaged},
        {"a flipped data byte", flippedData, Verdict::Damaged},
        {"a length that runs past the end", hugeLength, Verdict::Damaged},
        {"the last chunk one byte short", tailTooShort, Verdict::Damaged},
        {"wrong signature", badSignature, Verdict::Damaged},
        {"empty", {}, Verdict::Damaged},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Png(c.bytes), c.verdict) << c.what;
    // A correct signature with fewer bytes than a whole chunk needs.
    for (size_t size = 0; size < 20; ++size)
        EXPECT_EQ(Png(Bytes(iendOnly.begin(), iendOnly.begin() + size)), Verdict::Damaged) << size;
}

// GIF89a, 2x1, a global table of two colours, a graphic control extension, one image.
Bytes SmallGif(uint8_t codeSize = 2, const std::string& version = "89a") {
    Bytes b = {'G', 'I', 'F'};
    Append(b, Bytes(version.begin(), version.end()));
    Append(b, {2, 0, 1, 0, 0x80, 0, 0});          // 6: screen, flags: a table of 2 colours
    Append(b, {0, 0, 0, 255, 255, 255});          // 13: the colour table
    Append(b, {0x21, 0xF9, 4, 0, 0, 0, 0, 0});    // 19: graphic control extension
    Append(b, {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0}); // 27: image, no local table
    Append(b, {codeSize, 3, 0x44, 0x01, 0x05, 0}); // 37: LZW code size, one sub-block, its end
    b.push_back(0x3B);                             // 43: trailer
    return b;
}

Verdict Gif(const Bytes& b) {
    return FileCheck::CheckGif(b.data(), static_cast<uint32_t>(b.size()));
}

TEST(GifCheck, BlockStructureRules) {
    const Bytes good = SmallGif();
    ASSERT_EQ(std::string(good.begin(), good.begin() + 6), "GIF89a");
    struct Case {
        const char* what;
        Bytes bytes;
        Verdict verdict;
    };
    Bytes trailerFirst(good.begin(), good.begin() + 19);
    trailerFirst.push_back(0x3B);
    Append(trailerFirst, Bytes(good.begin() + 19, good.end()));
    Bytes garbageAfter = good;
    Append(garbageAfter, {0x99, 0x99});
    Bytes localTable = good;
    localTable[27 + 9] = 0x87; // a local table of 256 colours that is not there
    Bytes unknownBlock = good;
    unknownBlock[19] = 0x22;
    Bytes longSubBlock = good;
    longSubBlock[38] = 200;
    Bytes bigGlobal = good;
    bigGlobal[10] = 0x87;
    Bytes labelAtEnd(good.begin(), good.begin() + 20);
    Bytes descriptorCut(good.begin(), good.begin() + 35);
    const Case cases[] = {
        {"intact", good, Verdict::Intact},
        {"GIF87a", SmallGif(2, "87a"), Verdict::Intact},
        {"LZW code size 12", SmallGif(12), Verdict::Intact},
        {"bytes after the trailer are not looked at", garbageAfter, Verdict::Intact},
        {"LZW code size 1", SmallGif(1), Verdict::Damaged},
        {"LZW code size 13", SmallGif(13), Verdict::Damaged},
        {"GIF88a", SmallGif(2, "88a"), Verdict::Damaged},
        {"GIF89b", SmallGif(2, "89b"), Verdict::Damaged},
        {"trailer before any image", trailerFirst, Verdict::Damaged},
        {"the last chain ends at the data's end, no trailer", Bytes(good.begin(), good.end() - 1),
         Verdict::Damaged},
        {"a local table past the end", localTable, Verdict::Damaged},
        {"an unknown block", unknownBlock, Verdict::Damaged},
        {"a sub-block past the end", longSubBlock, Verdict::Damaged},
        {"a global table past the end", bigGlobal, Verdict::Damaged},
        {"an extension introducer as the last byte", labelAtEnd, Verdict::Damaged},
        {"an image descriptor cut short", descriptorCut, Verdict::Damaged},
        {"13 bytes", Bytes(good.begin(), good.begin() + 13), Verdict::Damaged},
        {"empty", {}, Verdict::Damaged},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Gif(c.bytes), c.verdict) << c.what;
}

// --- The corpus made by picture_corpus.py: pngcheck and gifsicle as references ---

Bytes Mutated(const std::vector<std::string>& row, bool* ok) {
    Bytes data = corpus::ReadFile("formats/pictures/" + row[0], ok);
    const std::string& mutation = row[2];
    if (mutation.rfind("cut ", 0) == 0) {
        data.resize(std::min<size_t>(data.size(), std::stoul(mutation.substr(4))));
    } else if (mutation.rfind("flip ", 0) == 0) {
        const size_t space = mutation.find(' ', 5);
        const size_t offset = std::stoul(mutation.substr(5, space - 5));
        if (offset < data.size())
            data[offset] ^= static_cast<uint8_t>(std::stoul(mutation.substr(space + 1)));
    }
    return data;
}

TEST(PngGifCorpus, AgreesWithPngcheckAndGifsicle) {
    const auto rows = corpus::ReadManifest("formats/pictures/pictures.manifest");
    ASSERT_FALSE(rows.empty()) << "picture corpus missing";
    int png = 0, gif = 0;
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 5u);
        if (row[1] != "png" && row[1] != "gif")
            continue;
        bool ok = false;
        const Bytes data = Mutated(row, &ok);
        ASSERT_TRUE(ok) << row[0];
        const std::string what = row[0] + " " + row[2] + " (" + row[4] + ")";
        const bool intactCopy = row[2] == "-";
        if (row[1] == "png") {
            // The CRCs make every change visible: pngcheck and the check agree both ways.
            EXPECT_EQ(Png(data), row[3] == "ok" ? Verdict::Intact : Verdict::Damaged) << what;
            ++png;
        } else {
            // Every copy is cut or has its block structure broken, so the check must call each
            // damaged, also where gifsicle lets it pass (it takes a file without its trailer).
            EXPECT_EQ(Gif(data), intactCopy ? Verdict::Intact : Verdict::Damaged) << what;
            if (intactCopy) {
                EXPECT_EQ(row[3], "ok") << what;
            }
            ++gif;
        }
    }
    EXPECT_GE(png, 100);
    EXPECT_GE(gif, 40);
}

} // namespace
