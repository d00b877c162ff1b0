#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/crc32.h"
#include "formats/zip_pdf.h"
#include "tests/formats/corpus_files.h"

namespace {

using Bytes = std::vector<uint8_t>;
using FileCheck::Verdict;

void PutLE16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void PutLE32(Bytes& b, uint32_t v) {
    PutLE16(b, v & 0xFFFF);
    PutLE16(b, v >> 16);
}

void Append(Bytes& b, const std::string& text) {
    b.insert(b.end(), text.begin(), text.end());
}

// One member of a hand-built archive: what its data are and what the central directory says.
struct ZipMember {
    std::string name;
    Bytes data; // as stored in the archive
    uint16_t method = 0;
    uint16_t flags = 0;
    uint32_t crc = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
};

ZipMember Stored(const std::string& name, const std::string& text) {
    ZipMember m;
    m.name = name;
    m.data.assign(text.begin(), text.end());
    m.crc = FileCheck::Crc32(m.data.data(), m.data.size());
    m.compressedSize = m.uncompressedSize = static_cast<uint32_t>(m.data.size());
    return m;
}

// Deflated as one final stored block, which is all a check needs to inflate.
ZipMember Deflated(const std::string& name, const std::string& text) {
    ZipMember m = Stored(name, text);
    m.method = 8;
    const uint32_t n = static_cast<uint32_t>(text.size());
    m.data = {0x01};
    PutLE16(m.data, n);
    PutLE16(m.data, ~n & 0xFFFF);
    Append(m.data, text);
    m.compressedSize = static_cast<uint32_t>(m.data.size());
    return m;
}

// An archive of the members, with entries records in the end record (the real count when -1)
// and a comment of commentSize bytes.
Bytes MakeZip(const std::vector<ZipMember>& members, int entries = -1, uint32_t commentSize = 0) {
    Bytes zip;
    std::vector<uint32_t> offsets;
    for (const ZipMember& m : members) {
        offsets.push_back(static_cast<uint32_t>(zip.size()));
        PutLE32(zip, 0x04034B50);
        PutLE16(zip, 20);
        PutLE16(zip, m.flags);
        PutLE16(zip, m.method);
        PutLE32(zip, 0); // time and date
        PutLE32(zip, m.crc);
        PutLE32(zip, m.compressedSize);
        PutLE32(zip, m.uncompressedSize);
        PutLE16(zip, static_cast<uint32_t>(m.name.size()));
        PutLE16(zip, 0);
        Append(zip, m.name);
        zip.insert(zip.end(), m.data.begin(), m.data.end());
    }
    const uint32_t directory = static_cast<uint32_t>(zip.size());
    for (size_t i = 0; i < members.size(); ++i) {
        const ZipMember& m = members[i];
        PutLE32(zip, 0x02014B50);
        PutLE16(zip, 20);
        PutLE16(zip, 20);
        PutLE16(zip, m.flags);
        PutLE16(zip, m.method);
        PutLE32(zip, 0);
        PutLE32(zip, m.crc);
        PutLE32(zip, m.compressedSize);
        PutLE32(zip, m.uncompressedSize);
        PutLE16(zip, static_cast<uint32_t>(m.name.size()));
        PutLE16(zip, 0); // extra
        PutLE16(zip, 0); // comment
        PutLE32(zip, 0); // disk, internal attributes
        PutLE32(zip, 0); // external attributes
        PutLE32(zip, offsets[i]);
        Append(zip, m.name);
    }
    const uint32_t directorySize = static_cast<uint32_t>(zip.size()) - directory;
    const uint32_t count =
        entries < 0 ? static_cast<uint32_t>(members.size()) : static_cast<uint32_t>(entries);
    PutLE32(zip, 0x06054B50);
    PutLE32(zip, 0); // disk numbers
    PutLE16(zip, count);
    PutLE16(zip, count);
    PutLE32(zip, directorySize);
    PutLE32(zip, directory);
    PutLE16(zip, commentSize & 0xFFFF);
    zip.insert(zip.end(), commentSize, 'c');
    return zip;
}

Verdict CheckZipBytes(const Bytes& b) {
    return FileCheck::CheckZip(b.data(), static_cast<uint32_t>(b.size()));
}

TEST(CheckZip, HandBuiltArchives) {
    const ZipMember text = Deflated("a.txt", "hello, hello, hello");
    const ZipMember plain = Stored("b.txt", "stored bytes");
    ZipMember encrypted = Stored("c.bin", "0123456789ab");
    encrypted.flags = 1;
    ZipMember other = Stored("d.txt", "bzip2 data");
    other.method = 12;
    ZipMember sizes = plain;
    sizes.uncompressedSize += 1; // CRC still right for the stored bytes
    ZipMember longer = text;
    longer.uncompressedSize -= 1; // inflates to one byte more than declared
    ZipMember badCrc = text;
    badCrc.crc ^= 1;
    ZipMember pastBudget = Deflated("big.bin", "not what it claims");
    pastBudget.uncompressedSize = (1u << 30) - 18; // with a.txt's 19 bytes, 1 byte past the budget
    ZipMember atBudget = pastBudget;
    atBudget.uncompressedSize = (1u << 30) - 19; // exactly what is left: inflated, and wrong
    Bytes emptyArchive = MakeZip({});
    Bytes comment64k = MakeZip({text}, -1, 65535);
    Bytes comment64kPlus = MakeZip({text}, -1, 65535);
    comment64kPlus.push_back('c');

    struct Case {
        const char* name;
        Bytes zip;
        Verdict expected;
    } cases[] = {
        {"deflated and stored", MakeZip({text, plain}), Verdict::Intact},
        {"an encrypted member is skipped", MakeZip({encrypted, plain}), Verdict::Intact},
        {"only encrypted members", MakeZip({encrypted}), Verdict::Unknown},
        {"encrypted beside a folder and an empty file",
         MakeZip({encrypted, Stored("dir/", ""), Stored("e", "")}), Verdict::Unknown},
        {"only empty members", MakeZip({Stored("dir/", ""), Deflated("e", "")}), Verdict::Unknown},
        {"only another method", MakeZip({other}), Verdict::Unknown},
        {"no members, end record alone", emptyArchive, Verdict::Unknown},
        {"comment of 65,535 bytes", comment64k, Verdict::Intact},
        {"comment of 65,536 bytes: the end record is out of reach", comment64kPlus, Verdict::Damaged},
        {"more records claimed than held", MakeZip({text, plain}, 3), Verdict::Damaged},
        {"stored sizes differ", MakeZip({sizes}), Verdict::Damaged},
        {"deflated to one byte more than declared", MakeZip({longer}), Verdict::Damaged},
        {"wrong CRC", MakeZip({text, badCrc}), Verdict::Damaged},
        {"member past the remaining budget is skipped", MakeZip({text, pastBudget}), Verdict::Intact},
        {"member within the remaining budget is inflated", MakeZip({text, atBudget}), Verdict::Damaged},
        {"ZIP64 entry count", MakeZip({text}, 0xFFFF), Verdict::Unknown},
        {"too short", Bytes(21, 0), Verdict::Damaged},
        {"no local header at the start", Bytes(100, 'x'), Verdict::Damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckZipBytes(c.zip), c.expected);
    }
}

// Offsets and sizes that would wrap or point outside the data are Damaged, never read.
TEST(CheckZip, OffsetsAndSizesOutsideTheData) {
    const Bytes good = MakeZip({Deflated("a.txt", "some text in here"), Stored("b.txt", "more")});
    const size_t end = good.size() - 22;
    const size_t directory = good[end + 16] | good[end + 17] << 8;
    struct Patch {
        const char* name;
        size_t at;
        uint32_t value;
    } patches[] = {
        {"directory offset past the end record", end + 16, static_cast<uint32_t>(end)},
        {"directory size wraps with its offset", end + 12, 0xFFFFFFF0},
        {"local header offset past the data", directory + 42, 0xFFFFFFF0},
        {"local header offset at the last bytes", directory + 42, static_cast<uint32_t>(good.size() - 10)},
        {"compressed size past the data", directory + 20, 0xFFFFFFFF},
        {"local header offset at another record", directory + 42, static_cast<uint32_t>(directory)},
    };
    EXPECT_EQ(CheckZipBytes(good), Verdict::Intact);
    for (const Patch& p : patches) {
        SCOPED_TRACE(p.name);
        Bytes zip = good;
        for (int i = 0; i < 4; ++i)
            zip[p.at + i] = static_cast<uint8_t>(p.value >> (8 * i));
        EXPECT_EQ(CheckZipBytes(zip), Verdict::Damaged);
    }
}

// A small PDF with a classic table. Objects are "N 0 obj ... endobj"; entries may be given as
// raw 10-character offset fields; after is appended past %%EOF (an incremental update).
struct PdfParts {
    std::string linearized;                // the dictionary of object 1, when there is one
    std::vector<std::string> offsetFields; // replace the entries' offsets when not empty
    std::string afterStartxref = "\n";
    bool pointAtObject = false; // startxref at object 2 instead of the table
};

std::string MakePdf(const PdfParts& parts) {
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    const std::string objects[] = {
        parts.linearized.empty() ? "<< /Type /Catalog /Pages 2 0 R >>" : parts.linearized,
        "<< /Type /Pages /Kids [] /Count 0 >>",
    };
    for (size_t i = 0; i < 2; ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 3\n0000000000 65535 f \n";
    for (size_t i = 0; i < 2; ++i) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010u 00000 n \n", static_cast<unsigned>(offsets[i]));
        std::string line = entry;
        if (i < parts.offsetFields.size())
            line.replace(0, 10, parts.offsetFields[i]);
        pdf += line;
    }
    pdf += "trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref" + parts.afterStartxref +
           std::to_string(parts.pointAtObject ? offsets[1] : xref) + "\n%%EOF\n";
    return pdf;
}

Verdict CheckPdfText(const std::string& text) {
    return FileCheck::CheckPdf(reinterpret_cast<const uint8_t*>(text.data()),
                               static_cast<uint32_t>(text.size()));
}

// The linearization dictionary with /L set to the length the finished file will have plus delta.
std::string Linearized(long delta) {
    std::string pdf;
    std::string dictionary;
    for (size_t length = 0, previous = 1; length != previous;) {
        previous = length;
        dictionary = "<< /Linearized 1 /L " + std::to_string(static_cast<long>(length) + delta) + " /N 1 >>";
        PdfParts parts;
        parts.linearized = dictionary;
        pdf = MakePdf(parts);
        length = pdf.size();
    }
    return pdf;
}

TEST(CheckPdf, HandBuiltFiles) {
    PdfParts blankLine;
    blankLine.afterStartxref = "\r\n \r\n";
    PdfParts letter;
    letter.afterStartxref = "\nx";
    PdfParts stream;
    stream.pointAtObject = true;
    PdfParts zeros;
    zeros.offsetFields = {"0000000000", "0000000000"};
    PdfParts negative;
    negative.offsetFields = {"-000000100"}; // read as a signed number it would reach before the data
    PdfParts plus;
    plus.offsetFields = {"+000000009"};
    PdfParts beyond;
    beyond.offsetFields = {"9999999999"};
    PdfParts shifted;
    shifted.offsetFields = {"0000000010"}; // one byte into "1 0 obj": not an object header
    const std::string good = MakePdf({});
    // startxref at the middle of the table's first entry, where no object header is near.
    const size_t table = good.find("\nxref\n") + 1;
    std::string garbage = good;
    garbage.replace(garbage.rfind("startxref") + 10, std::to_string(table).size(),
                    std::to_string(table + 10));
    // Offset 1: "PDF-1.4" and then "1 0 obj" within 32 bytes, but no object starts there.
    std::string header1 = good;
    header1.replace(header1.rfind("startxref") + 10, std::to_string(table).size(), "1");
    std::string noEof = good.substr(0, good.size() - 6);
    std::string noStartxref = good;
    noStartxref.replace(noStartxref.rfind("startxref"), 9, "startxre_");
    std::string huge = good;
    huge.insert(huge.rfind("startxref") + 10, "99999999999999999999999999");
    // An incremental update whose own table is the last one and points at the new object 3; the
    // first table stays as it was. And the same update whose entry is wrong.
    std::string update = good;
    const size_t object3 = update.size();
    update += "3 0 obj\n(added)\nendobj\n";
    const size_t xref2 = update.size();
    update += "xref\n3 1\n" + std::string(10 - std::to_string(object3).size(), '0') +
              std::to_string(object3) + " 00000 n \ntrailer\n<< /Size 4 /Prev 0 /Root 1 0 R >>\nstartxref\n" +
              std::to_string(xref2) + "\n%%EOF\n";
    std::string badUpdate = update;
    badUpdate.replace(xref2 + 9, 10, "0000000001");

    struct Case {
        const char* name;
        std::string pdf;
        Verdict expected;
    } cases[] = {
        {"classic table", good, Verdict::Intact},
        {"blank line before the startxref number", MakePdf(blankLine), Verdict::Intact},
        {"a letter after startxref", MakePdf(letter), Verdict::Damaged},
        {"startxref at an object (a cross-reference stream)", MakePdf(stream), Verdict::Unknown},
        {"startxref at garbage", garbage, Verdict::Damaged},
        {"startxref at text near an object header", header1, Verdict::Damaged},
        {"startxref number too large", huge, Verdict::Damaged},
        {"only offset-0 in-use entries", MakePdf(zeros), Verdict::Unknown},
        {"offset with a minus sign", MakePdf(negative), Verdict::Damaged},
        {"offset with a plus sign", MakePdf(plus), Verdict::Damaged},
        {"offset past the end", MakePdf(beyond), Verdict::Damaged},
        {"offset not at an object header", MakePdf(shifted), Verdict::Damaged},
        {"no end marker", noEof, Verdict::Damaged},
        {"no startxref", noStartxref, Verdict::Unknown},
        {"incremental update: the last startxref counts", update, Verdict::Intact},
        {"incremental update with a wrong entry", badUpdate, Verdict::Damaged},
        {"fewer than 32 bytes", "%PDF-1.4\n%%EOF\nstartxref\n0\n", Verdict::Damaged},
        {"no header", "%PDX" + good.substr(4), Verdict::Damaged},
        {"linearized, /L the file's length", Linearized(0), Verdict::Intact},
        {"linearized, /L past the end: a cut file", Linearized(100), Verdict::Damaged},
        {"linearized, /L past the end by three bytes", Linearized(3), Verdict::Damaged},
        {"linearized, short of its last line end only", Linearized(1), Verdict::Intact},
        {"linearized, /L short of the end: updated since", Linearized(-100), Verdict::Intact},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckPdfText(c.pdf), c.expected);
    }
}

// The corpus made by zip, Python's zipfile and qpdf at test time (tests/fixtures/zip_pdf_corpus.py):
// every intact file, variant and damaged copy gets the verdict its manifest row gives, which is the
// reference tool's (unzip -t, qpdf --check) for every damaged copy the tool rejects.
TEST(ZipPdfCorpus, AgreesWithTheReferenceTools) {
    const std::string dir = "formats/zip_pdf/";
    const auto rows = corpus::ReadManifest(dir + "manifest");
    ASSERT_GE(rows.size(), 150u) << "the ZIP and PDF corpus is missing";
    int judged = 0;
    int firstPageCuts = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row[1] + " (" + row[3] + ", reference tool: " + row[2] + ")");
        ASSERT_EQ(row.size(), 4u);
        if (row[0] == "-")
            continue;
        bool read = false;
        const Bytes file = corpus::ReadFile(dir + row[1], &read);
        ASSERT_TRUE(read);
        const bool pdf = row[1].find(".pdf") != std::string::npos;
        const Verdict verdict = pdf ? FileCheck::CheckPdf(file.data(), static_cast<uint32_t>(file.size()))
                                    : FileCheck::CheckZip(file.data(), static_cast<uint32_t>(file.size()));
        EXPECT_EQ(static_cast<int>(verdict), std::stoi(row[0]));
        ++judged;
        // The cut that leaves a linearized file's first page whole, trailer and all, must be
        // damaged, not "cannot tell".
        if (row[3].find("first page's trailer") != std::string::npos) {
            EXPECT_EQ(verdict, Verdict::Damaged);
            ++firstPageCuts;
        }
    }
    EXPECT_GT(judged, 150);
    EXPECT_EQ(firstPageCuts, 2);
}

} // namespace
