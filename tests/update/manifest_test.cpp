// The manifest's reading rules and its acceptance, over tables of small manifests.
#include <gtest/gtest.h>

#include <string>

#include "update/manifest.h"

namespace {

// Checks how manifest text becomes fields and which manifests are accepted, with kOwn (1.7.7) as
// the version a candidate must beat. Separate tables exercise the size, version and file name
// rules through ParseManifest, ParseVersion with IsNewer, and IsPlainFileName. The last table
// gives IsAcceptable whole manifests, so it shows that the single rules are applied together.
constexpr std::array<int, 3> kOwn = {1, 7, 7};
// Has the form of a SHA-256 in lower-case hexadecimal, 32 bytes as 64 digits, so a row using it is
// not refused for its digest.
const std::string kDigest(64, 'a');

TEST(Manifest, ReadsLinesKeysAndValuesByItsRules) {
    // Mixes both line endings, an upper-case key, spaces around keys and values, unknown keys, a
    // line without an equals sign and blank lines. None of these may disturb the four fields that
    // are read.
    std::string body = "VERSION = 1.8.0-beta\r\n"
                       "file =   Kelvora_1.8.0.exe   \r\n"
                       "colour = blue\n"
                       "no equals sign here\n"
                       "sha256=" + std::string(64, 'F') + "\n"
                       "sha256 = " + std::string(64, 'B') + "\n"
                       "  Size=  4096 \n"
                       "note = a = b\n"
                       "\n\n\n";
    Update::Manifest manifest = Update::ParseManifest(body);
    EXPECT_EQ(manifest.version, "1.8.0-beta");
    EXPECT_EQ(manifest.file, "Kelvora_1.8.0.exe");
    EXPECT_EQ(manifest.sha256, std::string(64, 'b')) << "a repeated key keeps its last value, lower-cased";
    EXPECT_EQ(manifest.size, 4096u);
    EXPECT_TRUE(Update::IsAcceptable(manifest, kOwn));
}

TEST(Manifest, SizeIsAnUnsignedDecimalThatFits) {
    // The largest 64-bit value, 18446744073709551615, is kept, and one more gives 0 instead of
    // wrapping or clamping. Malformed text gives 0 too, which IsAcceptable refuses as a missing
    // size.
    struct Case {
        const char* text;
        uint64_t size;
    } cases[] = {
        {"1", 1},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", 0},
        {"-1", 0},
        {"12kB", 0},
        {"0x10", 0},
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Update::ParseManifest(std::string("size=") + c.text).size, c.size) << c.text;
}

TEST(Manifest, VersionsAreThreeNumbersComparedInOrder) {
    // Parts compare as numbers from the left: 1.10.0 is newer than 1.7.7 because 10 exceeds 7,
    // while 0.9.99 loses on its first part. A negative part parses but makes the version older,
    // and a part too large for an int is refused.
    struct Case {
        const char* text;
        bool parses;
        bool newer;
    } cases[] = {
        {"1.8.0", true, true},   {"1.8.0-beta", true, true}, {"1.7.8", true, true},   {"2.0.0", true, true},
        {"1.7.7", true, false},  {"1.7.6", true, false},     {"0.9.99", true, false}, {"1.10.0", true, true},
        {"1.-8.0", true, false}, {"1.8", false, false},      {"v1.8.0", false, false}, {"1..8.0", false, false},
        {"", false, false},      {"1.8.9999999999", false, false},
    };
    for (const Case& c : cases) {
        std::array<int, 3> parts{};
        bool parses = Update::ParseVersion(c.text, parts);
        EXPECT_EQ(parses, c.parses) << c.text;
        // The newer column counts only for text that parses; in the other rows it is a filler.
        if (parses) {
            EXPECT_EQ(Update::IsNewer(parts, kOwn), c.newer) << c.text;
        }
    }
}

// The file value is appended to the update folder's address: only a plain name may pass.
TEST(Manifest, FileMustBeOnePlainName) {
    // Device names are refused in either case and with an extension, yet com0.exe and console.exe
    // pass, so a mere prefix is not enough. Two dots are refused even inside a name, as is a
    // trailing dot, which Windows would strip.
    struct Case {
        const char* name;
        bool plain;
    } cases[] = {
        {"Kelvora_1.8.0.exe", true},   {"Kelvora 1.8.0.exe", true},  {"새버전.exe", true},
        {"../k.exe", false},           {"..", false},                {"a..exe", false},
        {"builds/k.exe", false},       {"builds\\k.exe", false},     {"C:k.exe", false},
        {"k.exe:stream", false},       {"http://x/k.exe", false},    {"CON", false},
        {"nul.exe", false},            {"Com1.exe", false},          {"lpt9", false},
        {"com0.exe", true},            {"console.exe", true},        {"k.exe.", false},
        {"k?.exe", false},             {"k*.exe", false},            {"k\t.exe", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Update::IsPlainFileName(c.name), c.plain) << c.name;
}

TEST(Manifest, AcceptedOnlyWhenCompleteNewerAndPlain) {
    // Fills the fields directly, so these rows do not depend on ParseManifest.
    auto make = [](std::string version, std::string file, std::string digest, uint64_t size) {
        Update::Manifest manifest;
        manifest.version = version;
        manifest.file = file;
        manifest.sha256 = digest;
        manifest.size = size;
        return manifest;
    };
    // Each refused row differs from the complete one in a single field, so a wrong result points
    // to one rule. The digest ending in g keeps its 64 characters, leaving only the hexadecimal
    // rule to refuse it.
    struct Case {
        const char* what;
        Update::Manifest manifest;
        bool accepted;
    } cases[] = {
        {"complete", make("1.8.0", "k.exe", kDigest, 10), true},
        {"no version", make("", "k.exe", kDigest, 10), false},
        {"same version", make("1.7.7", "k.exe", kDigest, 10), false},
        {"no file", make("1.8.0", "", kDigest, 10), false},
        {"file with a path", make("1.8.0", "../k.exe", kDigest, 10), false},
        {"short digest", make("1.8.0", "k.exe", std::string(63, 'a'), 10), false},
        {"digest not hexadecimal", make("1.8.0", "k.exe", std::string(63, 'a') + "g", 10), false},
        {"no size", make("1.8.0", "k.exe", kDigest, 0), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Update::IsAcceptable(c.manifest, kOwn), c.accepted) << c.what;
}

} // namespace
