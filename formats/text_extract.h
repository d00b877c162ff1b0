// The readable text of damaged documents: ZIP-based office documents read through their local
// headers (a lost central directory does not matter), the body records of HWP 5 documents and the
// printable runs of legacy Office streams. Tolerant: every part that can be read contributes, a
// damaged one as far as it goes. Pure over bytes; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace FileCheck {

// True for the 14 document types text can be taken from (ext with its dot, any case).
bool IsTextExtractable(const std::wstring& ext);

// The text of the size bytes at data, a document of extension ext, into out (cleared first). True
// when out holds more than 9 characters that are not white space; false also when memory ran out.
bool ExtractText(const uint8_t* data, uint32_t size, const std::wstring& ext, std::wstring& out);

// The steps of ExtractText, declared here for the tests.

// Appends the text of a ZIP-based document's text parts, body first, each after a line with its
// name when there are several. Always true.
bool ExtractZipDocumentText(const uint8_t* data, uint32_t size, std::wstring& out);

// Appends the paragraph text of one decompressed HWP section stream.
void ExtractHwpText(const std::vector<uint8_t>& section, std::wstring& out);

// Appends the runs of mostly letters of one legacy Office stream (UTF-16), each on a line.
void HarvestLegacyText(const std::vector<uint8_t>& stream, std::wstring& out);

// Appends the UTF-8 bytes of one code point (at most U+10FFFF).
void PutUtf8(uint32_t codePoint, std::string& out);

// Appends the length bytes of UTF-8 text as UTF-16; broken sequences are skipped a byte at a time.
void AppendUtf8(const uint8_t* bytes, size_t length, std::wstring& out);

// Appends the character data of one XML part, with paragraph and cell ends as line ends and tabs.
void CollectXmlText(const uint8_t* bytes, size_t length, std::wstring& out);

} // namespace FileCheck
