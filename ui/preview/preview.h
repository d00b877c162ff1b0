// The preview pane of the right panel ("KelvoraPreview") and the loads behind it: one found item at
// a time, read straight from the scanned source (or from its ready copy) on a worker thread of its
// own and shown as a picture, a text, a shell preview handler's window for PDFs, or a message.
// Everything but Worker and LoadContent runs on the user-interface thread.
#pragma once

#include <windows.h>

#include <objidl.h>
#include <shobjidl.h>

#include <gdiplus.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "storage/entry_stream.h"
#include "storage/run_states.h"
#include "storage/threads.h"

#undef small

struct IImageList;

namespace preview {

// A finished job posted by its worker to the pane; lParam: the Job, which the pane then owns.
constexpr UINT MsgJobDone = WM_APP + 1;

// What a job loads, by the item's extension (values of Job::kind).
namespace JobKind {
constexpr int32_t Image = 0;
constexpr int32_t Text = 1;
constexpr int32_t ShellHandler = 2; // a PDF shown by its registered preview handler from a copy
constexpr int32_t Other = 3;
} // namespace JobKind

// Bytes loaded at most, by kind.
constexpr uint64_t kImageCap = 64ull << 20;
constexpr uint64_t kTextCap = 64ull << 10;
constexpr uint64_t kShellHandlerCap = 300ull << 20;
constexpr uint64_t kOtherCap = 1ull << 20;
uint64_t CapOf(int32_t kind);

// Outcome of a load (values of Job::result).
namespace LoadResult {
constexpr int32_t Complete = 0;
constexpr int32_t Erased = 1; // every byte read was zero
constexpr int32_t Partial = 2;
constexpr int32_t NoData = 3; // no resident bytes and no runs, yet a size
constexpr int32_t Encrypted = 4;
constexpr int32_t Folder = 5;
constexpr int32_t Failed = 6;
constexpr int32_t Cancelled = 7;
} // namespace LoadResult

// One preview request: made by Start, owned by its worker until the post succeeds, then by the
// pane, which destroys it with DeleteJob.
struct Job {
    HWND pane = nullptr;
    uint64_t generation = 0;
    int32_t kind = JobKind::Other;
    std::shared_ptr<Ntfs::ScanState> scan;
    uint32_t entryIndex = 0;
    uint64_t size = 0;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::wstring tempPath; // the temporary copy of a ShellHandler job; empty otherwise
    int32_t result = LoadResult::Failed;
    std::wstring message; // the loader's failure detail; never shown
    std::vector<uint8_t> bytes;
};

void DeleteJob(Job* job);

// The pane's state, one per process; user-interface thread only.
struct PaneState {
    HWND pane = nullptr;
    HWND textBox = nullptr;
    uint64_t generation = 0; // advanced by every start and clear: a job of another one is stale
    std::shared_ptr<std::atomic<bool>> cancel;
    std::wstring title;
    std::wstring subtitle;
    std::wstring message;
    int iconIndex = -1;
    bool loading = false;
    bool titleShown = false;
    std::wstring tempFolder;
    std::set<std::wstring> tempFolders; // every folder that received a temporary copy in this run
    std::unique_ptr<Gdiplus::Bitmap> image;
    IStream* imageStream = nullptr;
    IPreviewHandler* handler = nullptr;
    std::wstring handlerTempPath;
    HBRUSH background = nullptr;
    IImageList* jumboIcons = nullptr;
};

inline PaneState Pane;

// Registers "KelvoraPreview" and makes the hidden pane with its text box as a child of parent
// (10 x 10 at 0,0; the main window's layout places it); null on failure.
HWND CreatePane(HWND parent);
LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Removes the picture, the handler (and its copy) and the text; leaves the heading and the job.
void Reset();
void Unload();
// Cancels the latest job and returns to the placeholder, or to message when it is not empty.
void Clear(HWND pane, const std::wstring& message);
// Where the picture, the text box and the handler go in the pane's client area.
RECT ContentRect();
void Layout();
void ApplyTheme(HWND pane);
// Paints the pane into dc (double-buffered: one copy into dc).
void Paint(HWND pane, HDC dc);
// The closing sequence's step: cancels the latest job, deletes every "preview_*" file in every
// folder used and removes those folders when they are empty.
void Shutdown();
void OnJobDone(Job* job);

// Where a picture of width x height goes in content: fitted, never enlarged, centred.
RECT FitImage(const RECT& content, int width, int height);

// Starts the preview of one found item (see App::PreviewRow for the temp folder and the refusal
// text, shown instead of a preview that would need a temporary copy when tempFolder is empty).
void Start(HWND pane, uint32_t entryIndex, const std::wstring& name, uint64_t size, bool isFolder,
           const std::wstring& tempFolder, const std::wstring& refusal,
           std::shared_ptr<Ntfs::ScanState> scan);
// The worker thread's procedure over a Job (it takes the job; always posts or frees it).
DWORD WINAPI Worker(void* job);
// Loads the first min(cap, size) bytes of the scan's entry into sink; a LoadResult value, with a
// failure detail in message. Takes the scan's lock only to copy the entry.
int32_t LoadContent(uint32_t entryIndex, const Ntfs::EntrySink& sink, Ntfs::ScanState& scan, uint64_t cap,
                    std::wstring& message, const Ntfs::StopToken& stop);

// The extension from the last "." on, lower-cased; empty without one or when the only "." leads.
std::wstring ExtensionOf(const std::wstring& name);
bool IsImageExt(const std::wstring& ext);
bool IsTextExt(const std::wstring& ext);
bool IsPdfExt(const std::wstring& ext);
// The CLSID of the preview handler registered for the extension; false when none.
bool HandlerClsid(const std::wstring& ext, CLSID& clsid);
// Creates, initialises and starts the extension's handler on the file in the pane; on success it
// is Pane.handler.
bool CreateHandler(const std::wstring& path, const std::wstring& ext);

} // namespace preview
