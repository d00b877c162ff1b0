/*
 * Hands titles, texts and an optional folder link to the information bar, and marks the main
 * window's status and heading areas for repainting.
 */
#include "storage/text_utils.h"
#include "ui/app/app.h"

void App::ShowMessage(widgets::Severity severity, const std::wstring& title, const std::wstring& text,
                      const std::wstring& folder) {
    // Without a folder the bar gets an empty link caption and a null action.
    if (folder.empty()) {
        widgets::ShowInfo(infoBar, severity, title, text, L"", nullptr);
        return;
    }
    // The link keeps its own copies: the bar may outlive the caller's strings.
    HWND owner = hwnd;
    widgets::ShowInfo(infoBar, severity, title, text, L"폴더 열기",
                      [owner, folder] { OpenInExplorer(owner, folder); });
}

void App::ShowTabHelp() {
    widgets::ShowInfoList(
        {
            {L"일반 복구 (현재 탭)",
             L"선택한 드라이브에서 (실수 등으로) 삭제한 파일을 복구합니다.\n[스캔시작]을 누르거나 "
             L"트리아이콘(아이콘 모양)을 클릭하여 복구를 원하는 폴더에서 마우스 우클릭하여 스캔 "
             L"시작하십시오."},
            {L"포맷 복구",
             L"이미 포맷한 경우라면 [포맷 복구] 탭을 클릭하여 포맷한 디스크를 선택하십시오.\u0001포맷 "
             L"후 윈도우를 이미 설치했거나 파일을 쓴 경우에도 포맷 복구 탭에서 진행해야 더 많은 "
             L"자료를 살릴 수 있습니다."},
        },
        infoBar);
}

// Marks two rectangles and returns; the drawing follows with a later WM_PAINT. FALSE asks for no
// background erase.
void App::InvalidateResultInfo() {
    InvalidateRect(hwnd, &statusRect, FALSE);
    InvalidateRect(hwnd, &headingRect, FALSE);
}
