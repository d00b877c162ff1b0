// The user agreement: a small modal window at the first start. Its acceptance is the registry
// value EulaAccepted, written directly (not through the settings writer) so that it is stored
// even while the profile's drive is a scanned drive.
#pragma once

#include <windows.h>

// True when the agreement was accepted earlier or is accepted now; false when the user declined,
// closed the window or the thread got a quit message. owner is disabled while the window is open.
bool ShowAgreement(HWND owner);

// The agreement text shown in the window (CR LF line breaks).
const wchar_t* AgreementText();
