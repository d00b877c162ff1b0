// The values a build fixes for the updater: the program's version (per executable, so that a test
// build of a newer version can be made from the same sources) and, from the build's cache, the
// update folder's address and the expected signer. Nothing changes them at run time.
#include "update/updater.h"

#ifndef KV_VERSION_MAJOR
#error "KV_VERSION_MAJOR, KV_VERSION_MINOR and KV_VERSION_PATCH come from kv_program_settings (update/CMakeLists.txt)"
#endif

#define KV_WIDEN2(text) L##text
#define KV_WIDEN(text) KV_WIDEN2(text)
#define KV_TEXT2(value) #value
#define KV_TEXT(value) KV_TEXT2(value)

namespace Update {

const int VersionParts[3] = {KV_VERSION_MAJOR, KV_VERSION_MINOR, KV_VERSION_PATCH};
const char VersionAscii[] = KV_TEXT(KV_VERSION_MAJOR) "." KV_TEXT(KV_VERSION_MINOR) "." KV_TEXT(KV_VERSION_PATCH);
const wchar_t Version[] = KV_WIDEN(KV_TEXT(KV_VERSION_MAJOR) "." KV_TEXT(KV_VERSION_MINOR) "." KV_TEXT(KV_VERSION_PATCH));
const wchar_t BaseUrl[] = KV_WIDEN(KV_UPDATE_BASE_URL);
const wchar_t ExpectedSigner[] = KV_WIDEN(KV_UPDATE_SIGNER);

} // namespace Update
