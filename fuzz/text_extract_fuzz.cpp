// Text extraction over any bytes: the first input byte chooses the document type (a ZIP-based
// one, HWP or a legacy Office file), the rest is the file. Whatever its headers, records and
// streams claim, the extraction reads nothing outside the input and allocates within its caps;
// true only with more than 9 non-space characters.
#include <cwctype>
#include <string>

#include "formats/text_extract.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    static const wchar_t* const kTypes[] = {L".docx", L".pptx", L".hwpx", L".odt",
                                            L".hwp",  L".doc",  L".epub"};
    const std::wstring ext = kTypes[data[0] % 7];
    std::wstring text;
    const bool useful = FileCheck::ExtractText(data + 1, static_cast<uint32_t>(size - 1), ext, text);
    size_t blank = 0;
    for (wchar_t c : text)
        blank += std::iswspace(static_cast<wint_t>(c)) ? 1 : 0;
    FUZZ_CHECK(!useful || text.size() - blank > 9, "useful text of 9 or fewer characters");
    FUZZ_CHECK(ext != L".epub" || text.empty(), "text from a type that has none");
    return 0;
}
