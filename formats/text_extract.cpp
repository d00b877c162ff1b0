/*
 * Pulls readable text out of office documents, including damaged ones. ExtractText picks one of
 * three paths by extension: ZIP-based documents are scanned local header by local header and their
 * text parts unpacked, sorted and stripped of XML tags; HWP files give their section streams,
 * inflated if needed and read record by record; older Office files are searched for runs of UTF-16
 * text. The paths append to one output string, so ExtractText clears it first and counts its
 * non-blank characters at the end to decide success. No state is kept between calls.
 */
#include "formats/text_extract.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <new>

#include "formats/byte_reader.h"
#include "formats/compound_file.h"
#include "formats/inflate.h"
#include "formats/zip_pdf.h"

namespace FileCheck {
namespace {

// Entries are lower case with the dot, because OneOf compares exactly. A new format also needs its
// text parts known to PartKey, or nothing will be collected from it.
constexpr const wchar_t* kZipDocuments[] = {
    L".docx", L".xlsx", L".pptx", L".hwpx", L".docm", L".xlsm", L".pptm", L".odt", L".ods", L".odp",
};
// An extension added here also needs a branch in ExtractText; without one IsTextExtractable
// accepts it while ExtractText leaves the output empty and returns false.
constexpr const wchar_t* kCompoundDocuments[] = {L".hwp", L".doc", L".xls", L".ppt"};

constexpr uint32_t kPartCap = 64u << 20;     // one ZIP part, inflated
constexpr uint32_t kSectionCap = 256u << 20; // one HWP section, inflated
// Serves both as the sort key of the footnotes and as the limit that slide and section numbers
// must stay below.
constexpr int kFootnotesKey = 100000;
constexpr int kNotText = -1;
constexpr uint32_t kParagraphText = 67; // HWP record tag of a paragraph's text
constexpr size_t kMostUsefulBlank = 9;  // text of no more non-space characters is not worth a file

std::wstring Lower(const std::wstring& text) {
    std::wstring lower = text;
    for (wchar_t& c : lower)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return lower;
}

// Compares by content, not by pointer; callers pass ext through Lower first.
template <size_t N> bool OneOf(const std::wstring& ext, const wchar_t* const (&names)[N]) {
    return std::find_if(std::begin(names), std::end(names), [&](const wchar_t* n) { return ext == n; }) !=
           std::end(names);
}

// One unpacked part, held until the scan is over, since parts may lie in the archive in another
// order than the reader should see them.
struct TextPart {
    int key = 0;
    std::string name;
    std::vector<uint8_t> bytes;
};

// A text shorter than the prefix compares unequal, so no length check is needed.
bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The order of a part in the document (body, then slides and sections by number, footnotes
// last); kNotText for a part that holds no text of the document.
int PartKey(const std::string& name) {
    // These names are in lower case throughout; ExtractZipDocumentText lowers each name before it
    // asks for the key.
    if (name == "word/document.xml" || name == "xl/sharedstrings.xml" || name == "content.xml")
        return 0;
    if (name == "word/footnotes.xml")
        return kFootnotesKey;
    const bool xml = name.find(".xml") != std::string::npos;
    for (const char* prefix : {"ppt/slides/slide", "contents/section"}) {
        if (!StartsWith(name, prefix) || !xml)
            continue;
        if (prefix[0] == 'p' && name.find("_rels") != std::string::npos)
            return kNotText;
        const long number = std::strtol(name.c_str() + std::strlen(prefix), nullptr, 10);
        // One is added so that numbered parts follow the body's key 0: section0 gets 1, slide12
        // gets 13. strtol saturates on overflow, so an absurdly long number fails the limit
        // instead of wrapping to a plausible one.
        return number >= 0 && number < kFootnotesKey ? static_cast<int>(number) + 1 : kNotText;
    }
    return kNotText;
}


// The character a reference names (the text between "&" and ";"), or 0 when it names none.
uint32_t Reference(const std::string& name) {
    if (name == "amp")
        return '&';
    if (name == "lt")
        return '<';
    if (name == "gt")
        return '>';
    if (name == "quot")
        return '"';
    if (name == "apos")
        return '\'';
    // A lone "#" has no digits and is refused here; "#x" is refused by the check on first below.
    if (name.size() < 2 || name[0] != '#')
        return 0;
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const size_t first = hex ? 2 : 1;
    if (first >= name.size())
        return 0;
    uint32_t value = 0;
    for (size_t i = first; i < name.size(); ++i) {
        const char c = name[i];
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            return 0;
        // Cannot overflow: value is at most 0x10FFFF before this step, and sixteen times that plus
        // 15 still fits in 32 bits.
        value = value * (hex ? 16 : 10) + digit;
        if (value > 0x10FFFF)
            return 0;
    }
    return value;
}

// Decodes the references in pending and appends it as UTF-16; pending is emptied.
void Flush(std::string& pending, std::wstring& out) {
    std::string decoded;
    // References are resolved in a single pass, so text that comes out of one is not read again:
    // "&amp;lt;" gives "&lt;", not "<".
    for (size_t i = 0; i < pending.size(); ++i) {
        if (pending[i] == '&') {
            const size_t end = pending.find(';', i + 1);
            // The longest plain references, "&#x10FFFF;" and "&#1114111;", have their semicolon 9
            // bytes after the "&". The limit keeps a stray "&" from pairing with a distant
            // semicolon; an "&" that starts no known reference is kept as it stands.
            if (end != std::string::npos && end - i <= 10) {
                const uint32_t c = Reference(pending.substr(i + 1, end - i - 1));
                if (c != 0) {
                    PutUtf8(c, decoded);
                    i = end;
                    continue;
                }
            }
        }
        decoded.push_back(pending[i]);
    }
    // Converted in one go after the references are resolved, so that a character's UTF-8 bytes
    // stay together.
    AppendUtf8(reinterpret_cast<const uint8_t*>(decoded.data()), decoded.size(), out);
    pending.clear();
}

// A tag's local name: without "/" in front, cut at white space or "/", without its prefix.
std::string TagName(const uint8_t* tag, size_t length, bool& closing) {
    size_t i = 0;
    closing = length > 0 && tag[0] == '/';
    if (closing)
        ++i;
    std::string name;
    for (; i < length; ++i) {
        const uint8_t c = tag[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/')
            break;
        name.push_back(static_cast<char>(c));
    }
    const size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

// Hangul syllables, ASCII letters and ASCII digits; these are the units that count as evidence of
// real text in KeepRun.
bool IsLetter(uint32_t u) {
    return (u >= 0xAC00 && u <= 0xD7A3) || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
           (u >= '0' && u <= '9');
}

// Units that may stand inside a run without counting as letters: tab, vertical tab, CR, ASCII, and
// general, CJK and full-width punctuation with the Hangul compatibility letters. Anything else
// that is not a letter, LF included, ends the run.
bool IsPrintable(uint32_t u) {
    return u == 9 || u == 11 || u == 13 || (u >= 0x20 && u <= 0x7E) || (u >= 0x2010 && u <= 0x206F) ||
           (u >= 0x3000 && u <= 0x303F) || (u >= 0x3131 && u <= 0x318E) || (u >= 0xFF01 && u <= 0xFF5E);
}

void KeepRun(std::wstring& run, size_t letters, std::wstring& out) {
    // Binary data often yields short or symbol-heavy runs by chance. "ab--" passes with 2 letters
    // of 4, "a---" does not, nor does anything under 4 units.
    if (run.size() >= 4 && letters * 2 >= run.size()) {
        out += run;
        out += L"\r\n";
    }
    // Emptied whether kept or not; letters is passed by value, so the caller resets its own count.
    run.clear();
}

// Every LF not preceded by CR gets one.
void NormaliseLineEnds(std::wstring& text) {
    std::wstring normal;
    normal.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r'))
            normal.push_back(L'\r');
        normal.push_back(text[i]);
    }
    text.swap(normal);
}

// The section number of a stream named "Section" followed by digits.
long SectionNumber(const std::wstring& name) {
    // Skips the 7 characters of "Section", so the name must be at least that long; HwpText checks
    // this. A name without digits after it gives 0.
    return std::wcstol(name.c_str() + 7, nullptr, 10);
}

bool HwpText(const uint8_t* data, uint32_t size, std::wstring& out) {
    std::vector<CompoundStream> streams;
    // A failed read is fatal only when it yielded no stream at all; whatever was recovered is
    // still used.
    if (ReadCompoundFile(data, size, true, &streams) == -1 && streams.empty())
        return false;
    // Assumed when no usable FileHeader stream turns up.
    bool compressed = true;
    // Points into streams, which must not be changed while these pointers are in use.
    std::vector<const CompoundStream*> sections;
    for (const CompoundStream& stream : streams) {
        if (stream.name == L"FileHeader" && stream.data.size() >= 40) {
            const uint8_t flags = stream.data[36];
            // Returning here leaves out untouched, since text is appended only after this loop.
            if (flags & 6) // a password or a distribution-only document
                return false;
            compressed = (flags & 1) != 0;
        }
        if (stream.name.size() >= 7 && stream.name.compare(0, 7, L"Section") == 0)
            sections.push_back(&stream);
    }
    // Sorted by number because by name Section10 would come before Section2.
    std::stable_sort(sections.begin(), sections.end(), [](const CompoundStream* a, const CompoundStream* b) {
        return SectionNumber(a->name) < SectionNumber(b->name);
    });
    std::vector<uint8_t> inflated;
    for (const CompoundStream* section : sections) {
        if (!compressed) {
            ExtractHwpText(section->data, out);
            continue;
        }
        // A damaged stream still gives what was decoded before the damage.
        Inflate(section->data.data(), static_cast<uint32_t>(section->data.size()), inflated, kSectionCap,
                nullptr);
        ExtractHwpText(inflated, out);
    }
    return true;
}

void LegacyText(const uint8_t* data, uint32_t size, std::wstring& out) {
    std::vector<CompoundStream> streams;
    // The result is ignored on purpose of tolerance: the streams that were read are searched, and
    // if there are none out stays empty and ExtractText returns false.
    ReadCompoundFile(data, size, false, &streams);
    for (const CompoundStream& stream : streams)
        if (stream.name == L"WordDocument" || stream.name == L"PowerPoint Document" ||
            stream.name == L"Workbook" || stream.name == L"Book")
            HarvestLegacyText(stream.data, out);
}

size_t NonBlank(const std::wstring& text) {
    return static_cast<size_t>(std::count_if(
        text.begin(), text.end(), [](wchar_t c) { return !std::iswspace(static_cast<wint_t>(c)); }));
}

} // namespace

void PutUtf8(uint32_t c, std::string& out) {
    // The first byte tells the length of the sequence and each later byte carries six bits: U+AC00
    // becomes EA B0 80.
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | c >> 6));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | c >> 12));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | c >> 18));
        out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool IsTextExtractable(const std::wstring& ext) {
    const std::wstring lower = Lower(ext);
    return OneOf(lower, kZipDocuments) || OneOf(lower, kCompoundDocuments);
}

bool ExtractText(const uint8_t* data, uint32_t size, const std::wstring& ext, std::wstring& out) {
    out.clear();
    const std::wstring lower = Lower(ext);
    try {
        if (OneOf(lower, kZipDocuments)) {
            ExtractZipDocumentText(data, size, out);
        } else if (lower == L".hwp") {
            if (!HwpText(data, size, out))
                return false;
        } else if (lower == L".doc" || lower == L".xls" || lower == L".ppt") {
            LegacyText(data, size, out);
        }
        // An extension that matched no branch ends here with an empty out, and so with false.
        return NonBlank(out) > kMostUsefulBlank;
    } catch (const std::bad_alloc&) {
        // out may still hold text appended before memory ran out.
        return false;
    }
}

// Local file header (little-endian): signature 50 4B 03 04 at 0, flags at 6 (bit 0 encrypted, bit
// 3 sizes in a data descriptor), method at 8, compressed size at 18 (0xFFFFFFFF: ZIP64), name
// length at 26, extra length at 28, the name at 30, then the extra field and the data.
bool ExtractZipDocumentText(const uint8_t* data, uint32_t size, std::wstring& out) {
    std::vector<TextPart> parts;
    std::vector<uint8_t> bytes;
    for (size_t n = 0; (n = NextZipLocalHeader(data, size, n)) < size;) {
        const uint8_t* h = data + n;
        const uint32_t nameLength = LoadLE16(h + 26);
        const uint32_t extraLength = LoadLE16(h + 28);
        // At most size, because NextZipLocalHeader returns only headers whose name and extra field
        // fit in the data. The subtraction for rest below relies on that.
        const size_t d = n + kZipLocalHeader + nameLength + extraLength;
        n = d; // the scan walks on through the entry's data
        std::string name(reinterpret_cast<const char*>(h + kZipLocalHeader), nameLength);
        for (char& c : name)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        const int key = PartKey(name);
        const uint16_t flags = LoadLE16(h + 6);
        if (key == kNotText || (flags & 1) != 0)
            continue;
        const uint32_t compressed = LoadLE32(h + 18);
        const size_t rest = size - d;
        // Where the header does not give the real size, all remaining bytes are offered, since a
        // deflate stream marks its own end. Otherwise the size is cut to what is there: 5000
        // declared with 900 left gives 900.
        const size_t input = ((flags & 8) != 0 && compressed == 0) || compressed == 0xFFFFFFFF
                                 ? rest
                                 : std::min<size_t>(compressed, rest);
        const uint16_t method = LoadLE16(h + 8);
        bytes.clear();
        // The result is not checked, so output from a damaged stream is kept. A method other than
        // 8 or 0 leaves bytes empty and the part is dropped.
        if (method == 8)
            Inflate(data + d, static_cast<uint32_t>(input), bytes, kPartCap, nullptr);
        else if (method == 0)
            bytes.assign(data + d, data + d + input);
        if (!bytes.empty())
            parts.push_back({key, std::move(name), std::move(bytes)});
        // The vector may have been moved from, so it is replaced by a fresh one for the next
        // entry.
        bytes = {};
    }
    // Stable, so parts with equal keys, such as two copies of one part, stay in archive order.
    std::stable_sort(parts.begin(), parts.end(),
                     [](const TextPart& a, const TextPart& b) { return a.key < b.key; });
    for (const TextPart& part : parts) {
        if (parts.size() > 1) {
            out += L"\r\n── ";
            AppendUtf8(reinterpret_cast<const uint8_t*>(part.name.data()), part.name.size(), out);
            out += L" ──\r\n";
        }
        CollectXmlText(part.bytes.data(), part.bytes.size(), out);
    }
    return true;
}

void CollectXmlText(const uint8_t* bytes, size_t length, std::wstring& out) {
    std::string pending;
    for (size_t i = 0; i < length; ++i) {
        if (bytes[i] != '<') {
            pending.push_back(static_cast<char>(bytes[i]));
            continue;
        }
        const uint8_t* end = static_cast<const uint8_t*>(std::memchr(bytes + i + 1, '>', length - i - 1));
        // Comes before the tag is acted on, so that the text lands ahead of the line end or tab
        // the tag adds. With no ">" left, the unfinished tag is dropped but the text before it is
        // kept.
        Flush(pending, out);
        if (!end)
            return;
        const size_t tagLength = static_cast<size_t>(end - (bytes + i + 1));
        bool closing = false;
        const std::string name = TagName(bytes + i + 1, tagLength, closing);
        // Paragraphs, shared strings, headings and cells act on their closing tag, once their text
        // is out. Tabs and breaks act on the opening one, as they are usually written self-closed;
        // a pair such as "<br></br>" still gives one line end.
        if (closing && (name == "p" || name == "si" || name == "h"))
            out += L"\r\n";
        else if (closing && (name == "tc" || name == "c"))
            out += L'\t';
        else if (!closing && name == "tab")
            out += L'\t';
        else if (!closing && (name == "br" || name == "lineBreak"))
            out += L"\r\n";
        // Lands on the ">", which the loop step then passes: for "<w:p>" at 0 the tag length is 3
        // and i becomes 4.
        i += tagLength + 1;
    }
    Flush(pending, out);
}

void AppendUtf8(const uint8_t* bytes, size_t length, std::wstring& out) {
    for (size_t i = 0; i < length;) {
        const uint8_t lead = bytes[i];
        size_t more;
        uint32_t c;
        if (lead < 0x80) {
            more = 0;
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            more = 1;
            c = lead & 0x1Fu;
        } else if ((lead & 0xF0) == 0xE0) {
            more = 2;
            c = lead & 0x0Fu;
        } else if ((lead & 0xF8) == 0xF0) {
            more = 3;
            c = lead & 0x07u;
        } else {
            ++i; // a continuation byte or 11111xxx where a character should start
            continue;
        }
        // The sequence is cut off by the end of the input; its lead byte is dropped and the rest
        // tried afresh.
        if (more > length - i - 1) {
            ++i;
            continue;
        }
        for (size_t k = 1; k <= more; ++k)
            c = c << 6 | (bytes[i + k] & 0x3Fu);
        i += more + 1;
        // U+FFFD only marks a character lost earlier, so it adds nothing to the text.
        if (c == 0xFFFD)
            continue;
        // Split into a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving D83D DE00. The 0x3FF
        // mask keeps the first half in its range even for a lead byte that encodes more than
        // U+10FFFF.
        if (c > 0xFFFF) {
            c -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10 & 0x3FF)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(c));
        }
    }
}

// Record header (little-endian u32): tag in bits 0-9, level in 10-19, size in 20-31; a size of
// 0xFFF means the real size follows as a u32.
void ExtractHwpText(const std::vector<uint8_t>& section, std::wstring& out) {
    const size_t size = section.size();
    size_t pos = 0;
    // The unsigned subtraction needs pos never to exceed size; the cut of length below ensures it.
    while (size - pos >= 4) {
        const uint32_t header = LoadLE32(&section[pos]);
        pos += 4;
        // A header of 0x00400043 has tag 67, level 0 and a length of 4 bytes, that is two UTF-16
        // units.
        size_t length = header >> 20;
        if (length == 0xFFF) {
            if (size - pos < 4)
                return;
            length = LoadLE32(&section[pos]);
            pos += 4;
        }
        // A length running past the end, as in a truncated section, is cut so that the text still
        // there is read.
        length = std::min(length, size - pos);
        if ((header & 0x3FF) == kParagraphText) {
            for (size_t k = 0; k + 1 < length; k += 2) {
                // Units 0 and 24 to 31 match no branch below and are passed over singly. An odd
                // last byte is never read.
                const uint16_t unit = LoadLE16(&section[pos + k]);
                if (unit >= 32)
                    out.push_back(static_cast<wchar_t>(unit));
                else if (unit == 10 || unit == 13)
                    out += L"\r\n";
                else if (unit != 0 && unit < 24) {
                    // An inline or extended control: it and 7 more units of its data.
                    if (unit == 9)
                        out.push_back(L'\t');
                    // With the loop's own step of 2 this passes 16 bytes, the 8 units of the
                    // control. k may go beyond length, which simply ends the loop.
                    k += 14;
                }
            }
        }
        pos += length;
    }
}

void HarvestLegacyText(const std::vector<uint8_t>& stream, std::wstring& out) {
    if (stream.size() < 2)
        return;
    std::wstring run;
    size_t letters = 0;
    for (size_t i = 0; i + 1 < stream.size(); i += 2) {
        const uint16_t unit = LoadLE16(&stream[i]);
        const bool letter = IsLetter(unit);
        if (letter || IsPrintable(unit)) {
            // CR and vertical tab are stored as a bare LF, which NormaliseLineEnds later turns
            // into CR LF.
            run.push_back(unit == 13 || unit == 11 ? L'\n' : static_cast<wchar_t>(unit));
            letters += letter;
            continue;
        }
        KeepRun(run, letters, out);
        letters = 0;
    }
    // A run that reaches the end of the stream has no unit after it to close it, so it is judged
    // here.
    KeepRun(run, letters, out);
    // Goes over all of out, including text of earlier streams; their CR LF pairs are left as they
    // are, so repeated calls do no harm.
    NormaliseLineEnds(out);
}

} // namespace FileCheck
