// The preview pane: its window, the heading and content it paints, the finished jobs it shows or
// drops, and the temporary copies it removes at the end.
#include <windows.h>

#include <shellapi.h>
#include <shlwapi.h>
#include <uxtheme.h>

#include <commoncontrols.h>

#include <algorithm>

#include "storage/text_utils.h"
#include "ui/preview/preview.h"
#include "ui/preview/text_decode.h"
#include "ui/widgets/gdi_scope.h"
#include "ui/widgets/palette.h"

using widgets::Palette;
using widgets::Scale;

namespace preview {

namespace {

constexpr wchar_t kClassName[] = L"KelvoraPreview";
constexpr int kHeadingHeight = 58;
constexpr int kIconSize = 96;
constexpr wchar_t kPlaceholder[] = L"목록에서 파일을 누르면 여기에서 내용을 미리 봅니다.";
constexpr wchar_t kLoading[] = L"불러오는 중…";
constexpr wchar_t kCannotPreview[] = L"미리보기를 할 수 없는 파일입니다.";
constexpr wchar_t kNotOnThisSystem[] =
    L"현재 운영체제는 미리보기가 지원되지 않습니다.\n내용을 보려면 하단의 복구 단추를 누르십시오.";

template <typename T> void ReleaseCom(T*& object) {
    if (object)
        object->Release();
    object = nullptr;
}

void DrawLine(HDC dc, HFONT font, COLORREF color, const std::wstring& text, RECT rect, UINT format) {
    widgets::Selection selection(dc, font);
    SetTextColor(dc, color);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, format | DT_NOPREFIX);
}

void DrawImage(HDC dc, const RECT& content) {
    int width = static_cast<int>(Pane.image->GetWidth());
    int height = static_cast<int>(Pane.image->GetHeight());
    RECT target = FitImage(content, width, height);
    Gdiplus::Graphics graphics(dc);
    graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
    graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
    graphics.DrawImage(Pane.image.get(), static_cast<INT>(target.left), static_cast<INT>(target.top),
                       static_cast<INT>(target.right - target.left),
                       static_cast<INT>(target.bottom - target.top));
}

// The item's icon with the loading line or the message under it.
void DrawMessage(HDC dc, const RECT& content) {
    int contentHeight = std::max<int>(1, content.bottom - content.top);
    int iconTop = content.top + std::max(Scale(10), contentHeight / 2 - Scale(110));
    int iconSize = Scale(kIconSize);
    if (Pane.iconIndex >= 0 && Pane.jumboIcons) {
        HICON icon = nullptr;
        if (SUCCEEDED(Pane.jumboIcons->GetIcon(Pane.iconIndex, ILD_TRANSPARENT, &icon)) && icon) {
            int left = content.left + (content.right - content.left - iconSize) / 2;
            DrawIconEx(dc, left, iconTop, icon, iconSize, iconSize, 0, nullptr, DI_NORMAL);
            DestroyIcon(icon);
        }
    }
    int iconBottom = iconTop + iconSize;
    RECT text = {content.left + Scale(12), iconBottom + Scale(18), content.right - Scale(12),
                 iconBottom + Scale(120)};
    UINT format = DT_WORDBREAK | DT_CENTER;
    if (Pane.loading)
        DrawLine(dc, widgets::Fonts.text, Palette.c6, kLoading, text, format);
    else
        DrawLine(dc, widgets::Fonts.bold, Palette.c5, Pane.message, text, format);
}

void ShowImage(Job& job) {
    IStream* stream = SHCreateMemStream(job.bytes.data(), static_cast<UINT>(job.bytes.size()));
    std::unique_ptr<Gdiplus::Bitmap> bitmap;
    if (stream)
        bitmap.reset(Gdiplus::Bitmap::FromStream(stream));
    if (!bitmap || bitmap->GetLastStatus() != Gdiplus::Ok || bitmap->GetWidth() == 0) {
        bitmap.reset();
        ReleaseCom(stream);
        Pane.message = kCannotPreview;
        return;
    }
    Pane.subtitle =
        GroupDigits(bitmap->GetWidth()) + L" × " + GroupDigits(bitmap->GetHeight()) + L" · " + Pane.subtitle;
    Pane.image = std::move(bitmap);
    Pane.imageStream = stream;
}

void ShowText(Job& job) {
    bool truncated = job.size >= (1ull << 32) || job.bytes.size() < job.size;
    std::wstring text = DecodeText(job.bytes.data(), job.bytes.size(), truncated);
    if (truncated)
        Pane.subtitle += L" · 앞 64KB 만 표시";
    SetWindowTextW(Pane.textBox, text.c_str());
    Layout();
    ShowWindow(Pane.textBox, SW_SHOWNA);
}

void ShowByKind(Job& job, const std::wstring& ext) {
    switch (job.kind) {
    case JobKind::Image:
        ShowImage(job);
        return;
    case JobKind::Text:
        ShowText(job);
        return;
    case JobKind::ShellHandler:
        // The handler shows the copy; Unload deletes it with the handler, or now when it failed.
        Pane.handlerTempPath = std::exchange(job.tempPath, std::wstring());
        if (!CreateHandler(Pane.handlerTempPath, ext)) {
            Unload();
            Pane.message = kNotOnThisSystem;
        }
        return;
    }
    Pane.message = IsPdfExt(ext) ? kNotOnThisSystem : L"미리보기가 지원되지 않는 파일입니다.";
}

// Deletes the "preview_*" files in a folder that received copies, then the folder when empty.
void SweepTempFolder(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"\\preview_*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do
            DeleteFileW((folder + L"\\" + found.cFileName).c_str());
        while (FindNextFileW(find, &found));
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}

} // namespace

HWND CreatePane(HWND parent) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WndProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kClassName;
    RegisterClassExW(&windowClass);
    Pane.pane = CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, L"", WS_CHILD | WS_CLIPCHILDREN, 0, 0, 10,
                                10, parent, nullptr, instance, nullptr);
    if (!Pane.pane)
        return nullptr;
    Pane.textBox =
        CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VSCROLL | ES_READONLY | ES_AUTOVSCROLL | ES_MULTILINE,
                        0, 0, 10, 10, Pane.pane, nullptr, instance, nullptr);
    SendMessageW(Pane.textBox, WM_SETFONT, reinterpret_cast<WPARAM>(widgets::Fonts.text), FALSE);
    SendMessageW(Pane.textBox, EM_LIMITTEXT, 0, 0);
    ReleaseCom(Pane.jumboIcons);
    if (FAILED(SHGetImageList(SHIL_JUMBO, IID_PPV_ARGS(&Pane.jumboIcons))))
        if (FAILED(SHGetImageList(SHIL_EXTRALARGE, IID_PPV_ARGS(&Pane.jumboIcons))))
            Pane.jumboIcons = nullptr;
    ApplyTheme(Pane.pane);
    return Pane.pane;
}

LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SIZE:
        if (Pane.pane) {
            Layout();
            InvalidateRect(window, nullptr, FALSE);
        }
        return 0;
    case WM_SETFOCUS:
        if (Pane.handler)
            Pane.handler->SetFocus();
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        Paint(window, dc);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
        SetTextColor(reinterpret_cast<HDC>(wParam), Palette.c5);
        SetBkColor(reinterpret_cast<HDC>(wParam), Palette.c1);
        return reinterpret_cast<LRESULT>(Pane.background);
    case MsgJobDone:
        OnJobDone(reinterpret_cast<Job*>(lParam));
        return 0;
    case WM_DESTROY:
        // A window destroyed without the closing sequence must not leave its picture to be freed
        // after GDI+ has shut down, nor a handler's copy behind.
        Reset();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void Reset() {
    Pane.image.reset();
    ReleaseCom(Pane.imageStream);
    Unload();
    ShowWindow(Pane.textBox, SW_HIDE);
    SetWindowTextW(Pane.textBox, L"");
    Pane.message.clear();
    Pane.loading = false;
}

void Unload() {
    if (Pane.handler) {
        Pane.handler->Unload();
        ReleaseCom(Pane.handler);
    }
    if (!Pane.handlerTempPath.empty()) {
        DeleteFileW(Pane.handlerTempPath.c_str());
        Pane.handlerTempPath.clear();
    }
}

void Clear(HWND pane, const std::wstring& message) {
    if (!pane)
        return;
    if (Pane.cancel)
        Pane.cancel->exchange(true);
    ++Pane.generation;
    Reset();
    Pane.titleShown = false;
    Pane.title.clear();
    Pane.subtitle.clear();
    Pane.message = message;
    InvalidateRect(pane, nullptr, FALSE);
}

RECT ContentRect() {
    RECT rect = {};
    GetClientRect(Pane.pane, &rect);
    if (Pane.titleShown)
        rect.top += Scale(kHeadingHeight);
    rect.left += Scale(8);
    rect.right -= Scale(8);
    rect.bottom = std::max(rect.top, rect.bottom - Scale(8));
    return rect;
}

void Layout() {
    RECT content = ContentRect();
    MoveWindow(Pane.textBox, content.left, content.top, content.right - content.left,
               content.bottom - content.top, TRUE);
    if (Pane.handler)
        Pane.handler->SetRect(&content);
}

void ApplyTheme(HWND pane) {
    if (!pane)
        return;
    if (Pane.background)
        DeleteObject(Pane.background);
    Pane.background = CreateSolidBrush(Palette.c1);
    bool dark = Palette.dark && OsSupportsDarkMode();
    SetWindowTheme(Pane.textBox, dark ? L"DarkMode_Explorer" : L"Explorer", nullptr);
    if (Pane.handler) {
        IPreviewHandlerVisuals* visuals = nullptr;
        if (SUCCEEDED(Pane.handler->QueryInterface(IID_PPV_ARGS(&visuals)))) {
            visuals->SetBackgroundColor(Palette.c1);
            visuals->SetTextColor(Palette.c5);
            visuals->Release();
        }
    }
    RedrawWindow(pane, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
}

RECT FitImage(const RECT& content, int width, int height) {
    int cw = std::max<int>(1, content.right - content.left);
    int ch = std::max<int>(1, content.bottom - content.top);
    width = std::max(1, width);
    height = std::max(1, height);
    double scale = std::min({static_cast<double>(cw) / width, static_cast<double>(ch) / height, 1.0});
    int drawnWidth = std::max(1, static_cast<int>(width * scale));
    int drawnHeight = std::max(1, static_cast<int>(height * scale));
    int left = content.left + (cw - drawnWidth) / 2;
    int top = content.top + (ch - drawnHeight) / 2;
    return {left, top, left + drawnWidth, top + drawnHeight};
}

void Paint(HWND pane, HDC target) {
    widgets::BufferedDc buffer(pane, target);
    HDC dc = buffer.Dc();
    const RECT& client = buffer.Client();
    widgets::FillSolid(dc, client, Palette.c1);
    SetBkMode(dc, TRANSPARENT);
    if (!Pane.titleShown) {
        RECT line = {client.left + Scale(20), client.top, client.right - Scale(20), client.bottom};
        DrawLine(dc, widgets::Fonts.text, Palette.c6, Pane.message.empty() ? kPlaceholder : Pane.message,
                 line, DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_END_ELLIPSIS);
        return;
    }
    UINT heading = DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_END_ELLIPSIS;
    DrawLine(
        dc, widgets::Fonts.bold, Palette.c5, Pane.title,
        {client.left + Scale(12), client.top + Scale(8), client.right - Scale(12), client.top + Scale(32)},
        heading);
    DrawLine(
        dc, widgets::Fonts.small, Palette.c6, Pane.subtitle,
        {client.left + Scale(12), client.top + Scale(32), client.right - Scale(12), client.top + Scale(52)},
        heading);
    RECT content = ContentRect();
    if (Pane.image)
        DrawImage(dc, content);
    else if (Pane.loading || !Pane.message.empty())
        DrawMessage(dc, content);
}

void OnJobDone(Job* job) {
    std::unique_ptr<Job, void (*)(Job*)> owned(job, DeleteJob);
    if (!job)
        return;
    if (job->generation != Pane.generation) {
        if (!job->tempPath.empty())
            DeleteFileW(job->tempPath.c_str());
        return;
    }
    Pane.loading = false;
    std::wstring ext = ExtensionOf(Pane.title);
    switch (job->result) {
    case LoadResult::Erased:
        Pane.message =
            L"내용이 지워졌습니다. (SSD 는 파일을 지우면 곧 그 자리를 0 으로 비우는 경우가 많습니다)";
        break;
    case LoadResult::NoData:
        Pane.message = L"내용이 지워졌습니다.";
        break;
    case LoadResult::Encrypted:
        Pane.message = L"암호화(EFS)된 파일이라 미리 볼 수 없습니다.";
        break;
    case LoadResult::Folder:
        Pane.message = L"폴더는 미리보기가 없습니다.";
        break;
    case LoadResult::Failed:
        Pane.message = kCannotPreview;
        break;
    case LoadResult::Cancelled:
        return;
    default:
        ShowByKind(*job, ext);
        break;
    }
    InvalidateRect(Pane.pane, nullptr, FALSE);
}

void Shutdown() {
    if (Pane.cancel)
        Pane.cancel->exchange(true);
    Reset();
    for (const std::wstring& folder : Pane.tempFolders)
        SweepTempFolder(folder);
    ReleaseCom(Pane.jumboIcons);
}

} // namespace preview
