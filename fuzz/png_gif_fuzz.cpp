// The PNG and GIF checks over any bytes: both must answer Intact or Damaged without reading past
// the input, whatever its lengths and tables claim; the extension list takes any text. Input: the
// file itself.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formats/file_check.h"
#include "formats/png_gif.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint32_t length = static_cast<uint32_t>(size);
    const FileCheck::Verdict png = FileCheck::CheckPng(data, length);
    FUZZ_CHECK(png == FileCheck::Verdict::Intact || png == FileCheck::Verdict::Damaged, "PNG verdict");
    if (png == FileCheck::Verdict::Intact)
        FUZZ_CHECK(size >= 20 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0, "an intact PNG too short");
    const FileCheck::Verdict gif = FileCheck::CheckGif(data, length);
    FUZZ_CHECK(gif == FileCheck::Verdict::Intact || gif == FileCheck::Verdict::Damaged, "GIF verdict");
    if (gif == FileCheck::Verdict::Intact)
        FUZZ_CHECK(size >= 14 && std::memcmp(data, "GIF8", 4) == 0, "an intact GIF without its header");
    std::wstring ext;
    for (size_t i = 0; i + 1 < size && i < 32; i += 2)
        ext += static_cast<wchar_t>(data[i] | data[i + 1] << 8);
    FileCheck::IsCheckable(ext);
    return 0;
}
