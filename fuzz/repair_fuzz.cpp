// The repair dispatcher over any bytes: the first input byte chooses the type (JPEG, PNG, PDF, a
// ZIP-family document, or a type without a repair), the rest is the file. A repair must never
// read or write outside its data, must leave the data alone when it refuses, and what it hands
// back must hold up: a repaired PNG or ZIP archive passes its own check, a repaired JPEG keeps at
// least 1024 bytes, a repaired PDF keeps the original bytes in front of its new table.
#include <cstring>
#include <string>
#include <vector>

#include "formats/file_check.h"
#include "formats/repair.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    static const wchar_t* const kTypes[] = {L".jpg", L".png", L".pdf", L".docx", L".gif"};
    const std::wstring ext = kTypes[data[0] % 5];
    const std::vector<uint8_t> original(data + 1, data + size);
    std::vector<uint8_t> bytes = original;
    std::wstring note;
    if (!FileCheck::Repair(ext, bytes, note)) {
        FUZZ_CHECK(bytes == original && note.empty(), "a refused repair changed its input");
        return 0;
    }
    FUZZ_CHECK(!note.empty(), "a repair without a note");
    const uint32_t length = static_cast<uint32_t>(bytes.size());
    if (ext == L".png")
        FUZZ_CHECK(FileCheck::Check(bytes.data(), length, ext) == 1, "a repaired PNG does not check intact");
    if (ext == L".docx")
        FUZZ_CHECK(FileCheck::Check(bytes.data(), length, L".zip") != 0, "a rebuilt archive checks damaged");
    if (ext == L".jpg")
        FUZZ_CHECK(bytes.size() >= 1024, "a repaired JPEG shorter than 1024 bytes");
    if (ext == L".pdf")
        FUZZ_CHECK(bytes.size() > original.size() &&
                       std::memcmp(bytes.data(), original.data(), original.size()) == 0,
                   "a PDF repair changed the original bytes");
    FUZZ_CHECK(ext != L".gif", "a GIF was repaired");
    return 0;
}
