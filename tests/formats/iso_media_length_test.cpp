/*
 * Builds small ISO media files in memory, box by box, and checks the length, extension and
 * missing-index flag that Ntfs::IsoMediaLength reports for them. The helpers append to one byte
 * vector, so its size at a given moment is the offset where the next box starts, and the tests
 * take their expected lengths from it. A result of 0 stands for no length found.
 */
#include "formats/iso_media_length.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/formats/nal_stream.h"
#include "tests/formats/probe_image.h"

namespace {

using probeimage::Bytes;
using probeimage::CraftedProbe;

// The default sizeField of ~0u means the true size, header included: a payload of 100 bytes gives
// 108, written as 00 00 00 6C. Any other value is written as it stands while the whole payload
// still follows, so 0 makes a box with an open end.
void PutBox(Bytes& out, const char* type, const Bytes& payload, uint32_t sizeField = ~0u) {
    const uint32_t size = sizeField == ~0u ? static_cast<uint32_t>(payload.size() + 8) : sizeField;
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<uint8_t>(size >> s));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), payload.begin(), payload.end());
}

Bytes Ftyp(const char* brand) {
    Bytes out;
    Bytes payload(brand, brand + 4);
    payload.insert(payload.end(), {0, 0, 2, 0, 'i', 's', 'o', 'm'});
    PutBox(out, "ftyp", payload);
    return out;
}

// H.264 pictures of about 1 KB, an IDR with SPS and PPS every 30.
Bytes Video(int pictures) {
    Bytes out;
    for (int p = 0; p < pictures; ++p) {
        if (p % 30 == 0) {
            nalstream::Append(out, nalstream::AvcSps(20, 15));
            nalstream::Append(out, nalstream::AvcPps());
        }
        // The second argument counts from 0 at each IDR and wraps after 15: picture 47 is number
        // 17 of its group and gets 1.
        nalstream::Append(out, nalstream::AvcSlice(p % 30 == 0, (p % 30) % 16, 0, 1000 + p % 7));
    }
    return out;
}

TEST_F(CraftedProbe, IsoMediaBoxesEndTheFile) {
    Bytes file = Ftyp("isom");
    PutBox(file, "moov", Bytes(100, 1));
    PutBox(file, "mdat", Bytes(5000, 2));
    const size_t end = file.size();
    std::wstring extension;
    bool missing = false;
    EXPECT_EQ(Ntfs::IsoMediaLength(Over(file), extension, &missing), end);
    EXPECT_EQ(extension, L".mp4");
    EXPECT_FALSE(missing);

    file.insert(file.end(), 200, 0); // a zero "box" ends the walk
    EXPECT_EQ(Ntfs::IsoMediaLength(Over(file), extension, &missing), end);

    Bytes control = Ftyp("qt  ");
    PutBox(control, "moov", Bytes(100, 1));
    const size_t before = control.size();
    PutBox(control, "fr\x01e", Bytes(100, 1));
    EXPECT_EQ(Ntfs::IsoMediaLength(Over(control), extension, &missing), before);
    EXPECT_EQ(extension, L".mov");
}

TEST_F(CraftedProbe, IsoMediaVideoWithoutItsIndex) {
    const Bytes video = Video(120);
    Bytes open = Ftyp("qt  ");
    PutBox(open, "wide", {});
    // The 8 bytes are the mdat header, not yet written here; adding the video's size then gives
    // the end of its last NAL unit.
    const size_t dataStart = open.size() + 8;
    // With size 0 the box gives no end, so the length has to come from the video data itself and
    // must leave out the 0x77 bytes added after it.
    PutBox(open, "mdat", video, 0);
    const Bytes trailing(3000, 0x77);
    Bytes withTail = open;
    withTail.insert(withTail.end(), trailing.begin(), trailing.end());

    std::wstring extension;
    bool missing = false;
    EXPECT_EQ(Ntfs::IsoMediaLength(Over(withTail), extension, &missing), dataStart + video.size());
    EXPECT_TRUE(missing);

    // The mdat's size recorded: its end, past the last unit.
    Bytes sized = Ftyp("qt  ");
    Bytes payload = video;
    payload.insert(payload.end(), 500, 0x11);
    PutBox(sized, "mdat", payload);
    const size_t sizedEnd = sized.size();
    sized.insert(sized.end(), trailing.begin(), trailing.end());
    // Cleared because the call above set it; otherwise the check below could pass on the old
    // value.
    missing = false;
    EXPECT_EQ(Ntfs::IsoMediaLength(Over(sized), extension, &missing), sizedEnd);
    EXPECT_TRUE(missing);

    // No flag to set: the video data is not scanned.
    EXPECT_EQ(Ntfs::IsoMediaLength(Over(withTail), extension, nullptr), 0u);

    // Less than 64 KiB of video.
    Bytes small = Ftyp("isom");
    // 40 pictures come to about 40 KB, under the limit, where the 120 used above come to about 120
    // KB.
    PutBox(small, "mdat", Video(40), 0);
    missing = false;
    EXPECT_EQ(Ntfs::IsoMediaLength(Over(small), extension, &missing), 0u);
    EXPECT_FALSE(missing);
}

TEST_F(CraftedProbe, IsoMediaStillsAndSound) {
    Bytes heic = Ftyp("heic");
    PutBox(heic, "meta", Bytes(300, 3));
    PutBox(heic, "mdat", Bytes(4000, 4));
    std::wstring extension;
    bool missing = false;
    EXPECT_EQ(Ntfs::IsoMediaLength(Over(heic), extension, &missing), heic.size());
    EXPECT_EQ(extension, L".heic");

    Bytes m4a = Ftyp("M4A ");
    // The same 120 pictures are enough under the "qt  " brand, so here it is the sound brand that
    // keeps them from giving a length.
    PutBox(m4a, "mdat", Video(120));
    EXPECT_EQ(Ntfs::IsoMediaLength(Over(m4a), extension, &missing), 0u);
    EXPECT_EQ(extension, L".m4a");
    EXPECT_FALSE(missing);

    const struct {
        const char* brand;
        const wchar_t* extension;
    } brands[] = {{"M4V ", L".m4v"}, {"3gp5", L".3gp"},  {"mif1", L".heif"},
                  {"crx ", L".cr3"}, {"avif", L".avif"}, {"mp42", L".mp4"}};
    for (const auto& b : brands) {
        Bytes file = Ftyp(b.brand);
        PutBox(file, "moov", Bytes(40, 1));
        EXPECT_EQ(Ntfs::IsoMediaLength(Over(file), extension, &missing), file.size()) << b.brand;
        EXPECT_EQ(extension, b.extension) << b.brand;
    }
}

} // namespace
