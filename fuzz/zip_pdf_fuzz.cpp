// The ZIP and PDF checks over any bytes: each must answer Intact, Damaged or Unknown without
// reading past the input, whatever its offsets, counts and sizes claim. Input: the file itself
// (scripts/fuzz keeps inputs to 64 KiB, so that no member can inflate past the allocation limit:
// DEFLATE expands at most about 1,032 times).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/zip_pdf.h"
#include "fuzz_input.h"

namespace {

bool IsVerdict(FileCheck::Verdict v) {
    return v == FileCheck::Verdict::Intact || v == FileCheck::Verdict::Damaged ||
           v == FileCheck::Verdict::Unknown;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint32_t length = static_cast<uint32_t>(size);
    const FileCheck::Verdict zip = FileCheck::CheckZip(data, length);
    FUZZ_CHECK(IsVerdict(zip), "ZIP verdict");
    if (zip == FileCheck::Verdict::Intact)
        FUZZ_CHECK(size >= 22 + 30 + 46 && std::memcmp(data, "PK\3\4", 4) == 0,
                   "an intact ZIP without members");
    const FileCheck::Verdict pdf = FileCheck::CheckPdf(data, length);
    FUZZ_CHECK(IsVerdict(pdf), "PDF verdict");
    if (pdf != FileCheck::Verdict::Damaged)
        FUZZ_CHECK(size >= 32 && std::memcmp(data, "%PDF", 4) == 0, "a PDF without its header not damaged");
    return 0;
}
