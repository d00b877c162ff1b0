// The check of a file after it was saved: its status and note in the result window.
#include "engine/recover.h"
#include "engine/recover_run.h"
#include "storage/entry_stream.h"

namespace Ntfs {
namespace {

const wchar_t kPartialNote[] = L"원본에서 읽지 못했거나 덮어써진 부분이 있음";
const wchar_t kNotCheckableNote[] = L"이 형식은 내용을 검사할 수 없음 (읽기 문제는 없음)";
const wchar_t kCheckFailedNote[] = L"저장은 했지만 내용 검사를 끝내지 못함";

// The content checks of the file formats are not part of this build yet, so every saved file is
// of a type whose content cannot be rated: its Result says how the copy went, without reading.
void CheckSavedFile(RecoverRun& run, const std::wstring& path, const Entry& entry, int32_t copyResult) {
    bool partial = copyResult == CopyResult::Partial;
    AddResult(*run.state, path, entry.size, partial ? ResultStatus::PartlyDamaged : ResultStatus::Unchecked,
              partial ? kPartialNote : kNotCheckableNote);
}

} // namespace

void CheckSavedFileGuarded(RecoverRun& run, const std::wstring& path, const Entry& entry, int32_t copyResult,
                           std::shared_ptr<std::vector<uint8_t>> content) {
    content.reset(); // read back from the file once there is a check that needs the bytes
    try {
        CheckSavedFile(run, path, entry, copyResult);
    } catch (...) {
        bool partial = copyResult == CopyResult::Partial;
        AddResult(*run.state, path, entry.size,
                  partial ? ResultStatus::PartlyDamaged : ResultStatus::Unchecked, kCheckFailedNote);
    }
    ++run.state->recovered;
}

} // namespace Ntfs
