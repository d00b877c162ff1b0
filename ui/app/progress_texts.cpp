/*
 * Turns counter snapshots of a scan or imaging run into the detail text and bar value of the
 * progress card. Scan picks a helper by phase, and Imaging does the same work for disk images;
 * both return a new Progress at every tick. Nothing is remembered here between ticks: the start of
 * the rate measurement and of the content check live in the caller's RateClock and verifyTick. The
 * caller has to pass the same two variables throughout a run and zero the clock's tick for a new
 * measurement.
 */
#include "ui/app/progress_texts.h"

#include <algorithm>

#include "storage/run_states.h"
#include "storage/text_utils.h"

namespace ProgressText {
namespace {

constexpr double kMiB = 1048576.0;

// The bar of done of total: measured once the total is known, moving until then.
void SetBar(Progress& progress, uint64_t done, uint64_t total) {
    progress.indeterminate = total == 0;
    // The value is a percentage, so 50 of 200 gives 25.0. A total of 0 must not reach the
    // division. done is not limited here: a caller whose count may pass its total clamps it first.
    progress.value = total == 0 ? 0 : static_cast<double>(done) * 100.0 / static_cast<double>(total);
}

std::wstring Mib(uint64_t count) {
    return FormatByteSize(count * 1048576ull);
}

std::wstring CountPair(uint64_t done, uint64_t total) {
    return GroupDigits(done) + L" / " + GroupDigits(total);
}

Progress ContentCheck(const ScanCounters& counters, uint32_t& verifyTick, uint32_t now) {
    Progress progress;
    uint64_t total = counters.stepTotal;
    // The clamp keeps the text from showing more than the total and the bar from passing 100.
    // While the total is still 0, done becomes 0 too and the bar stays indeterminate.
    uint64_t done = std::min(counters.stepDone, total);
    progress.detail =
        L"마지막 단계: 찾은 파일의 내용을 검사해 복구 가능성을 확인하는 중 (" + CountPair(done, total) +
        L")\n사진·문서·동영상이 온전한지 확인합니다 (읽기만 함). 최대 3분 정도 걸릴 수 있습니다. 잠시 "
        L"기다려 주십시오.";
    SetBar(progress, done, total);
    // 0 means that the check has not been seen before, so this tick becomes its start. The
    // variable is the caller's, which carries the start over to later ticks.
    if (verifyTick == 0)
        verifyTick = now;
    // The count may stand still for a long file; time keeps the bar moving, but never to the end.
    uint32_t elapsed = now - verifyTick;
    // Time adds one percent per 1800 ms: after 90 s it gives 50, and it reaches its limit of 99
    // after 178.2 s, close to the three minutes named in the text. The larger value wins, so a
    // count that runs ahead of the time is shown as it is.
    progress.value = std::max(progress.value, static_cast<double>(std::min<uint32_t>(99, elapsed / 1800)));
    return progress;
}

// sampleStep 1 and 2 are the two halves of the quick scan; any other value gets the text of the
// full read. Only that last text calls Rate, so the clock does not start during the quick steps.
// Step 1 prints plain counts, while the other two treat the same counters as MiB.
Progress FormatStructures(const ScanCounters& counters, RateClock& clock, uint32_t now) {
    Progress progress;
    uint64_t total = counters.scanTotal;
    uint64_t done = std::min(counters.scanDone, total);
    SetBar(progress, done, total);
    if (counters.sampleStep == 1) {
        progress.detail = L"빠른 스캔 1/2: 옛 파일 기록이 남은 자리를 찾는 중 (" + CountPair(done, total) +
                          L")\n디스크를 듬성듬성 살펴봅니다 (읽기만 함). 이름 없이 남은 파일은 끝난 뒤 [정밀 "
                          L"스캔]으로 찾을 수 있습니다.";
    } else if (counters.sampleStep == 2) {
        progress.detail = L"빠른 스캔 2/2: 옛 파일 기록 읽는 중 " + Mib(done) + L" / " + Mib(total) +
                          L"\n옛 파일 기록 " + GroupDigits(counters.stepDone) + L"개 (읽기만 함)";
    } else {
        progress.detail =
            L"디스크 " + Mib(done) + L" / " + Mib(total) + Rate(clock, now, done, total, kMiB) +
            L"\n옛 파일 기록 " + GroupDigits(counters.stepDone) + L"개 · 머리글로 찾은 파일 " +
            GroupDigits(counters.carvedCount) +
            L"개 (읽기만 함)\n스캔이 완료되면 \"찾은파일_0000XX.dll\" 파일명은 (찾은 경우) 원래 "
            L"파일명으로 변경됩니다.";
    }
    return progress;
}

// Picks the noun for what the Structures counts measure. The label is compared exactly, and one
// that matches neither case, an empty one included, counts folders.
std::wstring RecordLabel(const std::wstring& sourceLabel) {
    if (sourceLabel == L"NTFS")
        return L"MFT 레코드 ";
    if (sourceLabel == L"휴지통")
        return L"드라이브 ";
    return L"폴더 ";
}

Progress Structures(const ScanCounters& counters) {
    Progress progress;
    progress.detail = RecordLabel(counters.sourceLabel) + CountPair(counters.scanDone, counters.scanTotal) +
                      L" 검사\n삭제된 항목 " + GroupDigits(counters.rowsFed) + L"개 발견";
    SetBar(progress, counters.scanDone, counters.scanTotal);
    return progress;
}

Progress Carving(const ScanCounters& counters, RateClock& clock, uint32_t now) {
    Progress progress;
    // The carve counters are in clusters. A size that is zero or negative is replaced by 4096, so
    // the amounts and the rate do not collapse to zero: 1000 clusters then show as 4,096,000
    // bytes.
    uint64_t cluster = counters.clusterSize > 0 ? static_cast<uint64_t>(counters.clusterSize) : 4096;
    progress.detail =
        L"빈 공간 " + FormatByteSize(counters.carveDone * cluster) + L" / " +
        FormatByteSize(counters.carveTotal * cluster) +
        Rate(clock, now, counters.carveDone, counters.carveTotal, static_cast<double>(cluster)) +
        L"\n빈 공간에서 찾은 파일 " + GroupDigits(counters.carvedCount) + L"개 · 전체 " +
        GroupDigits(counters.rowsFed) + L"개 (멈춰도 찾은 것은 남음)";
    SetBar(progress, counters.carveDone, counters.carveTotal);
    return progress;
}

Progress ExtraSources(const ScanCounters& counters) {
    Progress progress;
    uint64_t total = counters.stepTotal;
    progress.detail = L"변경 기록($LogFile)과 폴더 색인에서 지운 파일 더 찾는 중\n찾은 항목 " +
                      GroupDigits(counters.rowsFed) + L"개";
    SetBar(progress, std::min(counters.stepDone, total), total);
    return progress;
}

Progress Finishing(const ScanCounters& counters) {
    Progress progress;
    // Only a format scan with a known total gets a measured bar. Otherwise the Progress keeps its
    // defaults, value 0 and indeterminate, and the text gives just the number of rows.
    if (counters.formatScan && counters.stepTotal > 0) {
        uint64_t total = counters.stepTotal;
        uint64_t done = std::min(counters.stepDone, total);
        progress.detail = L"찾은 항목 정리 중: 파일 첫머리가 형식과 맞는지 확인 (" + CountPair(done, total) +
                          L")\n읽기만 하며, 끝나면 목록을 보여 드립니다.";
        SetBar(progress, done, total);
        return progress;
    }
    progress.detail = L"찾은 항목 정리 중… (" + GroupDigits(counters.rowsFed) +
                      L"개)\n정리와 마지막 확인까지 최대 3분 정도 걸릴 수 있습니다. 잠시 기다려 주십시오.";
    return progress;
}

// The part of a disk card's name before its first " · " (the whole name when it is short).
std::wstring DiskTitleStem(const std::wstring& name) {
    size_t separator = name.find(L" · ");
    if (separator == std::wstring::npos || name.size() < 3)
        return name;
    return name.substr(0, separator);
}

} // namespace

std::wstring TimeLeft(uint64_t seconds) {
    // The divisions round down: 3725 s is 1 hour, and the remaining 125 s give 2 minutes, with the
    // last 5 s dropped.
    if (seconds >= 3600)
        return std::to_wstring(seconds / 3600) + L"시간 " + std::to_wstring(seconds % 3600 / 60) + L"분";
    if (seconds >= 60)
        return std::to_wstring(seconds / 60) + L"분";
    return std::to_wstring(seconds) + L"초";
}

std::wstring Rate(RateClock& clock, uint32_t now, uint64_t done, uint64_t total, double unitBytes) {
    // The first call only records where the measurement begins. Work done before it, as in a
    // resumed image, is therefore left out of the rate. If now happens to be 0, the clock still
    // counts as not begun and the next call starts it.
    if (clock.tick == 0) {
        clock.tick = now;
        clock.startDone = done;
        return {};
    }
    // Unsigned subtraction stays right when the tick counter wraps past zero between the two
    // readings.
    uint32_t elapsed = now - clock.tick;
    // Requiring progress since the start also keeps the rate above zero, which the division for
    // the time left depends on.
    if (elapsed <= 3000 || done <= clock.startDone)
        return {};
    // With startDone 100, done 500 and 4000 ms elapsed, the rate is 400 * 1000 / 4000 = 100 units
    // a second. A total of 1500 then leaves 1000 units, or 10 s.
    double rate = static_cast<double>(done - clock.startDone) * 1000.0 / elapsed;
    // Without the comparison, a done count above the total would wrap around to a huge remainder.
    uint64_t seconds = total > done ? static_cast<uint64_t>(static_cast<double>(total - done) / rate) : 0;
    auto bytesPerSecond = static_cast<uint64_t>(rate * unitBytes);
    return L" · " + FormatByteSize(bytesPerSecond) + L"/초 · 남은 시간 약 " + TimeLeft(seconds);
}

std::wstring ScanTitle(const DriveInfo& card, bool deep) {
    if (card.recycleBin)
        return L"휴지통 읽는 중";
    if (card.wholeDisk)
        return DiskTitleStem(card.name) + (deep ? L" 포맷 복구 정밀 스캔 중" : L" 포맷 복구 빠른 스캔 중");
    return card.name + (deep ? L" 정밀 스캔 중" : L" 스캔 중");
}

Progress Scan(const ScanCounters& counters, RateClock& clock, uint32_t& verifyTick, uint32_t now) {
    if (counters.phase == Ntfs::ScanPhase::Verifying)
        return ContentCheck(counters, verifyTick, now);
    // Cleared in every other phase, so that a later content check measures its time from its own
    // first tick.
    verifyTick = 0;
    switch (counters.phase) {
    case Ntfs::ScanPhase::Structures:
        return counters.formatScan ? FormatStructures(counters, clock, now) : Structures(counters);
    case Ntfs::ScanPhase::Carving:
        return Carving(counters, clock, now);
    case Ntfs::ScanPhase::ExtraSources:
        return ExtraSources(counters);
    default:
        return Finishing(counters);
    }
}

Progress Imaging(const ImageCounters& counters, RateClock& clock, uint32_t now) {
    Progress progress;
    uint64_t total = counters.total;
    uint64_t done = std::min(counters.done, total);
    SetBar(progress, done, total);
    // The bar is already set and stays where it was; returning here leaves the clock untouched.
    if (counters.stopping) {
        progress.detail = L"멈추는 중… 지금까지 읽은 것은 남겨 두고, 나중에 이어서 만들 수 있습니다.";
        return progress;
    }
    std::wstring rate = Rate(clock, now, done, total, 1.0);
    progress.detail = counters.sourceName + L" → " + counters.imagePath + L"\n" + FormatByteSize(done) +
                      L" / " + FormatByteSize(total) + (counters.pass == 1 ? rate : std::wstring());
    progress.detail += counters.pass == 1 ? L"\n1단계: 성한 곳부터 읽는 중 (못 읽는 곳은 건너뜀)"
                                          : L"\n2단계: 건너뛴 곳을 작게 나눠 다시 읽는 중";
    if (counters.unreadable > 0)
        progress.detail += L" · 끝내 못 읽은 곳 " + FormatByteSize(counters.unreadable);
    if (counters.resumed)
        progress.detail += L" · 이어서 만드는 중";
    return progress;
}

std::wstring Stopping(const std::wstring& detail, bool wholeDisk) {
    if (wholeDisk)
        return L"멈추는 중… 지금까지 읽은 기록으로 원래 이름과 폴더 경로를 맞추고 있습니다.\n잠시 기다려 "
               L"주세요.";
    // Only the first line of the detail is kept. Without a line break find returns npos, and
    // substr then takes the whole text.
    return L"멈추는 중… 지금까지 찾은 항목은 남겨 둡니다.\n" + detail.substr(0, detail.find(L'\n'));
}

std::wstring DeepHintTitle(uint64_t rows) {
    return GroupDigits(rows) + L"개가 스캔되었습니다.";
}

std::wstring DeepHintDetail(const DriveInfo& source, uint64_t rows) {
    if (source.wholeDisk)
        return L"빠른 스캔은 이름과 폴더가 남은 파일을 찾았습니다. 디스크 전체를 읽어 이름 없이 남은 "
               L"사진·문서 "
               L"등까지 찾으려면 정밀스캔을 누르세요. (디스크가 크면 오래 걸립니다)";
    std::wstring detail = L"정밀하게 추가로 스캔하려면 정밀스캔을 누르세요.";
    if (rows == 0 && !source.recycleBin)
        detail += L"\n\x01"
                  L"혹시 포맷한 디스크라면 [포맷 복구] 탭에서 복구를 진행하십시오.";
    return detail;
}

} // namespace ProgressText
