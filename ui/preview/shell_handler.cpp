// The shell's preview handler for a PDF: found through the extension's association, created out of
// process where possible, initialised on the temporary copy and shown inside the pane.
#include <windows.h>

#include <objbase.h>
#include <propsys.h>
#include <shlobj.h>
#include <shlwapi.h>

#include "ui/preview/preview.h"

namespace preview {

namespace {

// The shell-extension key under which an extension names its preview handler (IPreviewHandler).
constexpr wchar_t kPreviewHandlerKey[] = L"{8895b1c6-b41f-4c1c-a562-0d564250836f}";

// IsWow64Process reports TRUE just for a 32-bit process on 64-bit Windows; a failed call counts as
// false, so CreateInstance then asks for no particular bitness.
bool RunsUnderWow64() {
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

// A 32-bit process asks for the 64-bit server where the system has one, as the shell does.
IPreviewHandler* CreateInstance(const CLSID& clsid) {
    IPreviewHandler* handler = nullptr;
    DWORD outOfProcess = CLSCTX_LOCAL_SERVER | (RunsUnderWow64() ? CLSCTX_ACTIVATE_64_BIT_SERVER : 0);
    if (SUCCEEDED(CoCreateInstance(clsid, nullptr, outOfProcess, IID_PPV_ARGS(&handler))))
        return handler;
    // The second attempt drops the 64-bit flag and also admits in-process servers, so a handler
    // that offers no local server can still load, at the price of running inside this process.
    handler = nullptr;
    if (SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER | CLSCTX_INPROC_SERVER,
                                   IID_PPV_ARGS(&handler))))
        return handler;
    return nullptr;
}

bool InitialiseWithFile(IPreviewHandler* handler, const std::wstring& path) {
    IInitializeWithFile* init = nullptr;
    if (FAILED(handler->QueryInterface(IID_PPV_ARGS(&init))))
        return false;
    bool done = SUCCEEDED(init->Initialize(path.c_str(), STGM_READ));
    init->Release();
    return done;
}

bool InitialiseWithStream(IPreviewHandler* handler, const std::wstring& path) {
    IInitializeWithStream* init = nullptr;
    if (FAILED(handler->QueryInterface(IID_PPV_ARGS(&init))))
        return false;
    IStream* stream = nullptr;
    // The stream denies nothing to other openers of the file. The release below gives up this
    // function's reference only; by COM's rules a handler that keeps the stream holds its own.
    bool done = SUCCEEDED(SHCreateStreamOnFileEx(path.c_str(), STGM_READ | STGM_SHARE_DENY_NONE, 0, FALSE,
                                                 nullptr, &stream)) &&
                SUCCEEDED(init->Initialize(stream, STGM_READ));
    if (stream)
        stream->Release();
    init->Release();
    return done;
}

bool InitialiseWithItem(IPreviewHandler* handler, const std::wstring& path) {
    IInitializeWithItem* init = nullptr;
    if (FAILED(handler->QueryInterface(IID_PPV_ARGS(&init))))
        return false;
    IShellItem* item = nullptr;
    bool done = SUCCEEDED(SHCreateItemFromParsingName(path.c_str(), nullptr, IID_PPV_ARGS(&item))) &&
                SUCCEEDED(init->Initialize(item, STGM_READ));
    if (item)
        item->Release();
    init->Release();
    return done;
}

} // namespace

bool HandlerClsid(const std::wstring& ext, CLSID& clsid) {
    if (ext.empty())
        return false;
    wchar_t text[64] = {};
    DWORD length = 64;
    // ASSOCF_NOTRUNCATE makes a value too long for the buffer fail instead of arriving cut, so no
    // partial CLSID reaches the parser. A CLSID in braces takes 38 characters and a terminator,
    // well within 64.
    if (FAILED(AssocQueryStringW(ASSOCF_NOTRUNCATE, ASSOCSTR_SHELLEXTENSION, ext.c_str(), kPreviewHandlerKey,
                                 text, &length)))
        return false;
    return SUCCEEDED(CLSIDFromString(text, &clsid));
}

// Runs on a thread where COM is already initialised. Each early return after creation releases the
// handler, so a false result leaves Pane.handler as it was.
bool CreateHandler(const std::wstring& path, const std::wstring& ext) {
    CLSID clsid;
    if (!HandlerClsid(ext, clsid))
        return false;
    IPreviewHandler* handler = CreateInstance(clsid);
    if (!handler)
        return false;
    // The file interface is tried first, then stream, then shell item; the first that succeeds
    // ends the chain, so a handler is initialised once.
    if (!InitialiseWithFile(handler, path) && !InitialiseWithStream(handler, path) &&
        !InitialiseWithItem(handler, path)) {
        handler->Release();
        return false;
    }
    RECT content = ContentRect();
    // SetWindow has to come before DoPreview, which draws into the window given there.
    if (FAILED(handler->SetWindow(Pane.pane, &content)) || FAILED(handler->DoPreview())) {
        handler->Unload();
        handler->Release();
        return false;
    }
    // The reference from CreateInstance passes to the pane here without a release. The assignment
    // releases nothing itself, so the field must not still own an earlier handler.
    Pane.handler = handler;
    return true;
}

} // namespace preview
