// Naming carved files after names the folder indexes kept without data: the same-size pairs, copies
// under one name, pairs by time, the slightly larger indexed size, and the time-zone rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/carving.h"

namespace {

// Times here count 100-nanosecond ticks, the unit of a Windows FILETIME: 10,000,000 make a second,
// so an hour is 3,600 times that.
constexpr uint64_t kHour = 36000000000;
constexpr uint64_t kMinute = 600000000;
constexpr uint64_t kSecond = 10000000;
constexpr uint64_t kTime = 132000000000000000; // some day in 2019

// One row of a test's input, either a carved file or a name from a folder index. The defaults let
// a row leave out what its test does not depend on.
struct Item {
    bool carved;
    const wchar_t* name;
    uint64_t size;
    // Zero stands for no known time, which TimesMatch must refuse to pair.
    uint64_t modified = 0;
    // Left empty, a carved item gets a single run from MakeEntry; only the bridged photo spells
    // out its own.
    std::vector<Ntfs::Run> runs = {};
};

struct Case {
    const char* what;
    std::vector<Item> items;
    std::vector<std::wstring> names; // the entries' names afterwards, in order
    // bySize is the part of given that was matched although the indexed size was larger, so it
    // can't exceed given.
    uint64_t given;
    uint64_t bySize;
};

// The position i in the list makes each entry distinguishable: it sets a carved file's first
// cluster, and an index name's folder and parent record. Item 3 with 4,500,000 bytes becomes one
// run from cluster 300, (4500000 + 4095) / 4096 = 1099 clusters long.
Ntfs::Entry MakeEntry(const Item& item, size_t i) {
    Ntfs::Entry entry;
    entry.name = item.name;
    entry.size = item.size;
    entry.modified = item.modified;
    entry.runs = item.runs;
    if (item.carved) {
        entry.carved = true;
        entry.hasData = true;
        entry.folder.Assign(L"C:\\(빈 공간에서 찾은 파일)");
        if (entry.runs.empty())
            entry.runs = {{int64_t(100 * i), (item.size + 4095) / 4096}};
    } else {
        entry.origin = Ntfs::EntryOrigin::IndexName;
        entry.rating = Ntfs::Rating::NoLocation;
        entry.folder.Assign(L"C:\\사진\\" + std::to_wstring(i) + L"\\");
        entry.parentRecord = 40 + i;
        // Carved entries get no creation time here, so one found on them after the merge must have
        // come with the name.
        entry.created = item.modified;
    }
    return entry;
}

// The complete expected log, line end included. The tests compare it for equality, so a changed
// word or an additional line fails them.
std::wstring Log(uint64_t carved, uint64_t given, uint64_t bySize) {
    return L"정밀 스캔: 빈 공간에서 찾은 파일 " + std::to_wstring(carved) + L", 그중 원래 이름·폴더를 붙인 것 " +
           std::to_wstring(given) + L" (크기 차이로 맞춘 것 " + std::to_wstring(bySize) + L")\r\n";
}

TEST(MergeCarvedNames, Cases) {
    const Case cases[] = {
        {"one pair of the same size",
         {{true, L"찾은파일_000001.jpg", 1000000}, {false, L"IMG_0042.JPG", 1000000}},
         {L"IMG_0042.JPG"}, 1, 0},
        {"copies under one name in any case",
         {{false, L"a.docx", 5000}, {false, L"A.DOCX", 5000}, {false, L"a.Docx", 5000},
          {true, L"찾은파일_000001.docx", 5000}, {true, L"찾은파일_000002.docx", 5000}},
         {L"a.docx", L"A.DOCX"}, 2, 0},
        {"one name, two carved copies",
         {{false, L"표.xlsx", 7000}, {true, L"찾은파일_000001.xlsx", 7000}, {true, L"찾은파일_000002.xlsx", 7000}},
         {L"표.xlsx", L"표.xlsx"}, 2, 0},
        {"two names of one size by time; a photo without a time gets none",
         {{false, L"바다.jpg", 9000, kTime}, {false, L"산.jpg", 9000, kTime + 7 * kMinute},
          {true, L"찾은파일_000001.jpg", 9000, kTime + kHour}, {true, L"찾은파일_000002.jpg", 9000}},
         {L"산.jpg", L"바다.jpg", L"찾은파일_000002.jpg"}, 1, 0},
        {".JPEG and .jpg are one group",
         {{false, L"여행.JPEG", 4000}, {true, L"찾은파일_000001.jpg", 4000}},
         {L"여행.JPEG"}, 1, 0},
        {"a slightly larger indexed size",
         {{false, L"영상.mp4", 5000000}, {true, L"찾은파일_000001.mp4", 4500000}},
         {L"영상.mp4"}, 1, 1},
        {"too much larger, or smaller, is no partner",
         {{false, L"큰.mp4", 4500000 + 1048577}, {false, L"작은.mp4", 4499999},
          {true, L"찾은파일_000001.mp4", 4500000}},
         {L"큰.mp4", L"작은.mp4", L"찾은파일_000001.mp4"}, 0, 0},
        {"two carved files wanting one name get none",
         {{false, L"노래.mp3", 300000}, {true, L"찾은파일_000001.mp3", 290000},
          {true, L"찾은파일_000002.mp3", 280000}},
         {L"노래.mp3", L"찾은파일_000001.mp3", L"찾은파일_000002.mp3"}, 0, 0},
        {"another extension is no partner",
         {{false, L"a.png", 4000}, {true, L"찾은파일_000001.gif", 4000}},
         {L"a.png", L"찾은파일_000001.gif"}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ntfs::ScanState state;
        uint64_t carved = 0;
        for (size_t i = 0; i < c.items.size(); ++i) {
            state.entries.push_back(MakeEntry(c.items[i], i));
            carved += c.items[i].carved;
        }
        // The merge runs without a carving before it, so the counter is set by hand to agree with
        // the entries; the expected log line opens with the same number.
        state.carvedCount.store(static_cast<int32_t>(carved));
        Ntfs::Volume volume;
        volume.clusterSize = 4096;
        volume.clusterCount = 100000;
        // 12,500 bytes hold one bit for each of the 100,000 clusters, all free, so allocation
        // plays no part in these cases.
        Ntfs::MergeCarvedNames(volume, std::vector<uint8_t>(12500, 0), state);
        std::vector<std::wstring> names;
        for (const Ntfs::Entry& entry : state.entries)
            names.push_back(entry.name);
        // This checks removal and order as well as naming: a name that was given away must no
        // longer have an entry of its own, while unmatched names stay in place.
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(state.log, Log(carved, c.given, c.bySize));
    }
}

// What a name brings and what stays: the folder, the parent and times come with the name; the size
// and runs stay the carved file's, except where a larger indexed size lengthens a one-piece file.
TEST(MergeCarvedNames, WhatTheNameBringsAndTheSizePhase) {
    Ntfs::ScanState state;
    state.entries.push_back(MakeEntry({false, L"IMG_0042.JPG", 1000000, kTime}, 0));
    state.entries.push_back(MakeEntry({true, L"찾은파일_000001.jpg", 1000000}, 1));
    state.entries.push_back(MakeEntry({false, L"영상.mp4", 5000000}, 2));
    state.entries.push_back(MakeEntry({true, L"찾은파일_000002.mp4", 4500000}, 3));
    // A bridged photo: two pieces around a foreign gap. A larger indexed size must not lengthen its
    // first piece over the gap.
    state.entries.push_back(MakeEntry({false, L"다리.jpg", 30000}, 4));
    // The gap is clusters 502-509. 30,000 bytes would take 8 clusters, and a first run stretched
    // to 500-507 would run into it.
    state.entries.push_back(MakeEntry({true, L"찾은파일_000003.jpg", 20000, 0, {{500, 2}, {510, 3}}}, 5));
    state.carvedCount.store(3);
    Ntfs::Volume volume;
    volume.clusterSize = 4096;
    volume.clusterCount = 100000;
    std::vector<uint8_t> bitmap(12500, 0);
    bitmap[300 / 8] = 0xFF; // clusters 296-303 in use: the lengthened video now reaches them
    Ntfs::MergeCarvedNames(volume, bitmap, state);
    // All three index names are used up, leaving the carved entries in their former order.
    ASSERT_EQ(state.entries.size(), 3u);
    const Ntfs::Entry& photo = state.entries[0];
    EXPECT_EQ(photo.name, L"IMG_0042.JPG");
    EXPECT_EQ(photo.folder.Text(), L"C:\\사진\\0\\");
    EXPECT_EQ(photo.parentRecord, 40u);
    EXPECT_EQ(photo.modified, kTime);
    EXPECT_EQ(photo.created, kTime);
    EXPECT_TRUE(photo.carved);
    EXPECT_EQ(photo.size, 1000000u);
    const Ntfs::Entry& video = state.entries[1];
    EXPECT_EQ(video.name, L"영상.mp4");
    EXPECT_EQ(video.size, 5000000u);
    ASSERT_EQ(video.runs.size(), 1u);
    EXPECT_EQ(video.runs[0].start, 300);
    // 1,221 clusters, up from 1,099 before the merge.
    EXPECT_EQ(video.runs[0].length, (5000000u + 4095) / 4096);
    // Clusters 300-303, the first four of this run, are marked in use in the bitmap.
    EXPECT_NE(video.rating, Ntfs::Rating::Good);
    const Ntfs::Entry& bridged = state.entries[2];
    EXPECT_EQ(bridged.name, L"다리.jpg");
    EXPECT_EQ(bridged.size, 20000u);
    EXPECT_EQ(bridged.runs, (std::vector<Ntfs::Run>{{500, 2}, {510, 3}}));
    // Two of the three count as matched by size difference: the video and the bridged photo, even
    // though the latter kept its own size.
    EXPECT_EQ(state.log, Log(3, 3, 2));
}

TEST(TimesMatch, QuarterHoursOfZonesGiveOrTakeTwoSeconds) {
    struct Case {
        int64_t difference;
        bool match;
    } cases[] = {
        {0, true},
        {int64_t(kHour), true},
        {-int64_t(kHour), true},
        {int64_t(kHour + 2 * kSecond), true},
        {int64_t(kHour + 3 * kSecond), false},
        {int64_t(3 * kSecond), false},
        {int64_t(7 * kMinute), false},
        {int64_t(5 * kHour + 45 * kMinute), true},  // a zone 5:45 away
        {int64_t(14 * kHour), true},
        {int64_t(14 * kHour + 15 * kMinute), false}, // no zones lie that far apart
        {-int64_t(14 * kHour + 15 * kMinute), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.difference);
        // A negative difference wraps when cast to unsigned, and the addition wraps back, so minus
        // one hour gives kTime - kHour. The second check swaps the arguments because the order
        // must not matter.
        EXPECT_EQ(Ntfs::TimesMatch(kTime + uint64_t(c.difference), kTime), c.match);
        EXPECT_EQ(Ntfs::TimesMatch(kTime, kTime + uint64_t(c.difference)), c.match);
    }
    // Two missing times differ by zero, which the first row accepts for real times, yet they must
    // not match.
    EXPECT_FALSE(Ntfs::TimesMatch(0, 0));
    EXPECT_FALSE(Ntfs::TimesMatch(kTime, 0));
}

} // namespace
