// The update manifest "version.txt": parsed over its UTF-8 bytes, without the system, so that the
// fuzz build compiles it unchanged.
//
// | item     | rule                                                                            |
// |----------|---------------------------------------------------------------------------------|
// | body     | at most 65,535 bytes (the fetch refuses more)                                   |
// | lines    | split at LF, trimmed of ASCII white space (so CR LF works); empty lines and     |
// |          | lines without "=" ignored                                                       |
// | pair     | key = trimmed text before the first "=", lower-cased; value = trimmed rest;     |
// |          | unknown keys ignored; a repeated key keeps its last value                       |
// | version  | "%d.%d.%d"; text after the third number is ignored                              |
// | file     | the build's file name below the update folder: one plain name                   |
// | sha256   | 64 hexadecimal characters, any case (lower-cased here)                          |
// | size     | the build's length in bytes, unsigned decimal                                   |
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace Update {

// The largest manifest body the fetch accepts.
constexpr size_t MaxManifestBytes = 65535;

struct Manifest {
    std::string version; // UTF-8, as offered
    std::string file;    // UTF-8
    std::string sha256;  // lower-cased
    uint64_t size = 0;   // 0 when missing or not a number
};

// The manifest's four values; missing ones stay empty (size 0).
Manifest ParseManifest(std::string_view body);

// The three numbers at the start of a version text ("1.8.0-beta" gives 1, 8, 0); false when the
// text does not start with three dot-separated decimal integers.
bool ParseVersion(std::string_view text, std::array<int, 3>& parts);

// Whether offered is later than current, number by number.
bool IsNewer(const std::array<int, 3>& offered, const std::array<int, 3>& current);

// Whether the file value names one file in the update folder: not empty, no path separator, no
// "..", no ":", no character a Windows file name cannot hold, not a device name (CON, NUL, COM1,
// ... with or without an extension), not ending in a dot or space.
bool IsPlainFileName(std::string_view name);

// The manifest is complete, its version later than current and its file a plain name.
bool IsAcceptable(const Manifest& manifest, const std::array<int, 3>& current);

} // namespace Update
