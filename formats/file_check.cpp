#include "formats/file_check.h"

#include <cwctype>

namespace FileCheck {
namespace {

// The types a checker exists for: JPEG, PNG, GIF, PDF, the ZIP family (office, OpenDocument and
// book formats, Java and Android packages, XPS), HWP and ISO media.
constexpr const wchar_t* kCheckable[] = {
    L".jpg",  L".jpeg", L".jpe",  L".png",  L".gif",  L".pdf",  L".zip", L".docx", L".xlsx",
    L".pptx", L".hwpx", L".docm", L".xlsm", L".pptm", L".odt",  L".ods", L".odp",  L".epub",
    L".jar",  L".apk",  L".xps",  L".hwp",  L".mp4",  L".mov",  L".m4v", L".3gp",
};

} // namespace

bool IsCheckable(const std::wstring& ext) {
    std::wstring lower = ext;
    for (wchar_t& c : lower)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    for (const wchar_t* name : kCheckable) {
        if (lower == name)
            return true;
    }
    return false;
}

} // namespace FileCheck
