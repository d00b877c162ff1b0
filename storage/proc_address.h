// Functions of system libraries that older Windows versions (or Wine) may lack, looked up at run
// time so that the program still starts without them.
#pragma once

#include <windows.h>

// The named export of module as the given function-pointer type; null when the module is null or
// lacks it. GetProcAddress hands back a generic function pointer; going through void (*)() keeps
// GCC's function-type cast check quiet for the real signature.
template <typename Function> Function ProcAddress(HMODULE module, const char* name) {
    if (!module)
        return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}
