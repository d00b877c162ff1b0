/*
 * Turns the facts of one finished scan into a single message, working on strings alone. Compose
 * takes the first case that fits: a failure text, then no rows with a log to point at, then the
 * summary. The summary pairs a short text for the bar with a long one for the tooltip, and a
 * carried restore text goes in front of both. Several functions dereference the source pointer
 * without a test, so it must be set before they are called.
 */
#include "ui/results/scan_summary.h"

#include "storage/text_utils.h"

namespace ScanSummary {
namespace {

// Read failures up to this many are the noise of a healthy disk and go unmentioned.
constexpr uint64_t kReadFailureNoteFrom = 8;

std::wstring LongOpening(const DriveInfo& source) {
    if (source.recycleBin)
        return L"휴지통에 있거나 휴지통에서 찾은 항목 ";
    if (source.wholeDisk)
        return source.name + L"에서 포맷 전 항목 ";
    return source.name + L"에서 삭제된 항목 ";
}

std::wstring ShortOpening(const DriveInfo& source) {
    if (source.recycleBin)
        return L"휴지통 항목 ";
    if (source.wholeDisk)
        return L"포맷 전 항목 ";
    return L"삭제된 항목 ";
}

// " <before><count><after>" when count is above 0, else nothing.
std::wstring CountNote(uint64_t count, const wchar_t* before, const wchar_t* after) {
    if (count == 0)
        return {};
    return before + GroupDigits(count) + after;
}

// The advice tied to this note is to copy the disk into an image first, which has no use when the
// source already is an image. 7 failures stay silent, 8 are mentioned.
bool ReadFailuresWorthNoting(const Facts& facts) {
    return !facts.source->recycleBin && facts.source->kind != DriveInfo::ImageFile &&
           facts.readFailures >= kReadFailureNoteFrom;
}

// A text left by a restore waits while some other source is scanned: carryConsumed then stays
// false and the completion is not told to clear it.
bool CarryApplies(const Facts& facts) {
    return facts.source->recycleBin && !facts.carryText.empty();
}

// One row is enough to turn "cannot scan" into "stopped midway". The deep-scan and carry flags
// keep their false defaults, so a carried text outlives a failed scan.
Message FailureMessage(const Facts& facts) {
    Message message;
    message.form = Form::Failure;
    message.severity = widgets::kSeverityError;
    message.title = facts.rows.made > 0 ? L"스캔이 중간에 멈췄습니다" : L"스캔할 수 없습니다";
    message.text = facts.failure;
    if (!facts.logPath.empty())
        message.text += L"\n스캔 기록: " + facts.logPath;
    message.folder = facts.logFolder;
    return message;
}

} // namespace

std::wstring Title(bool stopped) {
    return stopped ? L"스캔 멈춤 (찾은 만큼 표시)" : L"스캔 완료";
}

std::wstring LongSummary(const Facts& facts) {
    const RowClasses& rows = facts.rows;
    // The classes in the brackets are listed even when they are 0, unlike the notes after them.
    std::wstring text = LongOpening(*facts.source) + GroupDigits(rows.made) +
                        L"개를 찾았습니다. (복구 가능성 좋음 " + GroupDigits(rows.good) + L" · 중간 " +
                        GroupDigits(rows.medium) + L" · 나쁨 " + GroupDigits(rows.bad) + L" · 이름만 " +
                        GroupDigits(rows.nameOnly) + L" · 폴더 " + GroupDigits(rows.folders) + L")";
    // Each note begins with its own space, so whichever of them are present join into running text
    // without separators.
    text += CountNote(rows.carved, L" 빈 공간에서 찾은 파일 ", L"개 포함.");
    text += CountNote(rows.fromLogFile, L" 변경 기록에서 위치까지 찾은 파일 ", L"개 포함.");
    // The count is signed while CountNote takes an unsigned one: without this test -1 would be
    // printed as a number of twenty digits.
    if (facts.raisedToGood > 0)
        text += CountNote(facts.raisedToGood, L" 내용을 검사해 온전함을 확인하고 \"좋음\"으로 올린 파일 ",
                          L"개 포함.");
    if (facts.restorePointMatches > 0)
        text += CountNote(facts.restorePointMatches,
                          L" Windows 복원 지점에 온전한 사본이 남아 있어 \"좋음\"이 된 파일 ", L"개 포함.");
    if (ReadFailuresWorthNoting(facts))
        text += L" 스캔하는 동안 디스크 읽기 오류가 " + GroupDigits(facts.readFailures) +
                L"번 났습니다. 디스크 상태가 나쁠 수 있습니다. 전문가 도움을 받을 수 있다면 [포맷 복구] 탭의 "
                L"[디스크 "
                L"이미지 만들기](전문가용)로 디스크를 먼저 파일로 떠 두고 그 이미지로 복구하면 원본을 더 "
                L"상하게 하지 "
                L"않습니다.";
    text += CountNote(
        rows.nameOnly, L" \"이름만\" ",
        L"개는 지운 뒤 기록 자리가 다시 쓰여 이름과 폴더만 남은 파일입니다. 데이터는 빈 공간에 남아 있을 "
        L"수 있어, 정밀 스캔으로 찾아 크기·형식이 맞으면 원래 이름과 폴더를 붙여 줍니다.");
    text += CountNote(rows.excluded, L" 시스템·캐시·임시 파일 ", L"개는 목록에서 뺐습니다.");
    if (SsdSource(*facts.source))
        text += L" SSD 는 파일을 지우면 Windows 가 곧 그 자리를 비우는(TRIM) 경우가 많아, 찾은 파일도 내용이 "
                L"0 으로 "
                L"비어 있을 수 있습니다. 미리보기에서 \"내용이 지워졌습니다\"로 나오면 그런 경우입니다.";
    text += L" 복구할 항목을 고른 뒤 아래에서 다른 드라이브의 복구파일 저장위치를 지정하세요.";
    return text;
}

std::wstring ShortSummary(const Facts& facts) {
    const RowClasses& rows = facts.rows;
    std::wstring text = ShortOpening(*facts.source) + GroupDigits(rows.made) + L"개 · 좋음 " +
                        GroupDigits(rows.good) + L" · 중간 " + GroupDigits(rows.medium) + L" · 나쁨 " +
                        GroupDigits(rows.bad);
    // Only these two classes vanish at 0. With 12 rows, 5 good, 4 medium, 3 bad and nothing else,
    // a plain drive gives "삭제된 항목 12개 · 좋음 5 · 중간 4 · 나쁨 3".
    text += CountNote(rows.nameOnly, L" · 이름만 ", L"");
    text += CountNote(rows.folders, L" · 폴더 ", L"");
    if (SsdSource(*facts.source))
        text += L" · SSD: 지운 뒤 내용이 비워졌을 수 있음";
    return text;
}

bool SsdSource(const DriveInfo& source) {
    // The search is case-sensitive and matches the letters anywhere in the description.
    return !source.recycleBin && source.detail1.find(L"SSD") != std::wstring::npos;
}

Message Compose(const Facts& facts) {
    // Tested before the rows, so a scan that failed after finding some items still reports the
    // failure.
    if (!facts.failure.empty())
        return FailureMessage(facts);
    Message message;
    message.carryConsumed = CarryApplies(facts);
    // Set ahead of the no-result branch, so that a completed quick scan that found nothing also
    // leads on to the deep scan.
    bool noHint = facts.source->recycleBin || facts.stopped || facts.deep;
    message.deepHint = !noHint;
    // The warning exists to point at the log. Without a log, an empty result falls through to the
    // summary and shows zero counts.
    if (facts.rows.made == 0 && !facts.logPath.empty()) {
        message.form = Form::NoResult;
        message.severity = widgets::kSeverityWarning;
        message.title = L"찾은 항목 없음";
        message.text =
            L"지운 항목을 찾지 못했습니다. 원인을 살펴볼 수 있도록 스캔 기록을 남겼습니다: " + facts.logPath;
        message.folder = facts.logFolder;
        return message;
    }
    message.form = Form::Summary;
    message.severity = facts.stopped ? widgets::kSeverityInfo : widgets::kSeveritySuccess;
    message.title = Title(facts.stopped);
    message.text = ShortSummary(facts);
    message.tip = LongSummary(facts);
    if (message.carryConsumed) {
        message.text = facts.carryText + L" · " + message.text;
        message.tip = facts.carryText + L"\n" + message.tip;
    }
    // A stopped or deep run gets no hint, but keeps the link when it can be continued: noHint is
    // true, and canContinueDeep alone decides.
    message.deepLink = !noHint || facts.canContinueDeep;
    return message;
}

} // namespace ScanSummary
