// The progress card's wording, bar values, rate and time left, computed from counter snapshots.
#include <gtest/gtest.h>

#include <string>

#include "storage/run_states.h"
#include "storage/text_utils.h"
#include "ui/app/progress_texts.h"
#include "ui/app/scanned_drive_mask.h"

namespace {

using ProgressText::Progress;
using ProgressText::RateClock;
using ProgressText::ScanCounters;

// Expected sizes go through the same FormatByteSize as the wording under test, so these tests
// check which amount is shown, not how the formatter rounds it. The ull suffix keeps the product
// in 64 bits.
std::wstring Mib(uint64_t count) {
    return FormatByteSize(count * 1048576ull);
}

// Leftover units are dropped, not rounded: 3599 s gives 59 minutes, and 3725 s, which is 1 h 2 min
// 5 s, loses its 5 seconds. A full hour still names its zero minutes.
TEST(ProgressTextTest, TimeLeftInHoursMinutesOrSeconds) {
    struct Case {
        uint64_t seconds;
        const wchar_t* text;
    } cases[] = {{0, L"0초"},     {59, L"59초"},        {60, L"1분"},
                 {3599, L"59분"}, {3600, L"1시간 0분"}, {3725, L"1시간 2분"}};
    for (const Case& c : cases)
        EXPECT_EQ(ProgressText::TimeLeft(c.seconds), c.text) << c.seconds;
}

// The first call stores its tick and done count in the clock, and later calls measure from that
// start. That is why the call at 20000 can come before the ones at 14000: it leaves the start at
// 10000 and 100. The last argument is the bytes per counted unit, so with 1.0 the final case gives
// (1400 - 100) / 4 s = 325 bytes a second.
TEST(ProgressTextTest, RateOnlyAfterThreeSecondsOfProgress) {
    RateClock clock;
    EXPECT_EQ(ProgressText::Rate(clock, 10000, 100, 1000, 1048576.0), L"");
    EXPECT_EQ(clock.tick, 10000u);
    EXPECT_EQ(clock.startDone, 100u);
    // The limit is strict: 13000 - 10000 is exactly 3000 ms, so even 300 units of progress give no
    // text yet.
    EXPECT_EQ(ProgressText::Rate(clock, 13000, 400, 1000, 1048576.0), L"") << "3 s are not more than 3 s";
    // Done equals startDone here. A speed of zero has no time left to divide out, so the text
    // stays empty although 10 s have passed.
    EXPECT_EQ(ProgressText::Rate(clock, 20000, 100, 1000, 1048576.0), L"") << "stalled: no rate";
    // 300 MiB in 4 s: 75 MiB/s, 600 MiB left in 8 s.
    EXPECT_EQ(ProgressText::Rate(clock, 14000, 400, 1000, 1048576.0),
              L" · " + FormatByteSize(75ull * 1048576) + L"/초 · 남은 시간 약 8초");
    // Done past the total leaves no time.
    EXPECT_EQ(ProgressText::Rate(clock, 14000, 1400, 1000, 1.0),
              L" · " + FormatByteSize(325) + L"/초 · 남은 시간 약 0초");
}

// For a whole disk the name is cut at its first " · ", which drops size, bus and file name alike;
// a name without that separator is used whole. The deep flag then picks between the quick and the
// thorough wording.
TEST(ProgressTextTest, ScanTitles) {
    struct Case {
        const wchar_t* name;
        bool recycleBin;
        bool wholeDisk;
        bool deep;
        const wchar_t* title;
    } cases[] = {
        {L"휴지통", true, false, false, L"휴지통 읽는 중"},
        {L"로컬 디스크 (D:)", false, false, false, L"로컬 디스크 (D:) 스캔 중"},
        {L"로컬 디스크 (D:)", false, false, true, L"로컬 디스크 (D:) 정밀 스캔 중"},
        {L"디스크 1 · 500 GB", false, true, false, L"디스크 1 포맷 복구 빠른 스캔 중"},
        {L"디스크 1 · 500 GB · USB", false, true, true, L"디스크 1 포맷 복구 정밀 스캔 중"},
        {L"이미지 · backup.img", false, true, false, L"이미지 포맷 복구 빠른 스캔 중"},
        {L"디스크", false, true, false, L"디스크 포맷 복구 빠른 스캔 중"},
    };
    for (const Case& c : cases) {
        // A fresh card for every case, so no flag carries over from the row before.
        DriveInfo card;
        card.name = c.name;
        card.recycleBin = c.recycleBin;
        card.wholeDisk = c.wholeDisk;
        EXPECT_EQ(ProgressText::ScanTitle(card, c.deep), c.title) << c.name;
    }
}

// One row per branch of the scan text. The phase is looked at together with the format flag, the
// sample step, the source label and the totals, and several rows push a counter past its total to
// show the limit.
TEST(ProgressTextTest, ScanPhasesTextsAndBars) {
    struct Case {
        const char* what;
        ScanCounters counters;
        std::wstring detail;
        double value;
        bool indeterminate;
    };
    // Fields not set here keep their defaults, so each case below names just the counters its text
    // depends on. 1234 found rows make the thousands separator show.
    auto counters = [](int32_t phase, bool format, std::wstring label = L"") {
        ScanCounters c;
        c.phase = phase;
        c.formatScan = format;
        c.sourceLabel = std::move(label);
        c.rowsFed = 1234;
        return c;
    };
    // scanTotal stays 0, so there is no fraction to show: the text still prints 5 / 0, but the bar
    // becomes indeterminate with value 0.
    ScanCounters unknownTotal = counters(Ntfs::ScanPhase::Structures, false, L"NTFS");
    unknownTotal.scanDone = 5;
    ScanCounters ntfs = counters(Ntfs::ScanPhase::Structures, false, L"NTFS");
    ntfs.scanDone = 250;
    ntfs.scanTotal = 1000;
    // Same counts as the NTFS case with another label, which proves that the label alone picks the
    // noun in front of them: MFT records, drives, or folders when it is empty.
    ScanCounters recycle = ntfs;
    recycle.sourceLabel = L"휴지통";
    ScanCounters noLabel = ntfs;
    noLabel.sourceLabel = L"";
    // 1500 of 1000 is limited before use, so the text reads 1,000 / 1,000 and the bar stops at 100
    // instead of 150.
    ScanCounters sample = counters(Ntfs::ScanPhase::Structures, true);
    sample.sampleStep = 1;
    sample.scanDone = 1500;
    sample.scanTotal = 1000;
    // The second quick step counts in MiB, unlike the first, which prints bare numbers: 256 of
    // 1024 gives 25 %.
    ScanCounters records = counters(Ntfs::ScanPhase::Structures, true);
    records.sampleStep = 2;
    records.scanDone = 256;
    records.scanTotal = 1024;
    records.stepDone = 4321;
    // Carving counts clusters. With no cluster size set, 4096 bytes are assumed: 10 clusters show
    // as 40960 bytes and 40 as 163840.
    ScanCounters carving = counters(Ntfs::ScanPhase::Carving, false);
    carving.carveDone = 10;
    carving.carveTotal = 40;
    carving.carvedCount = 7;
    // 9 steps of 3 would be 300 %; the bar is held at 100.
    ScanCounters extra = counters(Ntfs::ScanPhase::ExtraSources, false);
    extra.stepDone = 9;
    extra.stepTotal = 3;
    // Finishing with the format flag and a step total gives the header check with a real fraction,
    // 1 / 4 = 25 %. The plain finishing case further down has neither and gets the indeterminate
    // bar.
    ScanCounters headers = counters(Ntfs::ScanPhase::Finishing, true);
    headers.stepDone = 1;
    headers.stepTotal = 4;
    Case cases[] = {
        {"total unknown", unknownTotal, L"MFT 레코드 5 / 0 검사\n삭제된 항목 1,234개 발견", 0, true},
        {"ntfs", ntfs, L"MFT 레코드 250 / 1,000 검사\n삭제된 항목 1,234개 발견", 25, false},
        {"recycle bin", recycle, L"드라이브 250 / 1,000 검사\n삭제된 항목 1,234개 발견", 25, false},
        {"label not read yet", noLabel, L"폴더 250 / 1,000 검사\n삭제된 항목 1,234개 발견", 25, false},
        {"format sampling", sample,
         L"빠른 스캔 1/2: 옛 파일 기록이 남은 자리를 찾는 중 (1,000 / 1,000)\n디스크를 듬성듬성 살펴봅니다 "
         L"(읽기만 "
         L"함). 이름 없이 남은 파일은 끝난 뒤 [정밀 스캔]으로 찾을 수 있습니다.",
         100, false},
        {"format records", records,
         L"빠른 스캔 2/2: 옛 파일 기록 읽는 중 " + Mib(256) + L" / " + Mib(1024) +
             L"\n옛 파일 기록 4,321개 (읽기만 함)",
         25, false},
        {"carving, cluster size unknown", carving,
         L"빈 공간 " + FormatByteSize(40960) + L" / " + FormatByteSize(163840) +
             L"\n빈 공간에서 찾은 파일 7개 · 전체 1,234개 (멈춰도 찾은 것은 남음)",
         25, false},
        {"extra sources", extra,
         L"변경 기록($LogFile)과 폴더 색인에서 지운 파일 더 찾는 중\n찾은 항목 1,234개", 100, false},
        {"format header check", headers,
         L"찾은 항목 정리 중: 파일 첫머리가 형식과 맞는지 확인 (1 / 4)\n읽기만 하며, 끝나면 목록을 보여 "
         L"드립니다.",
         25, false},
        {"finishing", counters(Ntfs::ScanPhase::Finishing, false),
         L"찾은 항목 정리 중… (1,234개)\n정리와 마지막 확인까지 최대 3분 정도 걸릴 수 있습니다. 잠시 기다려 "
         L"주십시오.",
         0, true},
        {"unknown phase", counters(9, true),
         L"찾은 항목 정리 중… (1,234개)\n정리와 마지막 확인까지 최대 3분 정도 걸릴 수 있습니다. 잠시 기다려 "
         L"주십시오.",
         0, true},
    };
    for (const Case& c : cases) {
        // A new clock per case means Scan sees its first tick, so no rate text can appear in the
        // expected details.
        RateClock clock;
        // A non-zero start value makes the reset visible: Scan has to write 0 here in every phase
        // of this table.
        uint32_t verifyTick = 777;
        Progress progress = ProgressText::Scan(c.counters, clock, verifyTick, 5000);
        EXPECT_EQ(progress.detail, c.detail) << c.what;
        EXPECT_DOUBLE_EQ(progress.value, c.value) << c.what;
        EXPECT_EQ(progress.indeterminate, c.indeterminate) << c.what;
        EXPECT_EQ(verifyTick, 0u) << c.what << ": only the content check keeps its tick";
    }
}

// The phase and sample step keep their defaults, which with the format flag lead to the deep
// scan's text. Both calls must share one clock, because the first one just sets the starting
// point.
TEST(ProgressTextTest, DeepFormatScanShowsRateOnceMeasured) {
    ScanCounters deep;
    deep.formatScan = true;
    deep.scanDone = 100;
    deep.scanTotal = 1000;
    deep.stepDone = 12;
    deep.carvedCount = 3;
    RateClock clock;
    uint32_t verifyTick = 0;
    std::wstring tail = L"\n옛 파일 기록 12개 · 머리글로 찾은 파일 3개 (읽기만 함)\n스캔이 완료되면 "
                        L"\"찾은파일_0000XX.dll\" 파일명은 (찾은 경우) 원래 파일명으로 변경됩니다.";
    EXPECT_EQ(ProgressText::Scan(deep, clock, verifyTick, 1000).detail,
              L"디스크 " + Mib(100) + L" / " + Mib(1000) + tail);
    // 400 MiB more in 4 s is 100 MiB/s, and the 500 MiB left take 5 s. The rate goes behind the
    // sizes, before the line break that starts the tail.
    deep.scanDone = 500;
    EXPECT_EQ(ProgressText::Scan(deep, clock, verifyTick, 5000).detail,
              L"디스크 " + Mib(500) + L" / " + Mib(1000) + L" · " + FormatByteSize(100ull * 1048576) +
                  L"/초 · 남은 시간 약 5초" + tail);
}

TEST(ProgressTextTest, ContentCheckBarFollowsCountOrTimeButStopsShortOfTheEnd) {
    ScanCounters check;
    check.phase = Ntfs::ScanPhase::Verifying;
    check.stepTotal = 200;
    RateClock clock;
    // Zero stands for a check that has not started. The first call stores its tick here, and the
    // later calls measure from it, so the variable has to outlive them.
    uint32_t verifyTick = 0;
    Progress first = ProgressText::Scan(check, clock, verifyTick, 1000);
    EXPECT_EQ(verifyTick, 1000u);
    EXPECT_EQ(
        first.detail,
        L"마지막 단계: 찾은 파일의 내용을 검사해 복구 가능성을 확인하는 중 (0 / 200)\n사진·문서·동영상이 "
        L"온전한지 확인합니다 (읽기만 함). 최대 3분 정도 걸릴 수 있습니다. 잠시 기다려 주십시오.");
    EXPECT_DOUBLE_EQ(first.value, 0);
    EXPECT_DOUBLE_EQ(ProgressText::Scan(check, clock, verifyTick, 1000 + 18000).value, 10) << "1 % per 1.8 s";
    EXPECT_DOUBLE_EQ(ProgressText::Scan(check, clock, verifyTick, 1000 + 600000).value, 99)
        << "time alone stops at 99";
    check.stepDone = 100;
    // 1.8 s are worth 1 %, while 100 of 200 steps are worth 50 %, so the count wins.
    EXPECT_DOUBLE_EQ(ProgressText::Scan(check, clock, verifyTick, 1000 + 1800).value, 50)
        << "the count leads";
    // More steps than the total are limited to 200 in both the text and the bar.
    check.stepDone = 300;
    Progress done = ProgressText::Scan(check, clock, verifyTick, 1000 + 600000);
    EXPECT_DOUBLE_EQ(done.value, 100);
    EXPECT_NE(done.detail.find(L"(200 / 200)"), std::wstring::npos);
}

// Without the flag, the first line of the running detail is kept under the stopping notice and the
// rest is cut; a detail without a line break is kept whole. With the flag, the detail is dropped
// altogether.
TEST(ProgressTextTest, StoppingWording) {
    EXPECT_EQ(ProgressText::Stopping(L"MFT 레코드 1 / 2 검사\n삭제된 항목 3개 발견", false),
              L"멈추는 중… 지금까지 찾은 항목은 남겨 둡니다.\nMFT 레코드 1 / 2 검사");
    EXPECT_EQ(ProgressText::Stopping(L"한 줄", false),
              L"멈추는 중… 지금까지 찾은 항목은 남겨 둡니다.\n한 줄");
    EXPECT_EQ(
        ProgressText::Stopping(L"디스크 1 / 2\n둘째 줄", true),
        L"멈추는 중… 지금까지 읽은 기록으로 원래 이름과 폴더 경로를 맞추고 있습니다.\n잠시 기다려 주세요.");
}

TEST(ProgressTextTest, DeepHint) {
    const std::wstring plain = L"정밀하게 추가로 스캔하려면 정밀스캔을 누르세요.";
    // The second line begins with the control character \x01, which is part of the expected text
    // and has to stay directly behind the line break.
    const std::wstring formatHint = plain + L"\n\x01"
                                            L"혹시 포맷한 디스크라면 [포맷 복구] 탭에서 복구를 진행하십시오.";
    const std::wstring disk =
        L"빠른 스캔은 이름과 폴더가 남은 파일을 찾았습니다. 디스크 전체를 읽어 이름 없이 남은 "
        L"사진·문서 등까지 찾으려면 정밀스캔을 누르세요. (디스크가 크면 오래 걸립니다)";
    // The format hint needs all three: no whole disk, no recycle bin and no rows. A whole disk
    // gets its own text whether rows were found or not.
    struct Case {
        bool wholeDisk;
        bool recycleBin;
        uint64_t rows;
        std::wstring detail;
    } cases[] = {{false, false, 0, formatHint},
                 {false, false, 5, plain},
                 {false, true, 0, plain},
                 {true, false, 0, disk},
                 {true, false, 9, disk}};
    for (const Case& c : cases) {
        DriveInfo source;
        source.wholeDisk = c.wholeDisk;
        source.recycleBin = c.recycleBin;
        EXPECT_EQ(ProgressText::DeepHintDetail(source, c.rows), c.detail)
            << c.wholeDisk << c.recycleBin << c.rows;
    }
    EXPECT_EQ(ProgressText::DeepHintTitle(1234), L"1,234개가 스캔되었습니다.");
    EXPECT_EQ(ProgressText::DeepHintTitle(0), L"0개가 스캔되었습니다.");
}

TEST(ScannedPathTest, LettersWithAndWithoutLongPathPrefix) {
    // The mask is a global shared by the whole process, so it is cleared first to keep marks from
    // elsewhere out of the exact comparison below.
    ScannedDriveMask = 0;
    MarkScannedPath(L"\\\\?\\e:\\images\\disk.img");
    MarkScannedPath(L"\\\\.\\PhysicalDrive0");
    MarkScannedPath(L"::RECYCLE");
    // Lower-case e sets the bit of E, 1 << 4 = 16. The equality also proves that the physical
    // drive and the recycle bin path set no bit.
    EXPECT_EQ(ScannedDriveMask.load(), 1u << ('E' - 'A'));
    // A letter counts only with its colon, before or after the long path prefix. So a lone E, a
    // UNC path, an empty path and a digit with a colon all count as not scanned.
    struct Case {
        const wchar_t* path;
        bool scanned;
    } cases[] = {
        {L"E:\\", true},  {L"e:", true},           {L"\\\\?\\E:\\x", true},      {L"\\\\?\\e:", true},
        {L"D:\\", false}, {L"\\\\?\\D:\\", false}, {L"\\\\?\\UNC\\s\\e", false}, {L"E", false},
        {L"", false},     {L"1:\\", false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsScannedPath(c.path), c.scanned) << std::wstring(c.path).c_str();
    ScannedDriveMask = 0; // only for the test: the program never clears it
}

// An imaging tick: source and image, the byte counts, the rate only in the first pass, the pass's
// line, what stayed unreadable, the resumed note, and the stopping text in place of all of it.
TEST(ProgressTextTest, ImagingTicks) {
    constexpr uint64_t kMiB = 1048576;
    ProgressText::ImageCounters counters;
    counters.total = 1000 * kMiB;
    counters.sourceName = L"디스크 1 · 외장 HDD";
    counters.imagePath = L"E:\\disk.img";
    const std::wstring head = L"디스크 1 · 외장 HDD → E:\\disk.img\n";
    const std::wstring pass1 = L"\n1단계: 성한 곳부터 읽는 중 (못 읽는 곳은 건너뜀)";
    const std::wstring pass2 = L"\n2단계: 건너뛴 곳을 작게 나눠 다시 읽는 중";
    // The total is fixed, so just the done amount varies between the expected lines.
    auto sizes = [&](uint64_t done) { return FormatByteSize(done) + L" / " + FormatByteSize(1000 * kMiB); };

    RateClock clock;
    counters.done = 100 * kMiB;
    Progress first = ProgressText::Imaging(counters, clock, 10000);
    EXPECT_EQ(first.detail, head + sizes(100 * kMiB) + pass1);
    EXPECT_EQ(first.value, 10);
    EXPECT_FALSE(first.indeterminate);
    EXPECT_EQ(clock.tick, 10000u) << "the first tick starts the rate";

    // 400 MiB in 4 s: 100 MiB/s, 500 MiB left in 5 s.
    counters.done = 500 * kMiB;
    // The pass number still has its default here, which gives the first pass's wording and lets
    // the rate appear.
    EXPECT_EQ(ProgressText::Imaging(counters, clock, 14000).detail, head + sizes(500 * kMiB) + L" · " +
                                                                        FormatByteSize(100 * kMiB) +
                                                                        L"/초 · 남은 시간 약 5초" + pass1);

    // The clock is already running and more than 3 s have passed, so a missing rate in the
    // expected text comes from the pass, not from the measuring time.
    counters.pass = 2;
    counters.done = 2000 * kMiB; // limited to the total
    counters.unreadable = 1536;
    counters.resumed = true;
    Progress second = ProgressText::Imaging(counters, clock, 20000);
    EXPECT_EQ(second.detail, head + sizes(1000 * kMiB) + pass2 + L" · 끝내 못 읽은 곳 " +
                                 FormatByteSize(1536) + L" · 이어서 만드는 중");
    EXPECT_EQ(second.value, 100);

    // All other fields stay set from the second pass, which shows that stopping overrides them.
    counters.stopping = true;
    EXPECT_EQ(ProgressText::Imaging(counters, clock, 20200).detail,
              L"멈추는 중… 지금까지 읽은 것은 남겨 두고, 나중에 이어서 만들 수 있습니다.");

    // Before the source's size is known the bar moves without a fraction.
    ProgressText::ImageCounters unknown;
    // A default total of 0 leaves nothing to divide by; the separate clock keeps the earlier
    // measurement out.
    RateClock fresh;
    EXPECT_TRUE(ProgressText::Imaging(unknown, fresh, 1000).indeterminate);
}

} // namespace
