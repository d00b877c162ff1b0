// The window's side of the updater: the question behind the update badge and the check thread's
// states turned into the "updating" popup, the badge, UpdateAvailable and the helper's start.
#include <windows.h>

#include "ui/app/app.h"
#include "ui/app/banner.h"
#include "ui/folders/settings.h"
#include "update/updater.h"

namespace {

// Moving the cursor onto itself makes the system ask for its shape again, so the wait cursor goes.
void RefreshCursor() {
    POINT cursor;
    if (GetCursorPos(&cursor))
        SetCursorPos(cursor.x, cursor.y);
}

} // namespace

void App::HideUpdatingOverlay() {
    KillTimer(updatingOverlay, 1);
    ShowWindow(updatingOverlay, SW_HIDE);
    RefreshCursor();
    if (updateOverlayShown) {
        updateOverlayShown = false;
        KillTimer(hwnd, TimerUpdatingTimeout);
        RefreshCursor();
    }
}

void App::StartUpdateDownload() {
    ShowUpdatingOverlay(updatingOverlay, L"Kelvora 업데이트 중입니다…");
    if (HANDLE check = StartUpdateCheck(hwnd, Update::MsgUpdaterState, false))
        CloseHandle(check);
    updateOverlayShown = true;
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    SetTimer(hwnd, TimerUpdatingTimeout, 40000, nullptr);
}

void App::PromptUpdate() {
    if (job != None) {
        ShowMessage(widgets::kSeverityWarning, L"작업 중입니다",
                    L"진행 중인 스캔이나 복구가 끝난 뒤 업데이트하세요. 아니면 다음 실행 때 자동으로 업데이트됩니다.", L"");
        return;
    }
    std::wstring text = L"최신 버전 업데이트가 있습니다. 지금 업데이트 하시겠습니까?";
    if (!rows.empty())
        text += L"\n\n프로그램이 다시 시작되므로 지금 목록에 있는 스캔 결과는 사라집니다.";
    text += L"\n\n[아니오]를 누르면 다음 실행 때 자동으로 업데이트됩니다.";
    if (MessageBoxW(hwnd, text.c_str(), L"Kelvora 업데이트", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    // A job started while the question was open: a Yes now would restart under it.
    if (job != None)
        return;
    updateRequested = true;
    StartUpdateDownload();
}

void App::OnUpdaterState(int state) {
    if (state == Update::NewerExists || state == Update::UpToDate) {
        DWORD value = state == Update::NewerExists ? 1 : 0;
        WriteSetting(L"UpdateAvailable", REG_DWORD, &value, sizeof value);
        updateStateKnown = true;
        if (updateAvailable != (state == Update::NewerExists)) {
            updateAvailable = state == Update::NewerExists;
            Layout();
            InvalidateRect(hwnd, &tabStripRect, FALSE);
        }
        return;
    }
    std::wstring title = L"Kelvora v" + Update::SharedFetchingVersion() + L" 업데이트 중입니다…";
    bool installNow = job == None && (rows.empty() || updateRequested);
    if (state == Update::Started) {
        if (installNow) {
            ShowUpdatingOverlay(updatingOverlay, title);
        } else if (updateOverlayShown) {
            updateOverlayShown = false;
            KillTimer(hwnd, TimerUpdatingTimeout);
            RefreshCursor();
        }
        return;
    }
    if (state == Update::Ready && installNow) {
        ShowUpdatingOverlay(updatingOverlay, title);
        if (Update::TakeApplyAtExit() && Update::LaunchHelper(true)) {
            DestroyWindow(hwnd);
            return;
        }
        HideUpdatingOverlay();
        std::wstring failure = Update::SharedLastFailure();
        if (!failure.empty())
            ShowMessage(widgets::kSeverityWarning, L"업데이트하지 못했습니다",
                        failure + L". 지금 버전은 그대로 쓸 수 있고, 다음에 실행할 때 다시 시도합니다.", L"");
        return;
    }
    // A failed download, or a ready build while a job runs or rows are listed: it waits in
    // Update::ApplyAtExit for the window's closing.
    HideUpdatingOverlay();
}
