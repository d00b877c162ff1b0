#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/iso_media.h"
#include "tests/formats/corpus_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

void PutBE(Bytes& out, uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A box with a 32-bit size, or with a 64-bit size field holding size64 (normally its true length).
Bytes MakeBox(const char* type, const Bytes& payload, bool large, uint64_t size64) {
    const size_t header = large ? 16 : 8;
    Bytes out(header + payload.size());
    const uint64_t size = large ? 1 : out.size();
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(size >> (24 - 8 * i));
        out[4 + i] = static_cast<uint8_t>(type[i]);
    }
    for (int i = 0; large && i < 8; ++i)
        out[8 + i] = static_cast<uint8_t>(size64 >> (56 - 8 * i));
    std::copy(payload.begin(), payload.end(), out.begin() + header);
    return out;
}

Bytes Box(const char* type, const Bytes& payload) {
    return MakeBox(type, payload, false, 0);
}

Bytes LargeBox(const char* type, const Bytes& payload, uint64_t size) {
    return MakeBox(type, payload, true, size);
}

Bytes ChunkOffsets(const std::vector<uint64_t>& offsets, bool wide, uint32_t count) {
    Bytes payload(4, 0);
    PutBE(payload, count, 4);
    for (uint64_t offset : offsets)
        PutBE(payload, offset, wide ? 8 : 4);
    return Box(wide ? "co64" : "stco", payload);
}

// A sample description with one entry of the given type; config is the configuration box (or
// nothing) inside the entry.
Bytes SampleDescription(const char* entry, const Bytes& config) {
    Bytes payload = {0, 0, 0, 0, 0, 0, 0, 1};
    Bytes body(78, 0); // the visual sample entry's fixed fields
    body.insert(body.end(), config.begin(), config.end());
    Bytes sample = Box(entry, body);
    payload.insert(payload.end(), sample.begin(), sample.end());
    return Box("stsd", payload);
}

// avcC whose length-size field says sizes of lengthSize bytes (the byte at type + 8).
Bytes AvcConfig(int lengthSize) {
    return Box("avcC", {1, 0x64, 0, 0x1F, static_cast<uint8_t>(0xFC | (lengthSize - 1)), 0xE0, 0});
}

Bytes HevcConfig(int lengthSize) {
    Bytes record(23, 0);
    record[0] = 1;
    record[21] = static_cast<uint8_t>(0x0C | (lengthSize - 1)); // the byte at type + 25
    return Box("hvcC", record);
}

Bytes Track(const Bytes& description, const Bytes& offsets) {
    return Box("trak", Box("mdia", Box("minf", Box("stbl", Join({description, offsets})))));
}

// The media data of the examples: NAL units with 4-byte lengths at mdat payload offsets 0 and 16,
// a 2-byte-length one at 32, and at 40 one whose NAL header has its forbidden bit set.
const Bytes kMediaData = {0, 0, 0,    8, 0x65, 1, 2, 3, 4, 5, 6, 7, 0,    0, 0, 0, //
                          0, 0, 0,    4, 0x41, 1, 2, 3, 0, 0, 0, 0, 0,    0, 0, 0, //
                          0, 6, 0x41, 1, 2,    3, 4, 5, 0, 0, 0, 1, 0x85, 0, 0, 0};
const Bytes kFileType = Box("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0});
const uint32_t kMediaStart = 16 + 8; // after ftyp and the mdat header

// ftyp, mdat with kMediaData, then moov holding the tracks (as ffmpeg writes without faststart).
Bytes Movie(const Bytes& tracks) {
    return Join({kFileType, Box("mdat", kMediaData), Box("moov", tracks)});
}

Bytes AvcTrack(const std::vector<uint64_t>& offsets) {
    return Track(SampleDescription("avc1", AvcConfig(4)),
                 ChunkOffsets(offsets, false, static_cast<uint32_t>(offsets.size())));
}

const Bytes kGoodTrack = AvcTrack({kMediaStart, kMediaStart + 16});

int Check(const Bytes& file) {
    return FileCheck::CheckIsoMedia(file.data(), static_cast<uint32_t>(file.size()));
}

struct Case {
    const char* name;
    Bytes file;
    int expected;
};

void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases)
        EXPECT_EQ(Check(c.file), c.expected) << c.name;
}

TEST(IsoMedia, TopLevelBoxesMustTileTheFile) {
    const Bytes good = Movie(kGoodTrack);
    const uint64_t faststartMedia = kFileType.size() + 8 + kGoodTrack.size() + 8;
    const Bytes faststart = Join(
        {kFileType, Box("moov", AvcTrack({faststartMedia, faststartMedia + 16})), Box("mdat", kMediaData)});
    Bytes toEnd = faststart; // the last box's size 0: it runs to the end of the file
    const size_t mdat = toEnd.size() - kMediaData.size() - 8;
    toEnd[mdat] = toEnd[mdat + 1] = toEnd[mdat + 2] = toEnd[mdat + 3] = 0;
    const Bytes moov = Box("moov", kGoodTrack);
    const Bytes media = Box("mdat", kMediaData);
    const Bytes withFree = Join({good, Box("free", Bytes(8, 0))});
    const uint64_t last = kFileType.size() + moov.size(); // where a box after ftyp and moov starts

    RunCases({
        {"moov after mdat", good, 1},
        {"moov before mdat", faststart, 1},
        {"last box of size 0 runs to the end", toEnd, 1},
        {"mdat with a 64-bit size",
         Join({kFileType, LargeBox("mdat", kMediaData, kMediaData.size() + 16),
               Box("moov", AvcTrack({kMediaStart + 8, kMediaStart + 24}))}),
         1},
        {"one trailing byte", Join({good, {0}}), 0},
        {"seven trailing bytes", Join({good, Bytes(7, 0)}), 0},
        {"a last box running past the end", Bytes(withFree.begin(), withFree.end() - 4), 0},
        {"cut inside moov", Bytes(good.begin(), good.end() - 1), 0},
        {"a box size below its header", Join({kFileType, {0, 0, 0, 4, 'f', 'r', 'e', 'e'}, moov}), 0},
        {"a 32-bit size that would wrap the position",
         Join({kFileType, {0xFF, 0xFF, 0xFF, 0xF8, 'f', 'r', 'e', 'e'}, moov}), 0},
        {"a 64-bit size with its high half set",
         Join({kFileType, moov, LargeBox("mdat", kMediaData, (1ull << 32) + kMediaData.size() + 16)}), 0},
        {"a 64-bit size near 2^64", Join({kFileType, moov, LargeBox("mdat", kMediaData, ~0ull - 7)}), 0},
        {"a 64-bit size that wraps the position back to 0",
         Join({kFileType, moov, LargeBox("mdat", kMediaData, 0 - last)}), 0},
        {"a 64-bit size of 0 is not 'to the end'", Join({kFileType, moov, LargeBox("mdat", kMediaData, 0)}),
         0},
        {"a 64-bit size cut off by the end", Join({kFileType, moov, {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0}}),
         0},
        {"no moov (index never written)", Join({kFileType, media}), -1},
        {"moov without tracks", Join({kFileType, media, Box("moov", {})}), -1},
    });
}

TEST(IsoMedia, ChunkOffsetsOfVideoTracksAreProbed) {
    const uint64_t start = kMediaStart;
    const uint64_t pastEnd = Movie(kGoodTrack).size();
    const Bytes avcShort = SampleDescription("avc1", AvcConfig(2));
    const Bytes audio = Track(SampleDescription("mp4a", {}), ChunkOffsets({pastEnd}, false, 1));
    // An entry count whose table size wraps 32 bits (0x40000001 × 4 + 8 = 12): the table's real
    // length must bound it, so nothing is read past the box.
    const Bytes wrappingCount =
        Track(SampleDescription("avc1", AvcConfig(4)), ChunkOffsets({pastEnd}, false, 0x40000001));

    RunCases({
        {"two good chunks", Movie(kGoodTrack), 1},
        {"a chunk past the end", Movie(AvcTrack({start, pastEnd})), 0},
        {"a chunk 5 bytes before the end", Movie(AvcTrack({start, pastEnd - 5})), 0},
        {"a chunk at a zero length", Movie(AvcTrack({start, start + 12})), 0},
        {"a NAL length past the end", Movie(AvcTrack({start + 4})), 0},
        {"a NAL header with its forbidden bit", Movie(AvcTrack({start + 40})), 0},
        {"co64 entries",
         Movie(Track(SampleDescription("avc1", AvcConfig(4)), ChunkOffsets({start, start + 16}, true, 2))),
         1},
        {"a co64 entry past 32 bits",
         Movie(Track(SampleDescription("avc1", AvcConfig(4)),
                     ChunkOffsets({start, (1ull << 32) + start}, true, 2))),
         0},
        {"a co64 entry near 2^64 (offset + 6 wraps)",
         Movie(Track(SampleDescription("avc1", AvcConfig(4)), ChunkOffsets({~0ull - 2}, true, 1))), 0},
        {"2-byte NAL lengths", Movie(Track(avcShort, ChunkOffsets({start + 32}, false, 1))), 1},
        {"2-byte NAL lengths read at a 4-byte unit", Movie(Track(avcShort, ChunkOffsets({start}, false, 1))),
         0},
        {"1-byte NAL lengths are not probed",
         Movie(Track(SampleDescription("avc1", AvcConfig(1)), ChunkOffsets({pastEnd}, false, 1))), -1},
        {"avc1 without avcC uses 4-byte lengths",
         Movie(Track(SampleDescription("avc1", {}), ChunkOffsets({start}, false, 1))), 1},
        {"avc3", Movie(Track(SampleDescription("avc3", AvcConfig(4)), ChunkOffsets({start}, false, 1))), 1},
        {"hvc1 with 2-byte lengths",
         Movie(Track(SampleDescription("hvc1", HevcConfig(2)), ChunkOffsets({start + 32}, false, 1))), 1},
        {"hev1 with 2-byte lengths, bad chunk",
         Movie(Track(SampleDescription("hev1", HevcConfig(2)), ChunkOffsets({start}, false, 1))), 0},
        {"only an audio track", Movie(audio), -1},
        {"an audio track's bad offsets are not probed", Movie(Join({audio, kGoodTrack})), 1},
        {"the length size is left by an earlier track",
         Movie(Join({Track(avcShort, ChunkOffsets({start + 32}, false, 1)),
                     Track(SampleDescription("avc1", {}), ChunkOffsets({start + 32}, false, 1))})),
         1},
        {"a video track without a chunk-offset table",
         Movie(Track(SampleDescription("avc1", AvcConfig(4)), {})), -1},
        {"an entry count of 0",
         Movie(Track(SampleDescription("avc1", AvcConfig(4)), ChunkOffsets({}, false, 0))), -1},
        {"an entry count past the table",
         Movie(Track(SampleDescription("avc1", AvcConfig(4)), ChunkOffsets({start}, false, 2))), -1},
        {"an entry count whose table size wraps", Movie(wrappingCount), -1},
        {"one bad track of two", Movie(Join({kGoodTrack, AvcTrack({start + 12})})), 0},
    });
}

// 64 probes spread as entry floor(i × n / 64): for n = 1000 they are 0, 15, 31, ..., 984.
TEST(IsoMedia, ProbesSpreadOverLargeTables) {
    const uint64_t bad = kMediaStart + 12; // a NAL length of 0
    auto table = [&](uint32_t n, uint32_t badEntry) {
        std::vector<uint64_t> offsets(n, kMediaStart);
        offsets[badEntry] = bad;
        return Movie(AvcTrack(offsets));
    };
    RunCases({
        {"1000 entries, bad at 0", table(1000, 0), 0},
        {"1000 entries, bad at 15", table(1000, 15), 0},
        {"1000 entries, bad at 16 (not probed)", table(1000, 16), 1},
        {"1000 entries, bad at 984", table(1000, 984), 0},
        {"1000 entries, bad at 999 (not probed)", table(1000, 999), 1},
        {"10 entries, bad at 9", table(10, 9), 0},
        {"64 entries, bad at 63", table(64, 63), 0},
    });
}

// The walk reads 12 levels below moov (0 to 11); a track's tables sit 4 levels below the track's.
TEST(IsoMedia, NestingIsBounded) {
    auto nested = [](int extra) {
        Bytes track = kGoodTrack;
        for (int i = 0; i < extra; ++i)
            track = Box("mdia", track);
        return Movie(track);
    };
    EXPECT_EQ(Check(nested(7)), 1);
    EXPECT_EQ(Check(nested(8)), -1);
    Bytes deep = Box("free", {}); // far more levels than the walk follows, as a crafted file has them
    for (int i = 0; i < 5000; ++i)
        deep = Box("mdia", deep);
    EXPECT_EQ(Check(Movie(deep)), -1);
}

// Boxes inside moov that do not fit end their level without spoiling what was found before them.
TEST(IsoMedia, AnInnerBoxThatDoesNotFitEndsItsLevel) {
    Bytes brokenAfter = Join({kGoodTrack, {0, 0, 0, 0, 'f', 'r', 'e', 'e'}});
    EXPECT_EQ(Check(Movie(brokenAfter)), 1);
    Bytes brokenBefore = Join({{0xFF, 0xFF, 0xFF, 0xFF, 'f', 'r', 'e', 'e'}, kGoodTrack});
    EXPECT_EQ(Check(Movie(brokenBefore)), -1);
    Bytes cutLarge = Join({kGoodTrack, {0, 0, 0, 1, 'f', 'r', 'e', 'e', 0, 0, 0, 0}});
    EXPECT_EQ(Check(Movie(cutLarge)), 1);
}

// ffmpeg-made videos and their damaged copies (tests/fixtures/iso_media_corpus.sh): the intact
// ones as expected, and every damaged copy that ffmpeg itself fails on is damaged. Copies ffmpeg
// decodes anyway are listed with the check's verdict, for the record.
TEST(IsoMedia, AgreesWithFfmpegOnItsOwnFiles) {
    const auto rows = corpus::ReadManifest("formats/iso_media/manifest.tsv");
    ASSERT_GE(rows.size(), 60u) << "the corpus is missing";
    int judged = 0;
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 3u);
        bool ok = false;
        const std::vector<uint8_t> file = corpus::ReadFile("formats/iso_media/" + row[0], &ok);
        ASSERT_TRUE(ok) << row[0];
        const int verdict = Check(file);
        if (row[1] == "-") {
            std::printf("ffmpeg %s, check %d: %s\n", row[2].c_str(), verdict, row[0].c_str());
            continue;
        }
        EXPECT_EQ(verdict, std::stoi(row[1])) << row[0] << " (ffmpeg: " << row[2] << ")";
        ++judged;
    }
    EXPECT_GE(judged, 40);
}

} // namespace
