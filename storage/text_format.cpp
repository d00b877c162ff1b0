// Number, size and time texts for the user interface and the logs, and case and blank trimming.
#include "storage/text_utils.h"

#include <shlwapi.h>

#include <cwchar>
#include <cwctype>

namespace {

bool ToFileTime(uint64_t value, FILETIME& fileTime) {
    // FILETIME conversions reject values with the top bit set; zero means "no time" throughout.
    if (static_cast<int64_t>(value) <= 0)
        return false;
    fileTime.dwLowDateTime = static_cast<DWORD>(value);
    fileTime.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return true;
}

} // namespace

std::wstring GroupDigits(uint64_t value) {
    const std::wstring digits = std::to_wstring(value);
    std::wstring text;
    // Room for the digits and their commas, so the appends below need not reallocate: 7 digits
    // reserve 7 + 2 = 9 characters.
    text.reserve(digits.size() + digits.size() / 3);
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come number a multiple of 3: with 1000000 that
        // is before index 1 (6 left) and index 4 (3 left). The i > 0 test keeps 100000 from
        // starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += L',';
        text += digits[i];
    }
    return text;
}

std::wstring FormatByteSize(uint64_t bytes) {
    wchar_t buffer[64] = {};
    if (!StrFormatByteSizeW(static_cast<LONGLONG>(bytes), buffer, 64))
        return {};
    return buffer;
}

std::wstring FormatFileTime(uint64_t fileTime) {
    FILETIME utc;
    FILETIME local;
    SYSTEMTIME time;
    // Each call fills the variable the next one reads, so the tests must stay in this order and
    // stop at the first failure.
    if (!ToFileTime(fileTime, utc) || !FileTimeToLocalFileTime(&utc, &local) ||
        !FileTimeToSystemTime(&local, &time))
        return {};
    wchar_t buffer[32];
    swprintf(buffer, 32, L"%04u-%02u-%02u %02u:%02u", unsigned{time.wYear}, unsigned{time.wMonth},
             unsigned{time.wDay}, unsigned{time.wHour}, unsigned{time.wMinute});
    return buffer;
}

std::wstring LowerCopy(std::wstring text) {
    // The length is passed along, so the lower-casing does not stop at a null character inside the
    // text.
    if (!text.empty())
        CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

std::wstring TrimSpaces(std::wstring text) {
    size_t end = text.size();
    // The end is trimmed first and then bounds the search from the front. For an all-blank text
    // end reaches 0, begin stays 0 and substr gives "".
    while (end > 0 && iswspace(text[end - 1]))
        --end;
    size_t begin = 0;
    while (begin < end && iswspace(text[begin]))
        ++begin;
    return text.substr(begin, end - begin);
}

namespace Ntfs {

uint16_t FileTimeYear(uint64_t fileTime) {
    FILETIME utc;
    SYSTEMTIME time;
    if (!ToFileTime(fileTime, utc) || !FileTimeToSystemTime(&utc, &time))
        return 0;
    return time.wYear;
}

} // namespace Ntfs
