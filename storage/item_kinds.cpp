// Which found items the result list hides (system, cache and temporary items) and the category of a
// file by its extension.
#include <cwctype>
#include <iterator>

#include "storage/text_utils.h"

namespace {

// Lower-case folder texts without their drive root, each ending in a backslash.
const wchar_t* const ExcludedFolderPrefixes[] = {
    L"\\windows\\",
    L"\\system volume information\\",
    L"\\$windows.~bt\\",
    L"\\$windows.~ws\\",
    L"\\$winreagent\\",
    L"\\windows.old\\windows\\",
    L"\\programdata\\microsoft\\",
    L"\\programdata\\package cache\\",
    L"\\msocache\\",
    L"\\$sysreset\\",
    L"\\recovery\\",
    L"\\config.msi\\",
    L"\\perflogs\\",
    L"\\intel\\logs\\",
    L"\\nvidia\\",
};
// Adjacent string literals join when the comma between them is missing, so a lost comma would
// merge two folders into one entry that matches neither. The count would then drop to 14 and stop
// the build. Adding or removing a folder means changing the number too.
static_assert(std::size(ExcludedFolderPrefixes) == 15);

// Temporary, cache and crash folders of the system and of common programs, wherever they lie.
const wchar_t* const ExcludedPathFragments[] = {
    L"\\appdata\\local\\temp\\",
    L"\\appdata\\locallow\\temp\\",
    L"\\appdata\\local\\microsoft\\windows\\",
    L"\\appdata\\roaming\\microsoft\\windows\\recent\\",
    L"\\appdata\\local\\crashdumps\\",
    L"\\appdata\\local\\d3dscache\\",
    L"\\appdata\\local\\packages\\",
    L"\\appdata\\local\\microsoft\\edge\\user data\\",
    L"\\appdata\\local\\google\\chrome\\user data\\",
    L"\\appdata\\local\\naver\\naver whale\\user data\\",
    L"\\appdata\\local\\bravesoftware\\",
    L"\\appdata\\local\\mozilla\\firefox\\profiles\\",
    L"\\appdata\\local\\nvidia\\",
    L"\\appdata\\local\\amd\\",
    L"\\appdata\\local\\intel\\",
    L"\\appdata\\local\\squirreltemp\\",
    L"\\appdata\\local\\microsoft\\onedrive\\logs\\",
    L"\\appdata\\local\\microsoft\\terminal server client\\cache\\",
    L"\\cache\\",
    L"\\cache2\\",
    L"\\caches\\",
    L"\\code cache\\",
    L"\\gpucache\\",
    L"\\shadercache\\",
    L"\\grshadercache\\",
    L"\\dawncache\\",
    L"\\dawngraphitecache\\",
    L"\\dawnwebgpucache\\",
    L"\\cachestorage\\",
    L"\\scriptcache\\",
    L"\\inetcache\\",
    L"\\webcache\\",
    L"\\crashpad\\",
    L"\\crashreports\\",
    L"\\dxcache\\",
    L"\\glcache\\",
    L"\\nv_cache\\",
    L"\\$recycle.bin\\s-1-5-18\\",
};
static_assert(std::size(ExcludedPathFragments) == 38);

// Files of the system's own that only ever lie in a drive's root.
const wchar_t* const ExcludedRootNames[] = {L"pagefile.sys", L"hiberfil.sys", L"swapfile.sys",
                                            L"dumpstack.log.tmp"};
const wchar_t* const ExcludedNames[] = {L"thumbs.db", L"desktop.ini", L"iconcache.db"};
// Office lock files ("~$") and Word's temporary saves ("~wr").
const wchar_t* const ExcludedNamePrefixes[] = {L"~$", L"~wr"};
// These keep their dot because IsExcludedFile cuts the name at the dot, not after it; an entry
// without one would never match.
const wchar_t* const ExcludedExtensions[] = {L".tmp",  L".temp", L".etl",       L".dmp",
                                             L".mdmp", L".pf",   L".crdownload"};

// The four category tables hold lower-case extensions without the dot, the form FileCategory looks
// up. No extension stands in two of them, so the order of its tests does not matter.
const wchar_t* const PhotoExtensions[] = {L"jpg", L"jpeg", L"png",  L"gif", L"bmp", L"heic", L"heif",
                                          L"tif", L"tiff", L"webp", L"cr2", L"cr3", L"nef",  L"arw",
                                          L"dng", L"raf",  L"orf",  L"rw2", L"psd", L"avif"};
const wchar_t* const VideoExtensions[] = {L"mp4", L"mov",  L"avi", L"mkv",  L"wmv", L"m4v",  L"3gp",
                                          L"mts", L"m2ts", L"flv", L"webm", L"mpg", L"mpeg", L"ts"};
const wchar_t* const DocumentExtensions[] = {L"doc", L"docx", L"xls", L"xlsx", L"ppt", L"pptx",
                                             L"hwp", L"hwpx", L"pdf", L"txt",  L"rtf", L"odt",
                                             L"ods", L"odp",  L"csv", L"cell", L"show"};
const wchar_t* const AudioExtensions[] = {L"mp3", L"wav", L"m4a", L"flac", L"aac",
                                          L"ogg", L"wma", L"aif", L"aiff", L"mid"};
static_assert(std::size(PhotoExtensions) == 20 && std::size(VideoExtensions) == 14 &&
              std::size(DocumentExtensions) == 17 && std::size(AudioExtensions) == 10);

// Compares whole strings and minds case, so the text must already be lower-case like the tables. N
// comes from the array itself, so a table can grow without a change here.
template <size_t N> bool IsOneOf(const std::wstring& text, const wchar_t* const (&table)[N]) {
    for (const wchar_t* entry : table)
        if (text == entry)
            return true;
    return false;
}

template <size_t N> bool StartsWithOneOf(const std::wstring& text, const wchar_t* const (&table)[N]) {
    for (const wchar_t* entry : table)
        if (text.starts_with(entry))
            return true;
    return false;
}

// The path fragments carry a backslash at both ends, so they match whole folder names at any
// depth: "\x\cache\y\" contains "\cache\", "\x\mycache\" does not.
template <size_t N> bool ContainsOneOf(const std::wstring& text, const wchar_t* const (&table)[N]) {
    for (const wchar_t* entry : table)
        if (text.find(entry) != std::wstring::npos)
            return true;
    return false;
}

// The folder text lower-cased, without a drive root ("c:", "disk 1:") and ending in a backslash, so
// the tables match a folder of any drive; an empty folder gives "\".
std::wstring RootlessFolder(const std::wstring& folder) {
    std::wstring f = LowerCopy(folder);
    const size_t colon = f.find(L':');
    // Only a colon before the first backslash ends a drive root: "c:\data" becomes "\data", while
    // "\a\b:c" stays whole. With no backslash at all find gives npos, which is above any position,
    // so "c:" is erased entirely.
    if (colon != std::wstring::npos && colon > 0 && f.find(L'\\') > colon)
        f.erase(0, colon + 1);
    // The empty test must come first, since back() on an empty string is undefined.
    if (f.empty() || f.back() != L'\\')
        f += L'\\';
    return f;
}

// Expects f from RootlessFolder and n in lower case; mixed case would slip past every table.
bool IsExcludedFile(const std::wstring& f, const std::wstring& n) {
    // A lone backslash is the drive's root, so a pagefile.sys in a subfolder is not caught here.
    if (f == L"\\" && IsOneOf(n, ExcludedRootNames))
        return true;
    if (IsOneOf(n, ExcludedNames) || StartsWithOneOf(n, ExcludedNamePrefixes))
        return true;
    // $I files hold the recycle bin's record of a deleted item, not the user's data.
    if (f.find(L"\\$recycle.bin\\") != std::wstring::npos && n.size() >= 2 && n.starts_with(L"$i"))
        return true;
    // The last dot decides: "a.tmp.docx" is tested as ".docx" and stays listed, while a file named
    // just ".tmp" is hidden.
    const size_t dot = n.rfind(L'.');
    return dot != std::wstring::npos && IsOneOf(n.substr(dot), ExcludedExtensions);
}

} // namespace

bool IsExcludedItem(const std::wstring& folder, const std::wstring& name, bool isFolder) {
    std::wstring f = RootlessFolder(folder);
    const std::wstring n = LowerCopy(name);
    // A folder is tested as part of its own path, so "Windows" in the root becomes "\windows\" and
    // is hidden itself, not just its contents.
    if (isFolder)
        f += n + L'\\';
    // Prefixes match from the root only, so "\data\windows\" passes them; fragments match at any
    // depth.
    if (StartsWithOneOf(f, ExcludedFolderPrefixes) || ContainsOneOf(f, ExcludedPathFragments))
        return true;
    // The name rules are for files alone; a folder called "old.tmp" stays listed.
    return !isFolder && IsExcludedFile(f, n);
}

namespace Ntfs {

// Takes the text after the last dot in lower case, so "IMG.JPG" is looked up as "jpg" and gives
// Photo. A name without a dot, or ending in one, gives Other.
int32_t FileCategory(const std::wstring& name) {
    const size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos)
        return Category::Other;
    std::wstring extension = name.substr(dot + 1);
    for (wchar_t& c : extension)
        c = static_cast<wchar_t>(towlower(c));
    if (IsOneOf(extension, PhotoExtensions))
        return Category::Photo;
    if (IsOneOf(extension, VideoExtensions))
        return Category::Video;
    if (IsOneOf(extension, DocumentExtensions))
        return Category::Document;
    if (IsOneOf(extension, AudioExtensions))
        return Category::Audio;
    return Category::Other;
}

} // namespace Ntfs
