// Answers the next message boxes with a given caption from another thread (a box's modal loop
// runs on the test's thread) and keeps their texts.
#pragma once

#include <windows.h>

#include <atomic>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

namespace testui {

class BoxAnswer {
public:
    // Answers one box with button, waiting at most timeoutMs for it.
    BoxAnswer(const wchar_t* caption, int button, DWORD timeoutMs = 10000)
        : BoxAnswer(caption, std::vector<int>{button}, timeoutMs) {}
    // Answers boxes one after the other with buttons, each once the one before it has gone.
    BoxAnswer(const wchar_t* caption, std::vector<int> buttons, DWORD timeoutMs)
        : worker([this, caption, buttons, timeoutMs] { Answer(caption, buttons, timeoutMs); }) {}
    BoxAnswer(const BoxAnswer&) = delete;
    BoxAnswer& operator=(const BoxAnswer&) = delete;
    ~BoxAnswer() {
        done = true;
        worker.join();
    }
    std::wstring text;                 // the first box's text
    std::vector<std::wstring> texts;   // every answered box's text; read it once answered is set
    std::atomic<bool> answered{false}; // every box was answered

private:
    static BOOL CALLBACK LongestText(HWND child, LPARAM found) {
        wchar_t buffer[2048] = {};
        GetWindowTextW(child, buffer, 2048);
        auto* longest = reinterpret_cast<std::wstring*>(found);
        if (wcslen(buffer) > longest->size())
            *longest = buffer;
        return TRUE;
    }

    void Answer(const wchar_t* caption, const std::vector<int>& buttons, DWORD timeoutMs) {
        HWND last = nullptr;
        for (int button : buttons) {
            HWND box = nullptr;
            for (DWORD waited = 0; !box && waited < timeoutMs && !done; waited += 10) {
                box = FindWindowW(L"#32770", caption);
                if (box == last && IsWindow(last))
                    box = nullptr;
                if (!box)
                    Sleep(10);
            }
            if (!box)
                return;
            std::wstring found;
            EnumChildWindows(box, LongestText, reinterpret_cast<LPARAM>(&found));
            if (texts.empty())
                text = found;
            texts.push_back(found);
            PostMessageW(box, WM_COMMAND, button, 0);
            last = box;
        }
        answered = true;
    }

    std::atomic<bool> done{false};
    std::thread worker;
};

} // namespace testui
