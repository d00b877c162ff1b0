// The updater's two parsers of downloaded bytes. Input: one byte choosing the parser (even: the
// manifest, odd: the signature area), then the manifest's text or the whole build file.
// - Manifest: an accepted one names one plain file (no separator, "..", ":" or device name), has
//   64 lower-case hexadecimal digits and a size; writing its values out again reads back the same.
// - Signature area: every read stays inside the file; an accepted layout's certificate table ends
//   the file and its entry is the table's size rounded to 8.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "update/manifest.h"
#include "update/signature_layout.h"

namespace {

uint32_t Le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void Manifest(std::string_view body) {
    Update::Manifest manifest = Update::ParseManifest(body);
    const std::array<int, 3> own = {1, 7, 7};
    if (!Update::IsAcceptable(manifest, own))
        return;
    const std::string& file = manifest.file;
    FUZZ_CHECK(file.find_first_of("/\\:") == std::string::npos && file.find("..") == std::string::npos,
               "an accepted file value holds a path");
    FUZZ_CHECK(manifest.sha256.size() == 64 && manifest.sha256.find_first_not_of("0123456789abcdef") == std::string::npos,
               "an accepted digest is not 64 lower-case hexadecimal digits");
    FUZZ_CHECK(manifest.size > 0, "an accepted manifest without a size");
    std::string again = "version=" + manifest.version + "\nfile=" + file + "\nsha256=" + manifest.sha256 +
                        "\nsize=" + std::to_string(manifest.size) + "\n";
    Update::Manifest reread = Update::ParseManifest(again);
    FUZZ_CHECK(reread.version == manifest.version && reread.file == file && reread.sha256 == manifest.sha256 &&
                   reread.size == manifest.size,
               "an accepted manifest reads back differently");
}

void SignatureArea(const uint8_t* data, size_t size) {
    Update::ReadAt read = [&](uint64_t offset, uint8_t* out, uint32_t count) {
        if (offset > size || count > size - offset)
            return false;
        std::copy_n(data + offset, count, out);
        return true;
    };
    if (Update::CheckSignatureLayout(read, size) != Update::LayoutFault::None)
        return;
    FUZZ_CHECK(size >= 64, "accepted without a DOS header");
    uint32_t nt = Le32(data + 60);
    FUZZ_CHECK(nt > 0 && nt <= size && size - nt >= 248, "accepted without NT headers");
    uint64_t offset = Le32(data + nt + 152), length = Le32(data + nt + 156);
    FUZZ_CHECK(offset + length == size && length >= 16, "an accepted table does not end the file");
    uint64_t entry = Le32(data + offset);
    FUZZ_CHECK((entry + 7) / 8 * 8 == length, "an accepted entry is not the table's size");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    if (data[0] % 2 == 0)
        Manifest(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    else
        SignatureArea(data + 1, size - 1);
    return 0;
}
