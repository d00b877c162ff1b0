// The signature check of a downloaded build: the structural check of its signature area, then the
// system's trust verdict (WinVerifyTrust) and the signing certificate's organisation and name.
#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdio>

#include "update/signature_layout.h"
#include "update/updater.h"

namespace Update {
namespace {

// Turns each fault into the text shown to the user; None has no text and gives an empty string.
std::wstring LayoutReason(LayoutFault fault) {
    switch (fault) {
    case LayoutFault::NotExecutable:
        return L"실행 파일 형식이 아닙니다.";
    case LayoutFault::NoSignature:
        return L"서명이 없습니다.";
    case LayoutFault::DataAfterSignature:
        return L"서명 뒤에 덧붙은 데이터가 있습니다.";
    case LayoutFault::Unreadable:
        return L"서명을 읽을 수 없습니다.";
    case LayoutFault::AreaSizeMismatch:
        return L"서명 영역 크기가 맞지 않습니다.";
    case LayoutFault::DataInsideArea:
        return L"서명 영역 안에 덧붙은 데이터가 있습니다.";
    case LayoutFault::None:
        break;
    }
    return {};
}

// Formats the verdict as eight hexadecimal digits: TRUST_E_BAD_DIGEST becomes " (0x80096010)". The
// cast keeps the bits of a negative LONG.
std::wstring VerdictCode(LONG verdict) {
    wchar_t text[16];
    swprintf(text, 16, L"%08lX", static_cast<unsigned long>(verdict));
    return std::wstring(L" (0x") + text + L")";
}

// One attribute of a certificate's subject ("2.5.4.10" O, "2.5.4.3" CN); empty when missing.
std::wstring SubjectAttribute(PCCERT_CONTEXT certificate, const char* oid) {
    // Holds 255 characters and the terminator; a longer name is cut and then fails the exact
    // comparison in JudgeTrust.
    wchar_t text[256] = {};
    CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(oid), text, 256);
    return text;
}

} // namespace

// Opens the file and lets CheckSignatureLayout read it through a callback. The reason is set only
// on failure.
bool CheckSignatureArea(const std::wstring& path, std::wstring& reason) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = L"파일을 열 수 없습니다.";
        return false;
    }
    // If the size query fails, the length stays 0. No certificate table can end there, so the file
    // is refused.
    LARGE_INTEGER size = {};
    GetFileSizeEx(file, &size);
    ReadAt read = [file](uint64_t offset, uint8_t* out, uint32_t count) {
        LARGE_INTEGER position;
        position.QuadPart = static_cast<LONGLONG>(offset);
        DWORD got = 0;
        // ReadFile also succeeds with fewer bytes at the end of the file, so the count is compared
        // as well.
        return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && ReadFile(file, out, count, &got, nullptr) &&
               got == count;
    };
    LayoutFault fault = CheckSignatureLayout(read, static_cast<uint64_t>(size.QuadPart));
    CloseHandle(file);
    if (fault == LayoutFault::None)
        return true;
    reason = LayoutReason(fault);
    return false;
}

// Decides from the system's verdict first and looks at the names only when that is 0. A changed
// file gets a text of its own, apart from the other signature errors.
bool JudgeTrust(LONG verdict, const std::wstring& organisation, const std::wstring& commonName,
                std::wstring& reason) {
    if (verdict == TRUST_E_BAD_DIGEST) {
        reason = L"파일 내용이 서명과 다릅니다(위변조·감염)." + VerdictCode(verdict);
        return false;
    }
    if (verdict != 0) {
        reason = L"올바른 서명이 없습니다." + VerdictCode(verdict);
        return false;
    }
    // Both names must match exactly, including case. Names that could not be read are empty and so
    // lead to refusal, even with a good verdict.
    if (organisation == ExpectedSigner && commonName == ExpectedSigner)
        return true;
    reason = L"서명한 곳이 오르반가 아닙니다. (" + (organisation.empty() ? L"알 수 없음" : organisation) + L")";
    return false;
}

// Needs both checks to pass: the layout check, then the system's verdict with the signer's names.
// A layout fault ends it before the system is asked.
bool VerifySignature(const std::wstring& path, std::wstring& reason) {
    if (!CheckSignatureArea(path, reason))
        return false;
    WINTRUST_FILE_INFO fileInfo = {};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = path.c_str();
    WINTRUST_DATA data = {};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    // Revocation is not checked and URL retrieval is limited to the local cache, so the verdict
    // does not wait for the network.
    data.dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // The invalid handle in place of a window tells the system that no user is there to be asked.
    LONG verdict = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    std::wstring organisation, commonName;
    if (data.hWVTStateData) {
        CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
        // Signer 0 is the primary signer, and the first certificate in its chain is the signing
        // certificate itself, not an issuer.
        CRYPT_PROVIDER_SGNR* signer = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
        if (signer && signer->csCertChain > 0 && signer->pasCertChain && signer->pasCertChain[0].pCert) {
            organisation = SubjectAttribute(signer->pasCertChain[0].pCert, szOID_ORGANIZATION_NAME);
            commonName = SubjectAttribute(signer->pasCertChain[0].pCert, szOID_COMMON_NAME);
        }
    }
    // The verify call keeps its state open until this second call. The certificate pointers above
    // belong to that state, so the names must be copied out before it is closed.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return JudgeTrust(verdict, organisation, commonName, reason);
}

} // namespace Update
