// The verdict type of the content checks and the list of file types they can judge. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace FileCheck {

// How a file's bytes stand by the rules of its format. Callers compare with Intact and Damaged and
// treat every other value as Unknown.
enum class Verdict : int {
    Intact = 1,   // every structure the checker walks is present and consistent
    Damaged = 0,  // the bytes break a rule of the format (also: empty or all-zero content)
    Unknown = -1, // a variant the checker cannot judge, or no checker for the extension
};

// True when ext (with its leading dot, any case) names one of the 26 checkable types.
bool IsCheckable(const std::wstring& ext);

// The verdict (a Verdict value) on the size bytes at data, a whole file of extension ext (with its
// dot, any case): empty or all-zero content is damaged whatever the extension; otherwise the
// checker of the extension judges, and an extension without one is Unknown. Only reads the buffer.
int Check(const uint8_t* data, uint32_t size, const std::wstring& ext);

} // namespace FileCheck
