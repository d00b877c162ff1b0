// The update tests' entry point. Besides the tests it has two helper modes that the test script
// needs around the real program:
//   --hold-instance FILE   waits for the program's single-instance mutex and holds it while FILE
//                          exists (so that a newer build started then cannot start)
//   --close-program        asks the program's window to close and waits for its process to end
//   --press-ok TITLE       presses OK in the message box of that title (waits up to 60 s for it)
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr wchar_t kInstanceMutex[] = L"Local\\Kelvora_SingleInstance";

int HoldInstance(const wchar_t* file) {
    // The program creates the mutex once its window is about to show; waiting for the window keeps
    // this process from taking the mutex before the program has it.
    while (!FindWindowW(L"KelvoraMain", nullptr))
        Sleep(10);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, kInstanceMutex);
    if (!mutex)
        return 2;
    DWORD wait = WaitForSingleObject(mutex, INFINITE);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED)
        return 3;
    HANDLE started = CreateFileW((std::wstring(file) + L".held").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (started != INVALID_HANDLE_VALUE)
        CloseHandle(started);
    while (GetFileAttributesW(file) != INVALID_FILE_ATTRIBUTES)
        Sleep(100);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return 0;
}

int CloseProgram() {
    HWND window = FindWindowW(L"KelvoraMain", nullptr);
    if (!window)
        return 2;
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    PostMessageW(window, WM_CLOSE, 0, 0);
    if (!process)
        return 0;
    DWORD wait = WaitForSingleObject(process, 60000);
    CloseHandle(process);
    return wait == WAIT_OBJECT_0 ? 0 : 3;
}

int PressOk(const wchar_t* title) {
    for (int i = 0; i < 600; ++i) {
        if (HWND box = FindWindowW(L"#32770", title)) {
            PostMessageW(box, WM_COMMAND, IDOK, 0);
            return 0;
        }
        Sleep(100);
    }
    return 2;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wstring(argv[1]) == L"--hold-instance")
        return HoldInstance(argv[2]);
    if (argc == 2 && std::wstring(argv[1]) == L"--close-program")
        return CloseProgram();
    if (argc == 3 && std::wstring(argv[1]) == L"--press-ok")
        return PressOk(argv[2]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
