// The signature check: the layout rules over hand-built files, the verdict mapping (an untrusted
// root among them, which only a Windows machine reports), and the whole check over the builds
// update_test.sh signs with osslsigncode.
#include <windows.h>

#include <wintrust.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "update/signature_layout.h"
#include "update/updater.h"

namespace {

// Tests the signature check at three levels: the file layout, the mapping of trust verdicts, and
// real builds on disk. Build turns a Layout into an executable image in memory, using Put16 and
// Put32 to write little-endian values into a buffer that is already large enough. Check passes
// that image to Update::CheckSignatureLayout through a reader callback, so the layout cases need
// no file. JudgeTrust gets its verdict and signer names straight from a table, while
// VerifySignature gets paths that BuildPath derives from KV_UPDATE_BUILDS.
void Put16(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

// Writes the low half first, so 0x00004550 is stored as the bytes 50 45 00 00.
void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    Put16(bytes, at, value & 0xFFFF);
    Put16(bytes, at + 2, value >> 16);
}

// A 32-bit executable's headers (DOS header, NT headers at 64) and 200 bytes of body, then a
// certificate entry of entryLength bytes whose DER SEQUENCE says derLength, padded to tableSize.
struct Layout {
    uint32_t derLength = 100;      // the DER's own length field (tag and length bytes not counted)
    uint32_t entryLength = 112;    // 8-byte header + 4 DER header bytes + 100
    // Sets both the space reserved at the end of the file and the size stated in the headers, so
    // those two agree in whatever Build returns.
    uint32_t tableSize = 112;
    uint16_t magic = 0x010B;
    // Only the pointer stored in the DOS header changes; Build still writes the NT headers at 64.
    // It is signed so that a case can point before the file.
    int32_t ntOffset = 64;
    // The DER long form: 0x82 announces two length bytes, 0x83 three and 0x81 one.
    uint8_t lengthForm = 0x82;
    // Leaves the table's offset and size at zero in the headers, though the certificate bytes are
    // still written.
    bool noTable = false;
};

std::vector<uint8_t> Build(const Layout& layout) {
    // 64 + 248 + 200 puts the table at 512, on an 8-byte boundary.
    const size_t table = 64 + 248 + 200;
    std::vector<uint8_t> file(table + layout.tableSize, 0);
    Put16(file, 0, 0x5A4D);
    Put32(file, 60, static_cast<uint32_t>(layout.ntOffset));
    Put32(file, 64, 0x00004550);
    // The optional header follows the 4-byte signature and the 20-byte file header, and starts
    // with this magic.
    Put16(file, 64 + 24, layout.magic);
    if (!layout.noTable) {
        // In a 32-bit image the data directories start 96 bytes into the optional header, and the
        // certificate table is the fifth 8-byte entry: 24 + 96 + 32 = 152. Its first field is a
        // file offset.
        Put32(file, 64 + 152, static_cast<uint32_t>(table));
        Put32(file, 64 + 156, layout.tableSize);
    }
    // The entry header and the DER header need up to 13 bytes, so writing them into an 8-byte
    // table would run past the buffer.
    if (layout.tableSize >= 16) {
        Put32(file, table, layout.entryLength);
        file[table + 8] = 0x30;
        file[table + 9] = layout.lengthForm;
        // The third length byte makes the DER header 5 bytes long, so 100 bytes of content need an
        // entry of 8 + 5 + 100 = 113, padded to 120.
        if (layout.lengthForm == 0x83) {
            file[table + 10] = static_cast<uint8_t>(layout.derLength >> 16);
            file[table + 11] = static_cast<uint8_t>(layout.derLength >> 8);
            file[table + 12] = static_cast<uint8_t>(layout.derLength);
        } else {
            file[table + 10] = static_cast<uint8_t>(layout.derLength >> 8);
            file[table + 11] = static_cast<uint8_t>(layout.derLength);
        }
    }
    return file;
}

Update::LayoutFault Check(const std::vector<uint8_t>& file) {
    Update::ReadAt read = [&](uint64_t offset, uint8_t* out, uint32_t count) {
        // Testing the offset first keeps the subtraction from going below zero, and subtracting
        // avoids a sum that could wrap. A refused read is what turns the 8-byte table into
        // Unreadable.
        if (offset > file.size() || count > file.size() - offset)
            return false;
        std::copy_n(file.begin() + static_cast<ptrdiff_t>(offset), count, out);
        return true;
    };
    return Update::CheckSignatureLayout(read, file.size());
}

TEST(SignatureLayout, EachRuleRefusesItsOwnFault) {
    using F = Update::LayoutFault;
    // The entry may hold fewer than 8 spare bytes after the DER. With 112 bytes, a length of 93
    // uses 8 + 4 + 93 = 105 and leaves 7, which passes; 92 leaves 8 and is refused; 101 needs 113
    // and does not fit. An entry length of 0xFFFFFFF9 rounded up to 8 in 32 bits would wrap to 0,
    // and it must still count as a mismatch.
    struct Case {
        const char* what;
        Layout layout;
        F fault;
    } cases[] = {
        {"intact", {}, F::None},
        {"three length bytes", {.derLength = 100, .entryLength = 113, .tableSize = 120, .lengthForm = 0x83},
         F::None},
        {"7 padding bytes inside the entry", {.derLength = 93}, F::None},
        {"8 bytes inside the entry after the signature", {.derLength = 92}, F::DataInsideArea},
        {"signature longer than its entry", {.derLength = 101}, F::DataInsideArea},
        {"short length form", {.lengthForm = 0x81}, F::DataInsideArea},
        {"entry length not the table's size", {.entryLength = 104}, F::AreaSizeMismatch},
        {"entry length near the top of 32 bits",
         {.derLength = 100, .entryLength = 0xFFFFFFF9u, .tableSize = 112}, F::AreaSizeMismatch},
        {"64-bit executable", {.magic = 0x020B}, F::NotExecutable},
        {"NT headers at 0", {.ntOffset = 0}, F::NotExecutable},
        {"NT headers at a negative offset", {.ntOffset = -64}, F::NotExecutable},
        {"NT headers past the end", {.ntOffset = 0x7FFFFFF0}, F::NotExecutable},
        {"no certificate table", {.noTable = true}, F::NoSignature},
        {"table of 8 bytes runs past the end when read", {.entryLength = 8, .tableSize = 8}, F::Unreadable},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Check(Build(c.layout)), c.fault) << c.what;
}

TEST(SignatureLayout, TableMustEndTheFileAndHeadersBeThere) {
    // The headers place the table's end at 512 + 112 = 624. A file of 625 or 623 bytes breaks the
    // same rule, so both give the same fault.
    std::vector<uint8_t> appended = Build({});
    appended.push_back(0);
    EXPECT_EQ(Check(appended), Update::LayoutFault::DataAfterSignature);
    std::vector<uint8_t> cut = Build({});
    cut.pop_back();
    EXPECT_EQ(Check(cut), Update::LayoutFault::DataAfterSignature);
    std::vector<uint8_t> noMark = Build({});
    noMark[0] = 'X';
    EXPECT_EQ(Check(noMark), Update::LayoutFault::NotExecutable);
    // Too short to reach offset 60, where the position of the NT headers is stored.
    std::vector<uint8_t> tiny(40, 0);
    EXPECT_EQ(Check(tiny), Update::LayoutFault::NotExecutable);
}

// Wine's WinVerifyTrust checks digests and that a signature is there, not the chain: the
// verdicts only Windows gives (an untrusted root, an expired or revoked certificate) are mapped
// here without it.
TEST(SignatureVerdict, MapsVerdictsAndSignerNames) {
    std::wstring signer = Update::ExpectedSigner;
    // A nonzero verdict decides the reason before the names are looked at, so a missing signature
    // is not reported as an unknown signer. With verdict 0 both names must match, and the reason
    // quotes the organisation even when the common name is the wrong one.
    struct Case {
        const char* what;
        LONG verdict;
        std::wstring organisation, commonName;
        bool accepted;
        std::wstring reason;
    } cases[] = {
        {"trusted, expected signer", 0, signer, signer, true, L"unchanged"},
        {"untrusted root", static_cast<LONG>(CERT_E_UNTRUSTEDROOT), signer, signer, false,
         L"올바른 서명이 없습니다. (0x800B0109)"},
        {"expired", static_cast<LONG>(CERT_E_EXPIRED), signer, signer, false, L"올바른 서명이 없습니다. (0x800B0101)"},
        {"no signature", static_cast<LONG>(TRUST_E_NOSIGNATURE), L"", L"", false,
         L"올바른 서명이 없습니다. (0x800B0100)"},
        {"changed after signing", static_cast<LONG>(TRUST_E_BAD_DIGEST), signer, signer, false,
         L"파일 내용이 서명과 다릅니다(위변조·감염). (0x80096010)"},
        {"other common name", 0, signer, L"Someone Else", false, L"서명한 곳이 오르반가 아닙니다. (" + signer + L")"},
        {"other organisation", 0, L"Other Org", signer, false, L"서명한 곳이 오르반가 아닙니다. (Other Org)"},
        {"case differs", 0, signer + L"x", signer, false, L"서명한 곳이 오르반가 아닙니다. (" + signer + L"x)"},
        {"no names", 0, L"", L"", false, L"서명한 곳이 오르반가 아닙니다. (알 수 없음)"},
    };
    for (const Case& c : cases) {
        // The preset text shows that acceptance leaves the caller's reason untouched.
        std::wstring reason = L"unchanged";
        EXPECT_EQ(Update::JudgeTrust(c.verdict, c.organisation, c.commonName, reason), c.accepted) << c.what;
        EXPECT_EQ(reason, c.reason) << c.what;
    }
}

// Wine normally maps the Unix root to drive Z:, so the folder only needs that prefix and its
// slashes turned round.
std::wstring BuildPath(const wchar_t* name) {
    const char* folder = std::getenv("KV_UPDATE_BUILDS");
    std::wstring path = L"Z:";
    for (const char* p = folder ? folder : ""; *p; ++p)
        path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
    return path + L"\\" + name;
}

// The builds osslsigncode made from the 1.8.0 program, each refused for its own reason.
TEST(SignatureVerdict, SignedBuildsOfTheProgram) {
    ASSERT_NE(std::getenv("KV_UPDATE_BUILDS"), nullptr) << "run through update_test.sh";
    std::wstring signer = Update::ExpectedSigner;
    // The tampered build gives the text that JudgeTrust gives for a bad digest, code included,
    // while the unsigned and appended builds give reasons without a code. For wrong_cn.exe the
    // quoted organisation is the expected one, because only the common name differs.
    struct Case {
        const wchar_t* file;
        bool accepted;
        std::wstring reason;
    } cases[] = {
        {L"signed.exe", true, L""},
        {L"unsigned.exe", false, L"서명이 없습니다."},
        {L"tampered.exe", false, L"파일 내용이 서명과 다릅니다(위변조·감염). (0x80096010)"},
        {L"appended.exe", false, L"서명 뒤에 덧붙은 데이터가 있습니다."},
        {L"pe64.exe", false, L"실행 파일 형식이 아닙니다."},
        {L"wrong_cn.exe", false, L"서명한 곳이 오르반가 아닙니다. (" + signer + L")"},
        {L"missing.exe", false, L"파일을 열 수 없습니다."},
    };
    for (const Case& c : cases) {
        std::wstring reason;
        EXPECT_EQ(Update::VerifySignature(BuildPath(c.file), reason), c.accepted) << c.file;
        EXPECT_EQ(reason, c.reason) << c.file;
    }
}

} // namespace
