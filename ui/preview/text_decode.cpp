#include "ui/preview/text_decode.h"

#include <windows.h>

#include <climits>
#include <initializer_list>

namespace preview {

namespace {

constexpr unsigned kUtf8 = 65001;
constexpr unsigned kKorean = 949;
constexpr unsigned kAnsi = 0;
constexpr unsigned long kStrict = 0x8; // MB_ERR_INVALID_CHARS: fail on an invalid sequence

// How much of the first 4 KiB is read for the UTF-16 guess, and its least length.
constexpr size_t kGuessWindow = 4096;
constexpr size_t kGuessMinimum = 8;

bool StartsWith(const uint8_t* bytes, size_t n, std::initializer_list<uint8_t> mark) {
    if (n < mark.size())
        return false;
    size_t i = 0;
    for (uint8_t b : mark)
        if (bytes[i++] != b)
            return false;
    return true;
}

// Text of mostly Latin letters in UTF-16LE has a zero high byte at odd positions and almost never
// a zero at even ones.
bool LooksLikeUtf16Le(const uint8_t* bytes, size_t n) {
    size_t length = n < kGuessWindow ? n : kGuessWindow;
    if (length < kGuessMinimum)
        return false;
    size_t odd = 0, even = 0;
    for (size_t i = 0; i < length; ++i)
        if (bytes[i] == 0)
            ++(i % 2 ? odd : even);
    return odd > length / 4 && even < length / 20;
}

// The length of a sample without a UTF-8 sequence that its end broke off: up to three trailing
// continuation bytes, then the lead byte they belong to.
size_t Utf8CutLength(const uint8_t* bytes, size_t n) {
    size_t length = n;
    for (int i = 0; i < 3 && length > 0 && (bytes[length - 1] & 0xC0) == 0x80; ++i)
        --length;
    if (length > 0 && (bytes[length - 1] & 0xC0) == 0xC0)
        --length;
    return length;
}

// CR LF line ends throughout (the edit control shows nothing else as a break), NUL as a space.
std::wstring Normalise(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (c == L'\0') {
            out += L' ';
        } else if (c == L'\n' && (i == 0 || text[i - 1] != L'\r')) {
            out += L"\r\n";
        } else if (c == L'\r' && (i + 1 == text.size() || text[i + 1] != L'\n')) {
            out += L"\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::wstring DecodeByGuess(const uint8_t* bytes, size_t n, bool truncated) {
    if (LooksLikeUtf16Le(bytes, n))
        return DecodeUtf16(bytes, n, 0, false);
    size_t cut = truncated ? Utf8CutLength(bytes, n) : n;
    std::wstring text = ToWide(kUtf8, bytes, cut, kStrict);
    if (!text.empty() || cut == 0)
        return text;
    // Not UTF-8: a Korean text of the older kind, or the system's own code page. A lead byte of a
    // double-byte pair left alone at the cut would turn into a replacement character.
    size_t legacy = truncated && n > 0 && bytes[n - 1] >= 0x81 ? n - 1 : n;
    text = ToWide(kKorean, bytes, legacy, 0);
    if (text.empty())
        text = ToWide(kAnsi, bytes, legacy, 0);
    return text;
}

} // namespace

std::wstring ToWide(unsigned codePage, const uint8_t* bytes, size_t count, unsigned long flags) {
    if (count == 0 || count > static_cast<size_t>(INT_MAX))
        return {};
    const char* text = reinterpret_cast<const char*>(bytes);
    int length = MultiByteToWideChar(codePage, flags, text, static_cast<int>(count), nullptr, 0);
    if (length <= 0)
        return {};
    std::wstring wide(static_cast<size_t>(length), L'\0');
    int written = MultiByteToWideChar(codePage, flags, text, static_cast<int>(count), wide.data(), length);
    if (written <= 0)
        return {};
    wide.resize(static_cast<size_t>(written));
    return wide;
}

std::wstring DecodeUtf16(const uint8_t* bytes, size_t n, size_t offset, bool bigEndian) {
    std::wstring text;
    if (offset >= n)
        return text;
    text.reserve((n - offset) / 2);
    for (size_t i = offset; n - i >= 2; i += 2) {
        unsigned low = bigEndian ? bytes[i + 1] : bytes[i];
        unsigned high = bigEndian ? bytes[i] : bytes[i + 1];
        text += static_cast<wchar_t>(high << 8 | low);
    }
    return text;
}

std::wstring DecodeText(const uint8_t* bytes, size_t n, bool truncated) {
    std::wstring text;
    if (StartsWith(bytes, n, {0xEF, 0xBB, 0xBF}))
        text = ToWide(kUtf8, bytes + 3, n - 3, 0);
    else if (StartsWith(bytes, n, {0xFF, 0xFE}))
        text = DecodeUtf16(bytes, n, 2, false);
    else if (StartsWith(bytes, n, {0xFE, 0xFF}))
        text = DecodeUtf16(bytes, n, 2, true);
    else
        text = DecodeByGuess(bytes, n, truncated);
    return Normalise(text);
}

} // namespace preview
