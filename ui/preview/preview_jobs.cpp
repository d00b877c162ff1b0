// Preview requests: the job kind by extension, the worker thread of each request and the loader
// that reads an item's first bytes from the scanned source (or its ready copy) without writing
// anything there.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <array>
#include <new>
#include <string_view>

#include "storage/file_handle.h"
#include "storage/output_names.h"
#include "storage/text_utils.h"
#include "storage/volume.h"
#include "ui/app/scanned_drive_mask.h"
#include "ui/preview/preview.h"

namespace preview {

namespace {

constexpr uint64_t kFourGiB = 1ull << 32;
constexpr uint32_t kCopyChunk = 1u << 20;

constexpr std::array<std::wstring_view, 11> kImageExts = {
    L".jpg", L".jpeg", L".jpe", L".jfif", L".png", L".gif", L".bmp", L".dib", L".tif", L".tiff", L".ico"};
constexpr std::array<std::wstring_view, 58> kTextExts = {
    L".txt",  L".log",    L".csv",   L".tsv",    L".ini",     L".inf", L".cfg",  L".conf",  L".xml", L".json",
    L".html", L".htm",    L".css",   L".js",     L".ts",      L".md",  L".cs",   L".cpp",   L".c",   L".h",
    L".hpp",  L".py",     L".java",  L".sql",    L".bat",     L".cmd", L".ps1",  L".vb",    L".vbs", L".reg",
    L".yaml", L".yml",    L".php",   L".rb",     L".go",      L".rs",  L".kt",   L".swift", L".sh",  L".srt",
    L".smi",  L".config", L".props", L".csproj", L".vcxproj", L".sln", L".resx", L".xaml",  L".jsp", L".asp",
    L".aspx", L".lua",    L".pl",    L".r",      L".m",       L".tex", L".nfo",  L".diz"};

constexpr wchar_t kUnsupported[] = L"미리보기가 지원되지 않는 파일입니다.";
constexpr wchar_t kCannotPreview[] = L"미리보기를 할 수 없는 파일입니다.";
constexpr wchar_t kNoTempFile[] = L"임시 파일을 만들 수 없습니다";

template <size_t N> bool Listed(const std::array<std::wstring_view, N>& list, const std::wstring& ext) {
    return std::find(list.begin(), list.end(), std::wstring_view(ext)) != list.end();
}

using Ntfs::FileHandle;

void Repaint(HWND pane) {
    InvalidateRect(pane, nullptr, FALSE);
}

// The pane's message in place of a load; the heading stays.
void Show(HWND pane, const std::wstring& text) {
    Pane.message = text;
    Pane.loading = false;
    Repaint(pane);
}

int SystemIconIndex(const std::wstring& ext, bool isFolder) {
    SHFILEINFOW info = {};
    std::wstring name = isFolder ? L"folder" : L"x" + ext;
    DWORD attributes = isFolder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    if (!SHGetFileInfoW(name.c_str(), attributes, &info, sizeof info,
                        SHGFI_SYSICONINDEX | SHGFI_USEFILEATTRIBUTES))
        return -1;
    return info.iIcon;
}

std::wstring TempCopyPath(const std::wstring& folder, uint64_t generation, const std::wstring& ext) {
    return folder + L"\\preview_" + std::to_wstring(GetTickCount64()) + L"_" + std::to_wstring(generation) +
           ext;
}

// Reads the ready copy of a live recycle-bin item or an intact restore-point copy.
int32_t LoadCopyFile(const Ntfs::Entry& entry, const Ntfs::EntrySink& sink, uint64_t cap,
                     std::wstring& message, const Ntfs::StopToken& stop) {
    FileHandle file(CreateFileW(Ntfs::LongPath(entry.copyPath).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.Valid()) {
        message = L"휴지통 파일을 열 수 없습니다 (오류 " + std::to_wstring(GetLastError()) + L")";
        return LoadResult::Failed;
    }
    std::vector<uint8_t> buffer(kCopyChunk);
    uint64_t remaining = std::min(cap, entry.size);
    bool nonZero = false;
    while (remaining != 0) {
        if (stop.Stopped())
            return LoadResult::Cancelled;
        DWORD want = static_cast<DWORD>(std::min<uint64_t>(remaining, kCopyChunk));
        DWORD got = 0;
        if (!ReadFile(file.Get(), buffer.data(), want, &got, nullptr) || got == 0)
            break;
        nonZero =
            nonZero || std::any_of(buffer.begin(), buffer.begin() + got, [](uint8_t b) { return b != 0; });
        if (!sink(buffer.data(), got))
            return LoadResult::Cancelled;
        remaining -= std::min<uint64_t>(got, remaining);
    }
    return nonZero || entry.size == 0 ? LoadResult::Complete : LoadResult::Erased;
}

int32_t FromCopyResult(int32_t copy, const Ntfs::StopToken& stop) {
    switch (copy) {
    case Ntfs::CopyResult::Complete:
        return LoadResult::Complete;
    case Ntfs::CopyResult::Partial:
        return LoadResult::Partial;
    case Ntfs::CopyResult::AllZero:
        return LoadResult::Erased;
    case Ntfs::CopyResult::Stopped:
        return LoadResult::Cancelled;
    }
    return stop.Stopped() ? LoadResult::Cancelled : LoadResult::Failed;
}

// The temporary copy for the shell's handler. The folder was chosen off every scanned drive, but
// a scan may have started on its drive since: the copy is then refused rather than written there.
void LoadIntoTempCopy(Job& job, const Ntfs::StopToken& stop) {
    if (IsScannedPath(job.tempPath)) {
        job.message = kNoTempFile;
        return;
    }
    FileHandle file(CreateFileW(job.tempPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_TEMPORARY, nullptr));
    if (!file.Valid()) {
        job.message = kNoTempFile;
        return;
    }
    Ntfs::EntrySink write = [&file](const uint8_t* data, uint32_t length) {
        DWORD written = 0;
        return WriteFile(file.Get(), data, length, &written, nullptr) && written == length;
    };
    job.result = LoadContent(job.entryIndex, write, *job.scan, kShellHandlerCap, job.message, stop);
    file.Close();
    if (job.result != LoadResult::Complete && job.result != LoadResult::Partial)
        DeleteFileW(job.tempPath.c_str());
}

void LoadIntoMemory(Job& job, const Ntfs::StopToken& stop) {
    uint64_t cap = CapOf(job.kind);
    job.bytes.reserve(static_cast<size_t>(job.size >= kFourGiB ? cap : std::min(cap, job.size)));
    Ntfs::EntrySink keep = [&job](const uint8_t* data, uint32_t length) {
        job.bytes.insert(job.bytes.end(), data, data + length);
        return true;
    };
    job.result = LoadContent(job.entryIndex, keep, *job.scan, cap, job.message, stop);
}

} // namespace

uint64_t CapOf(int32_t kind) {
    switch (kind) {
    case JobKind::Image:
        return kImageCap;
    case JobKind::Text:
        return kTextCap;
    case JobKind::ShellHandler:
        return kShellHandlerCap;
    }
    return kOtherCap;
}

void DeleteJob(Job* job) {
    delete job;
}

std::wstring ExtensionOf(const std::wstring& name) {
    size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos || dot == 0)
        return {};
    std::wstring ext = name.substr(dot);
    CharLowerBuffW(ext.data(), static_cast<DWORD>(ext.size()));
    return ext;
}

bool IsImageExt(const std::wstring& ext) {
    return Listed(kImageExts, ext);
}

bool IsTextExt(const std::wstring& ext) {
    return Listed(kTextExts, ext);
}

bool IsPdfExt(const std::wstring& ext) {
    return ext == L".pdf";
}

int32_t LoadContent(uint32_t entryIndex, const Ntfs::EntrySink& sink, Ntfs::ScanState& scan, uint64_t cap,
                    std::wstring& message, const Ntfs::StopToken& stop) {
    Ntfs::Entry entry;
    {
        Ntfs::ExclusiveLock lock(scan.lock);
        if (entryIndex >= scan.entries.size())
            return LoadResult::Failed;
        entry = scan.entries[entryIndex];
    }
    if (entry.isFolder)
        return LoadResult::Folder;
    if (entry.liveRecycleItem || entry.restorePointCopy)
        return LoadCopyFile(entry, sink, cap, message, stop);
    if (entry.encrypted)
        return LoadResult::Encrypted;
    if (!entry.resident && entry.runs.empty())
        return entry.size != 0 ? LoadResult::NoData : LoadResult::Complete;

    Ntfs::Volume volume;
    bool opened = scan.diskPath.empty() ? volume.OpenVolume(scan.sourcePath, message)
                                        : volume.OpenDisk(scan.diskPath, message);
    if (!opened)
        return LoadResult::Failed;
    Ntfs::RecoverState progress;
    try {
        return FromCopyResult(Ntfs::StreamEntry(volume, entry, sink, progress, stop, cap), stop);
    } catch (...) {
        return LoadResult::Partial;
    }
}

DWORD WINAPI Worker(void* parameter) {
    Job* job = static_cast<Job*>(parameter);
    // The pane may drop the job as soon as it is posted; the flag stays with this thread.
    std::shared_ptr<std::atomic<bool>> cancel = job->cancel;
    Ntfs::StopToken stop(cancel);
    // Whatever fails here (the buffer's memory in a 32-bit process, the entry's copy, the copy
    // file's buffer) must still reach the pane as a failed load: a thrown exception would end the
    // process and its scan.
    try {
        if (job->kind == JobKind::ShellHandler)
            LoadIntoTempCopy(*job, stop);
        else
            LoadIntoMemory(*job, stop);
    } catch (...) {
        job->result = LoadResult::Failed;
        std::vector<uint8_t>().swap(job->bytes);
        if (!job->tempPath.empty())
            DeleteFileW(job->tempPath.c_str());
    }
    if (!PostMessageW(job->pane, MsgJobDone, 0, reinterpret_cast<LPARAM>(job))) {
        if (!job->tempPath.empty())
            DeleteFileW(job->tempPath.c_str());
        DeleteJob(job);
    }
    return 0;
}

void Start(HWND pane, uint32_t entryIndex, const std::wstring& name, uint64_t size, bool isFolder,
           const std::wstring& tempFolder, const std::wstring& refusal,
           std::shared_ptr<Ntfs::ScanState> scan) {
    if (!pane || !scan)
        return;
    if (Pane.cancel)
        Pane.cancel->exchange(true);
    Reset();
    ++Pane.generation;
    Pane.titleShown = true;

    Pane.title = name;
    std::wstring ext = isFolder ? std::wstring() : ExtensionOf(name);
    Pane.subtitle = isFolder ? L"폴더" : FormatByteSize(size);
    Pane.iconIndex = SystemIconIndex(ext, isFolder);
    Pane.tempFolder = tempFolder;
    if (isFolder) {
        Show(pane, L"폴더는 미리보기가 없습니다.");
        return;
    }
    if (size == 0) {
        Show(pane, L"빈 파일입니다. (0 바이트)");
        return;
    }

    auto job = std::make_unique<Job>();
    job->pane = pane;
    job->generation = Pane.generation;
    job->scan = std::move(scan);
    job->entryIndex = entryIndex;
    job->size = size;
    if (IsImageExt(ext)) {
        job->kind = JobKind::Image;
        if (size > kImageCap) {
            Show(pane, kUnsupported);
            return;
        }
    } else if (IsTextExt(ext)) {
        job->kind = JobKind::Text;
    }

    CLSID clsid;
    if (job->kind == JobKind::Other && IsPdfExt(ext) && HandlerClsid(ext, clsid)) {
        // A copy goes only to a folder off the scanned drives; the caller chose it so, and a folder
        // on a drive scanned since is refused like a missing one.
        if (tempFolder.empty() || IsScannedPath(tempFolder)) {
            Show(pane,
                 !refusal.empty() ? refusal : std::wstring(L"미리보기용 임시 파일을 둘 곳이 없습니다."));
            return;
        }
        if (size > kShellHandlerCap) {
            Show(pane, kUnsupported);
            return;
        }
        CreateDirectoryW(tempFolder.c_str(), nullptr);
        Pane.tempFolders.insert(tempFolder);
        job->kind = JobKind::ShellHandler;
        job->tempPath = TempCopyPath(tempFolder, job->generation, ext);
    }

    Pane.cancel = std::make_shared<std::atomic<bool>>(false);
    job->cancel = Pane.cancel;
    Pane.loading = true;
    Repaint(pane);
    HANDLE thread = CreateThread(nullptr, 0, Worker, job.get(), 0, nullptr);
    if (!thread) {
        Show(pane, kCannotPreview);
        return;
    }
    job.release();
    CloseHandle(thread);
}

} // namespace preview
