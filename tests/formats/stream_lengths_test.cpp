/*
 * Checks the probes that measure how long a media or archive file is from its contents alone. Most
 * tests craft a small stream, often followed by bytes that do not belong to it, and compare the
 * probe's answer with the known size; 0 means the probe does not accept the data. Some probes also
 * choose the file extension and return it through a reference. The last test places real corpus
 * files in a random disk image and measures each at its offset, picking the probe by the first
 * bytes.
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

// Overwrites bytes in place, so b must already reach past at + 1; PutLE32 likewise needs four
// bytes from at.
void PutLE16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void PutLE32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void Append(Bytes& b, const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
}

TEST(Mp3FrameLengthTest, FollowsTheMpegTables) {
    struct Case {
        uint8_t header[4];
        uint32_t expected;
    };
    const Case cases[] = {
        {{0xFF, 0xFB, 0x90, 0x64}, 417}, // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz
        {{0xFF, 0xFB, 0x92, 0x64}, 418}, // the same with padding
        {{0xFF, 0xF3, 0x80, 0xC4}, 208}, // MPEG-2 Layer III, 64 kbit/s, 22.05 kHz
        {{0xFF, 0xFD, 0x94, 0x00}, 480}, // MPEG-1 Layer II, 160 kbit/s, 48 kHz
        {{0xFF, 0xFF, 0x90, 0x00}, 312}, // MPEG-1 Layer I, 288 kbit/s, 44.1 kHz: 4 x 78
        {{0xFF, 0xE3, 0x80, 0x00}, 417}, // MPEG-2.5 Layer III, 64 kbit/s, 11.025 kHz
        {{0xFF, 0xEB, 0x90, 0x00}, 0},   // the reserved version
        {{0xFF, 0xF9, 0x90, 0x00}, 0},   // the reserved layer
        {{0xFF, 0xFB, 0x00, 0x00}, 0},   // free format
        {{0xFF, 0xFB, 0xF0, 0x00}, 0},   // bit-rate index 15
        {{0xFF, 0xFB, 0x9C, 0x00}, 0},   // sample-rate index 3
        {{0xFE, 0xFB, 0x90, 0x00}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ntfs::Mp3FrameLength(c.header), c.expected)
            << std::hex << int(c.header[1]) << int(c.header[2]);
}

Bytes Frames(int count, uint8_t second = 0xFB, uint8_t third = 0x90) {
    Bytes out;
    for (int i = 0; i < count; ++i) {
        // 417 is the length that the default header FF FB 90 declares, so the next frame starts
        // where the probe looks for it. The filler 11 cannot be taken for a sync byte.
        Bytes frame(417, 0x11);
        frame[0] = 0xFF;
        frame[1] = second;
        frame[2] = third;
        Append(out, frame);
    }
    return out;
}

TEST_F(CraftedProbe, Mp3CountsFramesAndTags) {
    // Tag sizes hold 7 bits per byte, so 01 00 means 128, and the 10-byte tag header is not
    // included.
    Bytes tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x01, 0x00}; // size 128
    tagged.resize(10 + 128 + 50, 0);                           // zero padding after the tag
    Append(tagged, Frames(100));
    Bytes v1(128, ' ');
    std::memcpy(v1.data(), "TAG", 3);
    Append(tagged, v1);
    // The expected length covers the tag, its zero padding, 100 frames and the 128-byte "TAG"
    // block at the end, but not the 100 bytes beyond.
    EXPECT_EQ(Ntfs::Mp3Length(Over(tagged, tagged.size() + 100), true), tagged.size());

    Bytes few = Frames(29);
    Append(few, Bytes(500, 0x42));
    EXPECT_EQ(Ntfs::Mp3Length(Over(few), false), 0u) << "30 frames needed without a tag";
    Bytes tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
    Append(tag, Frames(10));
    EXPECT_EQ(Ntfs::Mp3Length(Over(tag, tag.size() + 10), true), tag.size()) << "10 after a tag";

    Bytes mixed = Frames(40);
    Append(mixed, Frames(5, 0xFB, 0x94)); // 48 kHz
    // The sample rate changes at frame 41, so the count stops there and the result is the 40
    // matching frames.
    EXPECT_EQ(Ntfs::Mp3Length(Over(mixed), false), 40u * 417);
    Bytes protectedFrames = Frames(20);
    Append(protectedFrames, Frames(20, 0xFA)); // the protection bit may differ
    EXPECT_EQ(Ntfs::Mp3Length(Over(protectedFrames), false), 40u * 417);
    // A size byte with its top bit set is not valid in a tag, so the probe must give up even
    // though 20 good frames follow.
    Bytes badSize = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x80, 0};
    Append(badSize, Frames(20));
    EXPECT_EQ(Ntfs::Mp3Length(Over(badSize), true), 0u);
}

// A RAR 5 header: CRC (not checked), size, type, flags, optional data size, then data.
Bytes Rar5Header(uint8_t type, uint64_t dataSize, size_t dataBytes) {
    Bytes fields = {type, static_cast<uint8_t>(dataSize ? 2 : 0)};
    // Writes 7 bits per byte, lowest first, with the top bit set while more follow: 300 becomes AC
    // 02. The loop condition just skips a size of 0; the break is what ends the loop after the
    // last byte.
    for (uint64_t v = dataSize; dataSize; v >>= 7) {
        fields.push_back(static_cast<uint8_t>((v & 0x7F) | (v > 0x7F ? 0x80 : 0)));
        if (v <= 0x7F)
            break;
    }
    // The header size is written as a single byte, so fields must stay below 128 bytes. It counts
    // from the type on, leaving out the CRC and itself.
    Bytes out = {0, 0, 0, 0, static_cast<uint8_t>(fields.size())};
    Append(out, fields);
    out.resize(out.size() + dataBytes, 0x33);
    return out;
}

TEST_F(CraftedProbe, RarEndsAtItsEndOfArchiveHeader) {
    Bytes rar5 = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
    Append(rar5, Rar5Header(1, 0, 0));
    Append(rar5, Rar5Header(2, 300, 300));
    Append(rar5, Rar5Header(5, 0, 0));
    EXPECT_EQ(Ntfs::RarLength(Over(rar5, rar5.size() + 100), true), rar5.size());

    Bytes zeroSize = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00, 0, 0, 0, 0, 0x00, 5, 0};
    EXPECT_EQ(Ntfs::RarLength(Over(zeroSize), true), 0u) << "a header size of 0";
    // 81 80 80 01 decodes to 1 + 2^21 = 2,097,153, one byte over the limit.
    Bytes huge = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00, 0, 0, 0, 0, 0x81, 0x80, 0x80, 0x01};
    huge.resize(64, 0);
    EXPECT_EQ(Ntfs::RarLength(Over(huge), true), 0u) << "a header size over 2 MiB";
    // A data size near 2^64: header + data wraps, which must count as past the window.
    Bytes wrap = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00, 0, 0, 0, 0, 12, 2, 2};
    for (int i = 0; i < 9; ++i)
        wrap.push_back(0xFF);
    wrap.push_back(0x01);
    Append(wrap, Rar5Header(5, 0, 0));
    EXPECT_EQ(Ntfs::RarLength(Over(wrap), true), 0u);

    Bytes rar4 = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
    Bytes main(13, 0);
    // In the older format the type is at offset 2 and the header size at 5. A file block also has
    // its packed size at 7, so the walk must skip 32 + 1000 bytes here.
    main[2] = 0x73;
    PutLE16(main, 5, 13);
    Append(rar4, main);
    Bytes file(32, 0);
    file[2] = 0x74;
    PutLE16(file, 5, 32);
    PutLE32(file, 7, 1000);
    Append(rar4, file);
    rar4.resize(rar4.size() + 1000, 0x44);
    Bytes end(7, 0);
    end[2] = 0x7B;
    PutLE16(end, 5, 7);
    Append(rar4, end);
    EXPECT_EQ(Ntfs::RarLength(Over(rar4, rar4.size() + 50), false), rar4.size());
    // Offset 2 behind the 7-byte signature is the type of the first block.
    rar4[7 + 2] = 0x71;
    EXPECT_EQ(Ntfs::RarLength(Over(rar4), false), 0u) << "a block type below 0x72";
}

Bytes OggPage(uint8_t type, const Bytes& body) {
    Bytes page(27, 0);
    std::memcpy(page.data(), "OggS", 4);
    page[5] = type;
    size_t left = body.size();
    Bytes segments;
    // A packet is cut into segments of 255 and ends with a shorter one: 600 gives 255, 255, 90. A
    // multiple of 255 needs a closing 0, which the push after the loop supplies. The count must
    // fit one byte.
    while (left >= 255) {
        segments.push_back(255);
        left -= 255;
    }
    segments.push_back(static_cast<uint8_t>(left));
    page[26] = static_cast<uint8_t>(segments.size());
    Append(page, segments);
    Append(page, body);
    return page;
}

TEST_F(CraftedProbe, OggEndsWithTheFirstEndOfStreamPage) {
    Bytes head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2};
    // Page type 2 marks the first page of a stream, 4 the last and 6 both.
    Bytes opus = OggPage(2, head);
    Append(opus, OggPage(0, Bytes(600, 7)));
    Append(opus, OggPage(4, Bytes(40, 7)));
    std::wstring extension;
    EXPECT_EQ(Ntfs::OggLength(Over(opus, opus.size() + 200), extension), opus.size());
    EXPECT_EQ(extension, L".opus");
    Bytes vorbis = OggPage(2, Bytes(30, 1));
    Append(vorbis, OggPage(4, head)); // an Opus header on a later page names nothing
    EXPECT_EQ(Ntfs::OggLength(Over(vorbis), extension), vorbis.size());
    EXPECT_EQ(extension, L".ogg");
    EXPECT_EQ(Ntfs::OggLength(Over(OggPage(6, head)), extension), 0u) << "end of stream on the first page";
}

TEST_F(CraftedProbe, MatroskaEndsWithItsSegment) {
    // The EBML header (size 31, naming "matroska") puts the segment at offset 36; an 8-byte size.
    auto header = [](const char* docType) {
        Bytes b = {0x1A, 0x45, 0xDF, 0xA3, 0x9F};
        Bytes body(31, 0x42);
        // The name is plain text among filler, with no DocType element around it, so the probe has
        // to find it by its letters.
        std::memcpy(body.data() + 4, docType, std::strlen(docType));
        Append(b, body);
        return b;
    };
    Bytes sized = header("matroska");
    Bytes segment = {0x18, 0x53, 0x80, 0x67, 0x01, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x42, 0x40};
    Append(sized, segment);
    std::wstring extension;
    // The segment declares 0F4240, or 1,000,000 bytes, that are not in the buffer: the length
    // comes from the declared size.
    EXPECT_EQ(Ntfs::MatroskaLength(Over(sized), extension), 36u + 4 + 8 + 1000000);
    EXPECT_EQ(extension, L".mkv");
    Bytes noName = header("nothing");
    Append(noName, segment);
    EXPECT_EQ(Ntfs::MatroskaLength(Over(noName), extension), 0u) << "an .mkv without matroska";

    Bytes live = header("webm");
    Append(live, {0x18, 0x53, 0x80, 0x67, 0xFF});          // unknown size, one byte
    Append(live, {0x15, 0x49, 0xA9, 0x66, 0x83, 1, 2, 3}); // Info
    Append(live, {0x1F, 0x43, 0xB6, 0x75, 0x84, 1, 2, 3, 4});
    // With an unknown segment size the walk goes from element to element, so the file ends where
    // the first foreign ID begins.
    size_t end = live.size();
    Append(live, {0x42, 0x86, 0x81, 1}); // not a top-level element
    EXPECT_EQ(Ntfs::MatroskaLength(Over(live), extension), end);
    EXPECT_EQ(extension, L".webm");
}

TEST_F(CraftedProbe, AsfEndsAfterItsDataAndIndexObjects) {
    const uint8_t headerGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                    0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    auto object = [](const uint8_t* guid, uint64_t size) {
        // Holds at most 200 bytes, so an object can declare a huge size without the memory for it.
        // The size must be at least 24 to leave room for the identifier and the size field.
        Bytes b(static_cast<size_t>(std::min<uint64_t>(size, 200)), 0);
        std::memcpy(b.data(), guid, 16);
        for (int i = 0; i < 8; ++i)
            b[16 + i] = static_cast<uint8_t>(size >> (8 * i));
        return b;
    };
    // The other 12 bytes stay zero, so the probe must recognise these objects by their first four
    // bytes.
    const uint8_t data[16] = {0x36, 0x26, 0xB2, 0x75};
    const uint8_t index[16] = {0x90, 0x08, 0x00, 0x33};
    Bytes asf = object(headerGuid, 100);
    Append(asf, object(data, 150));
    Append(asf, object(index, 60));
    Append(asf, Bytes(24, 0x55));
    std::wstring extension;
    EXPECT_EQ(Ntfs::AsfLength(Over(asf), extension), 310u);
    EXPECT_EQ(extension, L".wma");
    Bytes bare = object(headerGuid, 100);
    Append(bare, Bytes(100, 0x55));
    EXPECT_EQ(Ntfs::AsfLength(Over(bare), extension), 0u) << "nothing recognisable after the header";
    // An object whose size passes the window (here by wrapping) ends the walk before it.
    Bytes wrapped = object(headerGuid, 100);
    Append(wrapped, object(data, 150));
    // Declares 2^64 - 101 bytes. Starting at 250 the end would wrap to 149, so an unchecked sum
    // would send the walk backwards.
    Bytes hostile = object(index, ~0ull - 100);
    Append(wrapped, hostile);
    EXPECT_EQ(Ntfs::AsfLength(Over(wrapped), extension), 250u);
}

// ffmpeg's files at random 4 KiB-aligned places in a random image, each measured to its size.
TEST(StreamCorpusTest, MeasuresFfmpegFilesInARandomImage) {
    // The seed differs on each run; the failure message below prints it so that a failing image
    // can be built again.
    probeimage::Image image(std::random_device{}());
    const Bytes zeroBlock(4096, 0);
    std::vector<std::string> extensions;
    int n = 0;
    for (const auto& row : corpus::ReadManifest("formats/streams/manifest")) {
        ASSERT_EQ(row.size(), 3u);
        const Bytes file = corpus::ReadFile("formats/streams/" + row[0]);
        ASSERT_EQ(std::to_string(file.size()), row[1]) << row[0];
        // Alternate files are placed with the block of zeros, so both ways of placing a file are
        // covered.
        image.Place(row[0], file, n++ % 2 ? &zeroBlock : nullptr);
        extensions.push_back(row[2]);
    }
    // Guards against a short or empty manifest, with which the loop below would pass without
    // checking much.
    ASSERT_EQ(n, 9);
    image.AppendRandom(65536);
    ASSERT_TRUE(image.Open(L"stream_corpus"));
    Ntfs::StopToken stop;
    Ntfs::Probe probe(*image.volume, stop);
    for (size_t i = 0; i < image.placed.size(); ++i) {
        const probeimage::Placed& p = image.placed[i];
        // The window starts at the file and has no useful upper bound, so the probe must find the
        // end from the contents.
        probe.SetWindow(p.offset, ~0ull);
        uint8_t head[8];
        ASSERT_TRUE(probe.Read(0, head, 8));
        // Mp3Length reports no extension, so this default stands for MP3 files and the other
        // probes replace it.
        std::wstring extension = L".mp3";
        uint64_t measured = 0;
        if (std::memcmp(head, "ID3", 3) == 0 || head[0] == 0xFF)
            measured = Ntfs::Mp3Length(probe, head[0] != 0xFF);
        else if (std::memcmp(head, "OggS", 4) == 0)
            measured = Ntfs::OggLength(probe, extension);
        else if (head[0] == 0x1A)
            measured = Ntfs::MatroskaLength(probe, extension);
        else
            measured = Ntfs::AsfLength(probe, extension);
        EXPECT_EQ(measured, p.size) << p.name << " at " << p.offset << ", image seed " << image.seed;
        // Copying wide characters into a narrow string is enough here because the extensions are
        // plain ASCII. extensions was filled in the order of placement, so index i must mean the
        // same file in both lists.
        EXPECT_EQ(std::string(extension.begin(), extension.end()), extensions[i]) << p.name;
    }
}

} // namespace
