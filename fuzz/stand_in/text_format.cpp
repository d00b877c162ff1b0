// storage/text_format.cpp needs the shell's size texts and the user's locale, so it is not part of
// the fuzz build; the format scan's folder names need three of its functions, which stand in here
// over the stand-in system's own case and time calls.
#include <windows.h>

#include <string>

#include "storage/text_utils.h"

std::wstring GroupDigits(uint64_t value) {
    const std::wstring digits = std::to_wstring(value);
    std::wstring text;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += L',';
        text += digits[i];
    }
    return text;
}

std::wstring LowerCopy(std::wstring text) {
    if (!text.empty())
        CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

namespace Ntfs {

uint16_t FileTimeYear(uint64_t fileTime) {
    if (static_cast<int64_t>(fileTime) <= 0)
        return 0;
    FILETIME utc{static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
    SYSTEMTIME time;
    return FileTimeToSystemTime(&utc, &time) ? time.wYear : 0;
}

} // namespace Ntfs
