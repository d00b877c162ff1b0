// The check of a file after it was saved: its content rated, a damaged file repaired in place with
// the old one kept beside it, a damaged photo's preview picture or a damaged document's text saved
// beside it, and its status and note in the result window.
#include <cwctype>
#include <new>

#include "engine/file_ops.h"
#include "engine/preview_side_files.h"
#include "engine/recover.h"
#include "engine/recover_run.h"
#include "formats/file_check.h"
#include "formats/repair.h"
#include "formats/text_extract.h"
#include "storage/entry_stream.h"
#include "storage/output_names.h"

namespace Ntfs {
namespace {

constexpr uint64_t kLargestChecked = 256ull << 20; // the largest file read back whole

const wchar_t kPartialNote[] = L"원본에서 읽지 못했거나 덮어써진 부분이 있음";
const wchar_t kNotCheckableNote[] = L"이 형식은 내용을 검사할 수 없음 (읽기 문제는 없음)";
const wchar_t kIntactNote[] = L"내용 검사 통과";
const wchar_t kWontOpenNote[] = L"내용 검사 실패: 다른 파일이 덮어썼거나 조각이 어긋나 열리지 않을 수 있음";
const wchar_t kBackupKeptNote[] = L" · 고치기 전 파일도 함께 남김";
const wchar_t kPreviewSavedNote[] = L" · 사진 속 작은 미리보기 그림을 \"(미리보기)\" 로 따로 살림";
const wchar_t kTextSavedNote[] = L" · 읽을 수 있는 글을 \"(글만).txt\" 로 따로 살림";
const wchar_t kCheckFailedNote[] = L"저장은 했지만 내용 검사를 끝내지 못함";

std::wstring LowerExtension(const std::wstring& name) {
    const size_t dot = name.rfind(L'.');
    std::wstring ext = dot == std::wstring::npos ? std::wstring() : name.substr(dot);
    for (wchar_t& c : ext)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return ext;
}

bool IsJpeg(const std::wstring& ext) {
    return ext == L".jpg" || ext == L".jpeg" || ext == L".jpe";
}

// Saves the EXIF preview picture of the photo as it was read (before any repair) beside it, when
// the picture is intact by its own check. Every failure ends only this step, silently.
void SavePreviewPicture(RecoverRun& run, const std::wstring& path, const std::vector<uint8_t>& photo,
                        std::wstring& note) {
    size_t offset = 0;
    uint32_t length = 0;
    if (!FindExifPreview(photo.data(), photo.size(), offset, length))
        return;
    if (FileCheck::Check(photo.data() + offset, length, L".jpg") !=
        static_cast<int>(FileCheck::Verdict::Intact))
        return;
    ExclusiveLock hold(run.nameLock);
    if (WriteNewFile(UniquePath(PathStem(path) + L" (미리보기).jpg"), photo.data() + offset, length))
        note += kPreviewSavedNote;
}

// Saves the readable text of the document as it was read beside it. Every failure ends only this
// step, silently.
void SaveText(RecoverRun& run, const std::wstring& path, const Entry& entry, const std::wstring& ext,
              const std::vector<uint8_t>& document, std::wstring& note) {
    std::wstring text;
    if (!FileCheck::ExtractText(document.data(), static_cast<uint32_t>(document.size()), ext, text))
        return;
    const std::string bytes = TextFileBytes(entry.name, text);
    ExclusiveLock hold(run.nameLock);
    if (WriteNewFile(UniquePath(PathStem(path) + L" (글만).txt"), bytes.data(), bytes.size()))
        note += kTextSavedNote;
}

// Rates a saved file and repairs it when damaged. content holds the saved bytes when they were
// kept during the copy (exactly the entry's size), else the file is read back into it.
void CheckSavedFile(RecoverRun& run, const std::wstring& path, const Entry& entry, int32_t copyResult,
                    std::vector<uint8_t>& content) {
    RecoverState& state = *run.state;
    const bool partial = copyResult == CopyResult::Partial;
    uint8_t status = partial ? ResultStatus::PartlyDamaged : ResultStatus::Unchecked;
    std::wstring note = partial ? kPartialNote : L"";
    const std::wstring ext = LowerExtension(entry.name);
    const bool checkable = FileCheck::IsCheckable(ext);
    const bool textExtractable = FileCheck::IsTextExtractable(ext);
    // A document without a check of its own is read only for its text, and only when damaged.
    if ((!checkable && (!textExtractable || !partial)) || entry.size > kLargestChecked) {
        if (!partial)
            note = kNotCheckableNote;
        AddResult(state, path, entry.size, status, note);
        return;
    }
    if (content.size() != entry.size && !ReadWholeFile(LongPath(path), content)) {
        AddResult(state, path, entry.size, status, note);
        return;
    }
    std::vector<uint8_t> salvage;
    if (IsJpeg(ext) || textExtractable)
        salvage = content;
    const int verdict = checkable
                            ? FileCheck::Check(content.data(), static_cast<uint32_t>(content.size()), ext)
                            : static_cast<int>(FileCheck::Verdict::Unknown);
    if (verdict == static_cast<int>(FileCheck::Verdict::Intact)) {
        status = ResultStatus::Intact;
        note = kIntactNote;
    } else if (verdict == static_cast<int>(FileCheck::Verdict::Damaged)) {
        std::wstring repairNote;
        bool outOfMemory = false;
        bool replaced = false;
        if (FileCheck::Repair(ext, content, repairNote, &outOfMemory)) {
            ExclusiveLock hold(run.nameLock);
            replaced = ReplaceWithBackup(path, content);
        } else if (outOfMemory) {
            // Not a verdict on the file: the check could not finish.
            throw std::bad_alloc();
        }
        if (replaced) {
            status = ResultStatus::Repaired;
            note = repairNote + kBackupKeptNote;
            ++state.repaired;
        } else {
            status = ResultStatus::WontOpen;
            note = kWontOpenNote;
        }
    }
    if (!salvage.empty() && (status == ResultStatus::Repaired || status == ResultStatus::PartlyDamaged ||
                             status == ResultStatus::WontOpen)) {
        try {
            if (IsJpeg(ext))
                SavePreviewPicture(run, path, salvage, note);
            else if (textExtractable && status != ResultStatus::Repaired)
                SaveText(run, path, entry, ext, salvage, note);
        } catch (const std::bad_alloc&) {
            // The side file is a bonus; the file's own result stands.
        }
    }
    AddResult(state, path, entry.size, status, note);
}

} // namespace

void CheckSavedFileGuarded(RecoverRun& run, const std::wstring& path, const Entry& entry, int32_t copyResult,
                           std::shared_ptr<std::vector<uint8_t>> content) {
    try {
        CheckSavedFile(run, path, entry, copyResult, *content);
    } catch (...) {
        bool partial = copyResult == CopyResult::Partial;
        AddResult(*run.state, path, entry.size,
                  partial ? ResultStatus::PartlyDamaged : ResultStatus::Unchecked, kCheckFailedNote);
    }
    content.reset();
    ++run.state->recovered;
}

} // namespace Ntfs
