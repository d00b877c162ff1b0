// Repairs of saved files that the content check rated damaged: JPEG (formats/jpeg_repair.h), PNG,
// the ZIP family and PDF, chosen by extension. Each works on the file's bytes in memory and, on
// success, hands back the repaired bytes and a note for the result window. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace FileCheck {

// Repairs data as a file of extension ext (with its dot, any case). True when data now holds the
// repaired file and note tells what was done; false, with both unchanged, when the type has no
// repair, nothing could be repaired, or memory ran out; outOfMemory, when not null, tells the last
// case apart (a caller may report the file as not checked rather than as beyond repair).
bool Repair(const std::wstring& ext, std::vector<uint8_t>& data, std::wstring& note,
            bool* outOfMemory = nullptr);

// The repairs behind Repair, same contract (they may throw std::bad_alloc).

// Cuts a PNG after its last good chunk and closes it with IEND, when an image data chunk survived.
bool RepairPng(std::vector<uint8_t>& data, std::wstring& note);

// Rebuilds a ZIP archive from the members whose local headers and data are intact, with a new
// central directory. Fails rather than keep more than 65,535 members.
bool RepairZip(std::vector<uint8_t>& data, std::wstring& note);

// Appends a cross-reference table built from the object headers found in the file, with a trailer
// that names the last catalog object.
bool RepairPdf(std::vector<uint8_t>& data, std::wstring& note);

} // namespace FileCheck
