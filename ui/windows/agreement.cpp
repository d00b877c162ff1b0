/*
 * Asks the user to accept the agreement and remembers a yes in the registry. ShowAgreement returns
 * at once when an acceptance is stored; otherwise it opens the window, disables the owner and runs
 * its own message loop until done is set. The loop and the window procedure share one
 * AgreementState on ShowAgreement's stack, handed over in WM_CREATE and kept in the window's user
 * data. Answer records the choice, frees the owner and destroys the window; an acceptance is
 * written after the loop has ended.
 */
#include "ui/windows/agreement.h"

#include "ui/folders/settings.h"

namespace {

constexpr wchar_t kClass[] = L"KelvoraEula";
constexpr wchar_t kTitle[] = L"소프트웨어 이용 동의";
// These two equal IDOK and IDCANCEL, the ids IsDialogMessageW sends for Enter and Esc, so the
// keyboard can answer without code of its own.
constexpr int kAcceptId = 1;
constexpr int kDeclineId = 2;
constexpr int kTextId = 3;
// The sizes here are for 96 dpi and go through Scaled before use.
constexpr int kClientWidth = 560;
constexpr int kClientHeight = 293;
constexpr int kMargin = 14;
constexpr int kButtonWidth = 96;
constexpr int kButtonHeight = 30;
constexpr int kButtonGap = 5;
constexpr COLORREF kTextColor = RGB(30, 30, 30);

// The breaks are CR LF because a multi-line edit control does not start a new line at a bare LF.
constexpr wchar_t kAgreement[] =
    L"Kelvora 소프트웨어 이용 동의서 (Kelvora Software License Agreement)\r\n"
    L"\r\n"
    L"이 동의서는 오르반(이하 \"제작자\")이 만든 삭제 파일 복구 프로그램 Kelvora(이하 \"프로그램\")를 "
    L"쓰는 분(이하 \"사용자\")과 제작자 사이의 약속입니다.\r\n"
    L"[동의]를 누르면 아래 내용을 읽고 받아들인 것으로 봅니다. 동의하지 않으면 [종료]를 누르십시오. "
    L"프로그램은 아무것도 저장하지 않고 끝납니다.\r\n"
    L"\r\n"
    L"제1조 (목적)\r\n"
    L"1. 이 동의서는 사용자가 프로그램을 설치하고 쓰는 데 필요한 권리와 의무를 정합니다.\r\n"
    L"\r\n"
    L"제2조 (이용 허락과 조건)\r\n"
    L"1. 제작자는 사용자에게 프로그램을 개인과 업무 용도로 쓸 수 있는 비독점적 권리를 드립니다.\r\n"
    L"2. 사용자는 프로그램을 고치거나, 분해하거나, 되팔 수 없습니다.\r\n"
    L"3. 프로그램의 저작권은 제작자에게 있습니다.\r\n"
    L"\r\n"
    L"제3조 (무료 제공과 서비스의 변경)\r\n"
    L"1. 프로그램은 무료로 제공됩니다.\r\n"
    L"2. 제작자는 기능을 고치거나 더하거나 빼고, 새 판을 내놓을 수 있습니다.\r\n"
    L"\r\n"
    L"제4조 (사용자의 책임)\r\n"
    L"1. 사용자는 자신에게 권한이 있는 저장 장치와 파일에만 프로그램을 써야 합니다.\r\n"
    L"2. 찾은 파일은 반드시 스캔한 드라이브가 아닌 다른 드라이브에 복구하십시오. 같은 드라이브에 "
    L"저장하면 아직 복구하지 않은 파일이 덮어써질 수 있습니다.\r\n"
    L"3. 중요한 자료는 복구한 뒤 따로 백업해 두십시오.\r\n"
    L"\r\n"
    L"제5조 (보증의 제공과 한계)\r\n"
    L"1. 프로그램은 스캔하는 드라이브, 디스크와 이미지 파일을 읽기만 하고 그곳에 쓰지 않습니다. "
    L"단 하나의 예외는 사용자가 직접 고르는 \"원래 있던 폴더로 복구\" 명령으로, 휴지통의 항목을 원래 "
    L"폴더로 옮깁니다.\r\n"
    L"2. 복구는 지운 뒤 디스크에 남아 있는 자료에 달려 있습니다. 제작자는 모든 파일이 찾아지거나 "
    L"온전하게 복구된다고 보증하지 않습니다.\r\n"
    L"3. 프로그램이 파일의 상태를 \"온전함\", \"손상\" 등으로 알려 드리는 것은 파일 형식의 규칙에 비춘 "
    L"판단이며, 내용이 원래와 같다는 보증이 아닙니다.\r\n"
    L"\r\n"
    L"제6조 (책임의 제한)\r\n"
    L"1. 제작자는 법이 허용하는 한도에서, 프로그램을 쓰거나 쓰지 못해 생긴 자료의 손실, 영업상의 "
    L"손해 그 밖의 간접적인 손해에 책임을 지지 않습니다.\r\n"
    L"2. 고장 나고 있는 디스크는 읽는 동안에도 더 나빠질 수 있습니다. 이런 디스크는 먼저 디스크 "
    L"이미지를 만들고 그 이미지를 스캔하기를 권합니다.\r\n"
    L"\r\n"
    L"제7조 (개인정보와 자료의 처리)\r\n"
    L"1. 프로그램은 스캔한 파일, 파일 이름과 내용을 어디에도 보내지 않습니다. 찾은 파일은 사용자의 "
    L"컴퓨터 안에서만 다룹니다.\r\n"
    L"2. 프로그램이 인터넷에 연결하는 것은 새 판이 있는지 확인하고 새 판을 내려받을 때뿐이며, 이때 "
    L"제작자의 서버에 보내는 것은 그 요청뿐입니다. 내려받은 파일은 크기, SHA-256 값과 코드 서명을 "
    L"확인한 뒤에만 설치합니다.\r\n"
    L"3. 설정과 동의 여부는 이 컴퓨터의 레지스트리에, 스캔 기록은 프로그램 폴더에 저장됩니다.\r\n"
    L"\r\n"
    L"제8조 (이용 허락의 종료와 제한)\r\n"
    L"1. 사용자는 언제든지 프로그램을 지워 이용을 끝낼 수 있습니다.\r\n"
    L"2. 사용자가 이 동의서를 어기면 이용 허락은 끝나며, 사용자는 프로그램을 지워야 합니다.\r\n"
    L"\r\n"
    L"제9조 (동의서의 변경)\r\n"
    L"1. 제작자는 필요할 때 이 동의서를 고칠 수 있으며, 고친 내용은 새 판과 함께 알려 드립니다.\r\n"
    L"2. 고친 동의서에 동의하지 않으면 이용을 멈추고 프로그램을 지울 수 있습니다.\r\n"
    L"\r\n"
    L"제10조 (준거법과 관할)\r\n"
    L"1. 이 동의서는 대한민국 법에 따릅니다.\r\n"
    L"2. 이 동의서로 생긴 분쟁은 민사소송법이 정하는 법원에서 다룹니다.\r\n"
    L"\r\n"
    L"제11조 (기타)\r\n"
    L"1. 이 동의서의 어느 조항이 효력을 잃어도 나머지 조항은 그대로 효력이 있습니다.\r\n"
    L"2. 이 동의서에 없는 사항은 관계 법령과 일반적인 관례에 따릅니다.\r\n";

// The window keeps a pointer to this object on ShowAgreement's stack, so it has to be destroyed
// before that function returns. accepted stays false unless the accept button answers, so closing
// the window or leaving the loop early counts as a refusal.
struct AgreementState {
    bool done = false;
    bool accepted = false;
    HFONT font = nullptr;
    HBRUSH background = nullptr;
    int dpi = 96;
    HWND owner = nullptr;
};

// MulDiv rounds to the nearest pixel: the margin of 14 becomes 21 at 144 dpi.
int Scaled(const AgreementState& state, int size) {
    return MulDiv(size, state.dpi, 96);
}

// A missing value, another registry type and a stored 0 all read as not accepted, so the question
// is asked again.
bool AcceptedEarlier() {
    DWORD value = 0, size = sizeof value;
    return RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, L"EulaAccepted", RRF_RT_REG_DWORD, nullptr, &value,
                        &size) == ERROR_SUCCESS &&
           value != 0;
}

// A failure is not reported: the answer holds for this run, and the next start asks again.
void StoreAcceptance() {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    DWORD one = 1;
    RegSetValueExW(key, L"EulaAccepted", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    RegCloseKey(key);
}

// For a child window the menu parameter carries the control id, which returns in the low word of
// WM_COMMAND's wParam.
HWND CreateControl(HWND parent, const wchar_t* className, const wchar_t* text, DWORD style, DWORD exStyle, int id,
                   int x, int y, int width, int height) {
    return CreateWindowExW(exStyle, className, text, WS_CHILD | WS_VISIBLE | style, x, y, width, height, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

void CreateControls(HWND window, const AgreementState& state) {
    RECT client;
    GetClientRect(window, &client);
    int m = Scaled(state, kMargin);
    int buttonWidth = Scaled(state, kButtonWidth), buttonHeight = Scaled(state, kButtonHeight);
    int gap = Scaled(state, kButtonGap);
    // Each button stands one gap away from the centre line. In a client 560 wide at 96 dpi, accept
    // starts at 280 - 5 - 96 = 179 and decline at 285.
    int centre = client.right / 2;
    // The text's height leaves out three margins: above it, between it and the buttons, and below
    // them. With a client 293 high at 96 dpi the text ends at 14 + 221 = 235 and the buttons start
    // at 249.
    int buttonTop = client.bottom - buttonHeight - m;
    HWND text = CreateControl(window, L"EDIT", kAgreement,
                              WS_VSCROLL | WS_TABSTOP | ES_READONLY | ES_AUTOVSCROLL | ES_MULTILINE,
                              WS_EX_CLIENTEDGE, kTextId, m, m, client.right - 2 * m,
                              client.bottom - 3 * m - buttonHeight);
    HWND accept = CreateControl(window, L"BUTTON", L"동의", WS_TABSTOP | BS_DEFPUSHBUTTON, 0, kAcceptId,
                                centre - gap - buttonWidth, buttonTop, buttonWidth, buttonHeight);
    HWND decline = CreateControl(window, L"BUTTON", L"종료", WS_TABSTOP, 0, kDeclineId, centre + gap, buttonTop,
                                 buttonWidth, buttonHeight);
    for (HWND control : {text, accept, decline})
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(state.font), TRUE);
    SendMessageW(text, EM_SETSEL, 0, 0);
    SetFocus(accept);
}

void Answer(HWND window, AgreementState& state, bool accepted) {
    // Ends ShowAgreement's loop once the message in progress has been handled.
    state.done = true;
    state.accepted = accepted;
    // The owner is enabled before the window goes, so that Windows can activate it next; a
    // disabled owner would be passed over for another window.
    if (state.owner)
        EnableWindow(state.owner, TRUE);
    DestroyWindow(window);
}

LRESULT CALLBACK AgreementWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until WM_CREATE has stored it, since messages such as WM_NCCREATE arrive earlier; the
    // cases below test for that.
    auto* state = reinterpret_cast<AgreementState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_CREATE:
        state = static_cast<AgreementState*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        // Stored before the controls exist, because their colour requests come back through this
        // procedure and need the state.
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
        CreateControls(window, *state);
        return 0;
    case WM_COMMAND:
        // The text box sends its notifications here too; its id matches neither button and they
        // are dropped.
        if (state && (LOWORD(wParam) == kAcceptId || LOWORD(wParam) == kDeclineId))
            Answer(window, *state, LOWORD(wParam) == kAcceptId);
        return 0;
    // DefWindowProcW would destroy the window with done still false, and the loop would go on
    // waiting for an answer.
    case WM_CLOSE:
        if (state)
            Answer(window, *state, false);
        return 0;
    // A read-only edit control asks for its colours with this message instead of WM_CTLCOLOREDIT.
    // The brush returned fills the area behind the text and remains ShowAgreement's to delete.
    case WM_CTLCOLORSTATIC:
        if (!state)
            break;
        SetTextColor(reinterpret_cast<HDC>(wParam), kTextColor);
        SetBkColor(reinterpret_cast<HDC>(wParam), RGB(255, 255, 255));
        return reinterpret_cast<LRESULT>(state->background);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void RegisterAgreementClass() {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = AgreementWndProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(1));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A system colour index plus 1 is accepted in place of a brush handle.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kClass;
    // A second registration in the same process fails harmlessly: the class is there.
    RegisterClassExW(&windowClass);
}

// Centred on the owner when it is shown and not minimised, otherwise in the work area.
POINT CentredOrigin(HWND owner, int width, int height) {
    RECT around = {0, 0, 0, 0};
    if (owner && IsWindowVisible(owner) && !IsIconic(owner))
        GetWindowRect(owner, &around);
    else
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &around, 0);
    // Half of the spare room goes on each side, counted from the area's own origin, so a monitor
    // with negative coordinates works as well.
    return {around.left + (around.right - around.left - width) / 2,
            around.top + (around.bottom - around.top - height) / 2};
}

} // namespace

// The pointer refers to a constant array that lasts for the whole run; the caller must not free
// it.
const wchar_t* AgreementText() {
    return kAgreement;
}

// Blocks until there is an answer, but its loop serves the whole thread, so the disabled owner
// still repaints.
bool ShowAgreement(HWND owner) {
    if (AcceptedEarlier())
        return true;
    AgreementState state;
    HDC screen = GetDC(nullptr);
    state.dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    state.owner = owner;
    state.font = CreateFontW(-MulDiv(9, state.dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, L"맑은 고딕");
    state.background = CreateSolidBrush(RGB(255, 255, 255));
    RegisterAgreementClass();

    const DWORD style = WS_POPUPWINDOW | WS_DLGFRAME;
    RECT frame = {0, 0, Scaled(state, kClientWidth), Scaled(state, kClientHeight)};
    // The constants give the client area and this adds the frame, so both styles must match those
    // given to CreateWindowExW. It moves left and top below zero, which is why the size is taken
    // as a difference.
    AdjustWindowRectEx(&frame, style, FALSE, WS_EX_DLGMODALFRAME);
    int width = frame.right - frame.left, height = frame.bottom - frame.top;
    POINT origin = CentredOrigin(owner, width, height);
    HWND window = CreateWindowExW(WS_EX_DLGMODALFRAME, kClass, kTitle, style, origin.x, origin.y, width, height,
                                  owner, nullptr, GetModuleHandleW(nullptr), &state);
    if (!window) {
        // Without the window nothing can be asked; the program goes on and stores nothing.
        DeleteObject(state.font);
        DeleteObject(state.background);
        return true;
    }
    // This makes the window modal. It waits until the window exists, so a failed creation cannot
    // leave the owner disabled.
    if (owner)
        EnableWindow(owner, FALSE);
    ShowWindow(window, SW_SHOWNORMAL);
    SetForegroundWindow(window);
    MSG msg;
    while (!state.done) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) {
            // The quit message belongs to the thread's own loop as well.
            if (got == 0)
                PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        // Handles Tab, Enter and Esc among the controls; a message it has processed must not be
        // dispatched again.
        if (!IsDialogMessageW(window, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // The loop ended without Answer having run, so its clean-up happens here, again with the owner
    // enabled first.
    if (!state.done) {
        if (owner)
            EnableWindow(owner, TRUE);
        if (IsWindow(window))
            DestroyWindow(window);
    }
    // The controls draw with the font and brush, so both are deleted after the window is gone.
    DeleteObject(state.font);
    DeleteObject(state.background);
    if (state.accepted)
        StoreAcceptance();
    return state.accepted;
}
