// The preview's text decoder over any sample: whatever its marks, zeros and cut sequences, it reads
// nothing outside the sample, and what it gives has no NUL and only CR LF line ends. Input: one
// byte whose bit 0 says the sample was cut short of its file, then the sample.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "ui/preview/text_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    std::wstring text = preview::DecodeText(data + 1, size - 1, data[0] & 1);
    // Each byte gives at most one character, and a line end at most two.
    FUZZ_CHECK(text.size() <= 2 * (size - 1), "more text than the sample holds");
    for (size_t i = 0; i < text.size(); ++i) {
        FUZZ_CHECK(text[i] != L'\0', "a NUL left in the text");
        if (text[i] == L'\r')
            FUZZ_CHECK(i + 1 < text.size() && text[i + 1] == L'\n', "a CR without its LF");
        if (text[i] == L'\n')
            FUZZ_CHECK(i > 0 && text[i - 1] == L'\r', "an LF without its CR");
    }
    return 0;
}
