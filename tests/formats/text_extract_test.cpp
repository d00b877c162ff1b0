// Text extraction's rules, one table of small inputs per step; whole documents made by Python are
// judged through kvtool by tests/fixtures/text_corpus_test.sh.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/text_extract.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The output starts empty, so each expected string is all that the call appends, line ends
// included.
std::wstring Xml(const std::string& xml) {
    std::wstring out;
    FileCheck::CollectXmlText(reinterpret_cast<const uint8_t*>(xml.data()), xml.size(), out);
    return out;
}

// References that can't be resolved are expected back as written: a zero, an unknown name, a value
// above 0x10FFFF, a missing semicolon. One above 0xFFFF becomes a surrogate pair: 128512 is
// 0x1F600, less 0x10000 is 0xF600, giving 0xD800 + 0x3D and 0xDC00 + 0x200.
TEST(TextExtract, XmlCharacterDataWithItsReferencesAndBreaks) {
    struct Case {
        const char* xml;
        std::wstring text;
    } cases[] = {
        {"<w:p><w:t>a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;</w:t></w:p>", L"a & b <c> \"d\" 'e'\r\n"},
        {"<t>&#xAC00;&#44032;</t>", L"\uAC00\uAC00"},
        {"<t>&#128512;</t>", L"\xD83D\xDE00"},
        {"<t>&#0; &nbsp; &#x110000; &amp</t>", L"&#0; &nbsp; &#x110000; &amp"},
        {"<t>&verylongname;</t>", L"&verylongname;"},
        {"<x:tc>A</x:tc><c>B</c><hp:tab/>C<br/>D<hp:lineBreak/>E</h></si>", L"A\tB\t\tC\r\nD\r\nE\r\n\r\n"},
        {"<p>a</p x='1'>b", L"a\r\nb"},
        {"text before an unclosed <tag", L"text before an unclosed "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Xml(c.xml), c.text) << c.xml;
}

TEST(TextExtract, Utf8SequencesAndTheirBreaks) {
    struct Case {
        Bytes bytes;
        std::wstring text;
    } cases[] = {
        {{'a', 0xEA, 0xB0, 0x80}, L"a\uAC00"},
        {{0xF0, 0x9F, 0x98, 0x80}, L"\xD83D\xDE00"},
        {{0xEF, 0xBF, 0xBD, 'x'}, L"x"}, // U+FFFD is never appended
        {{0x80, 'x', 0xF8, 'y'}, L"xy"}, // no character starts with these
        {{'z', 0xEA, 0xB0}, L"z"},       // a lead short of its bytes is skipped, then B0 too
    };
    for (const Case& c : cases) {
        std::wstring out;
        FileCheck::AppendUtf8(c.bytes.data(), c.bytes.size(), out);
        EXPECT_EQ(out, c.text);
    }
}

// Low byte first: 0xAC00 is stored as 00 AC.
void Unit(Bytes& to, uint16_t unit) {
    to.push_back(static_cast<uint8_t>(unit));
    to.push_back(static_cast<uint8_t>(unit >> 8));
}

Bytes Units(const std::wstring& text) {
    Bytes b;
    for (wchar_t c : text)
        Unit(b, static_cast<uint16_t>(c));
    return b;
}

// The tag sits in the low bits of the header and the size from bit 20 up: tag 67 with an 8-byte
// body gives 0x00800043, stored as 43 00 80 00. Without extended, the body must stay under 0xFFF
// bytes, because that size value marks a separate length field.
Bytes Record(uint32_t tag, const Bytes& body, bool extended = false) {
    Bytes r;
    const uint32_t size = extended ? 0xFFF : static_cast<uint32_t>(body.size());
    const uint32_t header = tag | size << 20;
    for (int i = 0; i < 4; ++i)
        r.push_back(static_cast<uint8_t>(header >> (8 * i)));
    // The real length follows the header as four more bytes, low byte first.
    if (extended)
        for (int i = 0; i < 4; ++i)
            r.push_back(static_cast<uint8_t>(body.size() >> (8 * i)));
    r.insert(r.end(), body.begin(), body.end());
    return r;
}

TEST(TextExtract, HwpParagraphRecords) {
    Bytes text = Units(L"앞");
    for (uint16_t unit : {9, 1, 2, 3, 4, 5, 6, 9})
        Unit(text, unit); // a tab control: eight units, written as one tab
    Bytes rest = Units(L"뒤");
    text.insert(text.end(), rest.begin(), rest.end());
    // 120 is 'x', so a reader that took the control's inner units for text would show six of them
    // after the second word.
    for (uint16_t unit : {11, 120, 120, 120, 120, 120, 120, 11})
        Unit(text, unit); // another inline control, not written
    Unit(text, 0);
    Unit(text, 30); // a character control of one unit
    Unit(text, 13);
    // Another tag, whose body would read as five stray characters if its record were not passed
    // over.
    Bytes section = Record(66, Bytes(10, 0x41));
    Bytes paragraph = Record(67, text);
    section.insert(section.end(), paragraph.begin(), paragraph.end());
    Bytes big = Record(67, Units(L"큰 레코드"), true);
    section.insert(section.end(), big.begin(), big.end());
    // The header still declares 8 bytes while 6 remain, so the three whole units, the last a
    // space, are expected.
    Bytes cut = Record(67, Units(L"잘린 글"));
    section.insert(section.end(), cut.begin(), cut.end() - 2); // its last unit lost
    std::wstring out;
    FileCheck::ExtractHwpText(section, out);
    EXPECT_EQ(out, L"앞\t뒤\r\n큰 레코드잘린 ");
}

TEST(TextExtract, LegacyStreamsKeepRunsOfMostlyLetters) {
    // Four bytes, so the units that follow stay at even offsets.
    Bytes stream = {0x01, 0x02, 0x03, 0x04};
    Bytes words = Units(L"남은 글자들\r둘째 줄");
    stream.insert(stream.end(), words.begin(), words.end());
    Unit(stream, 0x0001);
    Bytes shortRun = Units(L"abc");
    stream.insert(stream.end(), shortRun.begin(), shortRun.end());
    Unit(stream, 0x0001);
    // One letter among seven characters: the run is dropped for its content.
    Bytes punctuation = Units(L"a.,;:!?");
    stream.insert(stream.end(), punctuation.begin(), punctuation.end());
    Unit(stream, 0x0002);
    // No control unit closes this run; the end of the data must do it, and a line end is still
    // expected.
    Bytes last = Units(L"끝까지 가는 글");
    stream.insert(stream.end(), last.begin(), last.end());
    std::wstring out;
    FileCheck::HarvestLegacyText(stream, out);
    EXPECT_EQ(out, L"남은 글자들\r\n둘째 줄\r\n끝까지 가는 글\r\n");
}

TEST(TextExtract, OnlyEnoughTextOfATextTypeCounts) {
    // Nine letters and two spaces: counting the spaces would make eleven and pass the limit of
    // ten. The literals must be compiled as UTF-8, since their bytes go into the archive
    // unchanged.
    const std::string nine = "<w:p>가나다 라마바 사아자</w:p>";
    const std::string ten = "<w:p>가나다 라마바 사아자차</w:p>";
    // A stored member: a local header and the XML as it is.
    auto docx = [](const std::string& xml) {
        const std::string name = "word/document.xml";
        // The first 18 bytes of the header, up to the sizes. Method 0 means stored, and the CRC is
        // left at zero, yet the ten-character case expects success.
        Bytes b = {'P', 'K', 3, 4, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        for (uint32_t v : {static_cast<uint32_t>(xml.size()), static_cast<uint32_t>(xml.size())})
            for (int i = 0; i < 4; ++i)
                b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        // The name's length, 17, fits in one byte; the zeros after it are its high byte and an
        // empty extra field.
        b.push_back(static_cast<uint8_t>(name.size()));
        b.insert(b.end(), {0, 0, 0});
        b.insert(b.end(), name.begin(), name.end());
        b.insert(b.end(), xml.begin(), xml.end());
        return b;
    };
    struct Case {
        const char* what;
        Bytes data;
        const wchar_t* ext;
        bool useful;
    } cases[] = {
        {"nine characters", docx(nine), L".docx", false},
        {"ten characters", docx(ten), L".DOCX", true},
        {"a ZIP type outside the documents", docx(ten), L".epub", false},
        {"not a compound file", Bytes(600, 1), L".hwp", false},
    };
    // The .epub row holds the same bytes as the passing .DOCX row, so only the extension can
    // refuse it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring out;
        EXPECT_EQ(FileCheck::ExtractText(c.data.data(), static_cast<uint32_t>(c.data.size()), c.ext, out),
                  c.useful);
    }
    for (const wchar_t* ext : {L".docx", L".HWPX", L".odp", L".hwp", L".doc", L".xls", L".ppt"})
        EXPECT_TRUE(FileCheck::IsTextExtractable(ext)) << ext;
    for (const wchar_t* ext : {L".zip", L".epub", L".jar", L".pdf", L".txt"})
        EXPECT_FALSE(FileCheck::IsTextExtractable(ext)) << ext;
}

} // namespace
