#include "formats/file_check.h"

#include <cwctype>

#include "formats/compound_file.h"
#include "formats/iso_media.h"
#include "formats/jpeg_walk.h"
#include "formats/png_gif.h"
#include "formats/zip_pdf.h"

namespace FileCheck {
namespace {

// The types a checker exists for: JPEG, PNG, GIF, PDF, the ZIP family (office, OpenDocument and
// book formats, Java and Android packages, XPS), HWP and ISO media.
constexpr const wchar_t* kCheckable[] = {
    L".jpg",  L".jpeg", L".jpe",  L".png",  L".gif",  L".pdf",  L".zip", L".docx", L".xlsx",
    L".pptx", L".hwpx", L".docm", L".xlsm", L".pptm", L".odt",  L".ods", L".odp",  L".epub",
    L".jar",  L".apk",  L".xps",  L".hwp",  L".mp4",  L".mov",  L".m4v", L".3gp",
};

constexpr const wchar_t* kZipFamily[] = {
    L".zip", L".docx", L".xlsx", L".pptx", L".hwpx", L".docm", L".xlsm", L".pptm",
    L".odt", L".ods",  L".odp",  L".epub", L".jar",  L".apk",  L".xps",
};
constexpr uint32_t kZeroSampleStride = 509;

std::wstring Lower(const std::wstring& text) {
    std::wstring lower = text;
    for (wchar_t& c : lower)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return lower;
}

template <size_t N>
bool OneOf(const std::wstring& ext, const wchar_t* const (&names)[N]) {
    for (const wchar_t* name : names)
        if (ext == name)
            return true;
    return false;
}

// Wiped space reads as zeros. A sample of every 509th byte tells most files apart at once; only
// when every sample is zero are all bytes looked at.
bool AllZero(const uint8_t* data, uint32_t size) {
    for (uint32_t i = 0; i < size; i += kZeroSampleStride)
        if (data[i] != 0)
            return false;
    for (uint32_t i = 0; i < size; ++i)
        if (data[i] != 0)
            return false;
    return true;
}

int JpegVerdict(const uint8_t* data, uint32_t size) {
    JpegScan scan = ScanJpeg(data, size);
    if (!scan.decodable)
        return static_cast<int>(Verdict::Unknown);
    return static_cast<int>(scan.complete && scan.firstDamage == -1 ? Verdict::Intact : Verdict::Damaged);
}

} // namespace

int Check(const uint8_t* data, uint32_t size, const std::wstring& ext) {
    if (size == 0 || AllZero(data, size))
        return static_cast<int>(Verdict::Damaged);
    const std::wstring lower = Lower(ext);
    if (lower == L".jpg" || lower == L".jpeg" || lower == L".jpe")
        return JpegVerdict(data, size);
    if (lower == L".png")
        return static_cast<int>(CheckPng(data, size));
    if (lower == L".gif")
        return static_cast<int>(CheckGif(data, size));
    if (lower == L".pdf")
        return static_cast<int>(CheckPdf(data, size));
    if (OneOf(lower, kZipFamily))
        return static_cast<int>(CheckZip(data, size));
    if (lower == L".hwp")
        return ReadCompoundFile(data, size, true, nullptr);
    if (lower == L".mp4" || lower == L".mov" || lower == L".m4v" || lower == L".3gp")
        return CheckIsoMedia(data, size);
    return static_cast<int>(Verdict::Unknown);
}

bool IsCheckable(const std::wstring& ext) {
    const std::wstring lower = Lower(ext);
    for (const wchar_t* name : kCheckable) {
        if (lower == name)
            return true;
    }
    return false;
}

} // namespace FileCheck
