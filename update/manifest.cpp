/*
 * Turns the manifest's text into values and decides whether the build it offers may be taken.
 * ParseManifest refuses nothing: a missing value stays empty and a malformed size becomes 0.
 * IsAcceptable does the judging, so a parsed manifest has to pass it before its values are used.
 * The functions work on their arguments alone and share no state.
 */
#include "update/manifest.h"

#include <limits>

namespace Update {
namespace {

// Fixed to ASCII, so neither the locale nor the bytes of a UTF-8 character can change what is
// trimmed.
bool IsAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsAsciiSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsAsciiSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// An unsigned decimal that fits 64 bits, nothing else; 0 otherwise (0 is refused as a size anyway).
uint64_t ParseSize(std::string_view text) {
    if (text.empty())
        return 0;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        unsigned digit = static_cast<unsigned>(c - '0');
        // Tests before multiplying, so the value cannot wrap. At 1844674407370955161 a further
        // digit 5 gives the largest 64-bit number and passes, while a 6 is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return value;
}

// Lower case is enough because ParseManifest has already lower-cased the digest.
bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// "CON", "PRN", "AUX", "NUL", "COM1"-"COM9", "LPT1"-"LPT9" in any case: the system opens the device
// for these names in any folder, whatever extension follows.
bool IsDeviceName(std::string_view name) {
    // Only the part before the first dot counts, without spaces around it: "NUL .tar.gz" gives
    // "nul" and is refused.
    std::string stem = AsciiLower(name.substr(0, name.find('.')));
    stem = std::string(Trim(stem));
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul")
        return true;
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' &&
           stem[3] <= '9';
}

} // namespace

Manifest ParseManifest(std::string_view body) {
    Manifest manifest;
    while (!body.empty()) {
        size_t end = body.find('\n');
        std::string_view line = Trim(body.substr(0, end));
        // Steps past the LF as well. A last line without one consumes the rest, so the loop always
        // ends.
        body.remove_prefix(end == std::string_view::npos ? body.size() : end + 1);
        size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        std::string key = AsciiLower(Trim(line.substr(0, equals)));
        std::string_view value = Trim(line.substr(equals + 1));
        if (key == "version")
            manifest.version = value;
        else if (key == "file")
            manifest.file = value;
        else if (key == "sha256")
            manifest.sha256 = AsciiLower(value);
        else if (key == "size")
            manifest.size = ParseSize(value);
    }
    return manifest;
}

// Reads from the start and stops after the third number. Parts are stored as they are read, so on
// false the array may already hold some of them.
bool ParseVersion(std::string_view text, std::array<int, 3>& parts) {
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return false;
            ++pos;
        }
        // A sign is read as "%d" reads it; more than 9 digits (an int's overflow) is no version.
        bool negative = false;
        if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
            negative = text[pos] == '-';
            ++pos;
        }
        size_t start = pos;
        int value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 9)
            value = value * 10 + (text[pos++] - '0');
        // Refuses a missing number, as in "1..2", and a tenth digit: "1234567890.0.0" stops after
        // nine digits with another one waiting.
        if (pos == start || (pos < text.size() && text[pos] >= '0' && text[pos] <= '9'))
            return false;
        parts[i] = negative ? -value : value;
    }
    return true;
}

bool IsNewer(const std::array<int, 3>& offered, const std::array<int, 3>& current) {
    // Arrays compare element by element from the first, as numbers: 1.10.0 is later than 1.9.5,
    // and equal versions are not newer.
    return offered > current;
}

bool IsPlainFileName(std::string_view name) {
    if (name.empty() || name.find("..") != std::string_view::npos)
        return false;
    for (char c : name) {
        // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and get refused as
        // control characters.
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            return false;
        switch (c) {
        case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
            return false;
        default:
            break;
        }
    }
    // Windows drops trailing dots and spaces, so such a name would end up as a different file.
    if (name.back() == '.' || name.back() == ' ')
        return false;
    return !IsDeviceName(name);
}

bool IsAcceptable(const Manifest& manifest, const std::array<int, 3>& current) {
    // Size 0 also stands for a size that ParseSize refused, so one test covers both cases.
    if (manifest.version.empty() || manifest.file.empty() || manifest.size == 0 || manifest.sha256.size() != 64)
        return false;
    for (char c : manifest.sha256)
        if (!IsHex(c))
            return false;
    std::array<int, 3> offered{};
    return ParseVersion(manifest.version, offered) && IsNewer(offered, current) && IsPlainFileName(manifest.file);
}

} // namespace Update
