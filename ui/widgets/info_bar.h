// The information bar ("KVInfoBar"): the main window's messages, result summaries and tab
// explanations, shown in a rounded panel tinted by severity above the result list. Three forms: a
// closable message (title over word-wrapped text), a one-line message with a details tooltip, and
// a list of labelled paragraphs. User-interface thread only.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace widgets {

// How a message reads: 0 information, 1 success, 2 warning, 3 error; any other value draws as 0.
using Severity = int;
constexpr Severity kSeverityInfo = 0;
constexpr Severity kSeveritySuccess = 1;
constexpr Severity kSeverityWarning = 2;
constexpr Severity kSeverityError = 3;

// One paragraph of the list form. A U+0001 in text starts a warning line drawn in red below it.
struct InfoItem {
    std::wstring label;
    std::wstring text;
};

// Registers the window class "KVInfoBar" for this program; a repeated call changes nothing.
// Called when the main window is created, before the bar exists.
void RegisterInfoBarClass();

// Shows a closable message: severity, a bold title, the text and, when linkText is not empty, a
// link that runs action (which may be empty) on a click. Replaces whatever the bar showed and
// sends MsgRelayout to the parent.
void ShowInfo(HWND bar, Severity severity, const std::wstring& title, const std::wstring& text,
              const std::wstring& linkText, std::function<void()> action);

// Shows the title and text on one line, not closable, with tipText as the tooltip of the whole
// bar (at most 520 px wide, shown for 30 s); a link, when given, is drawn as an accent button.
void ShowInfoWithTip(HWND bar, Severity severity, const std::wstring& title, const std::wstring& text,
                     const std::wstring& tipText, const std::wstring& linkText, std::function<void()> action);

// Shows labelled paragraphs as an information message without title or link; the bar takes the
// list over.
void ShowInfoList(std::vector<InfoItem> list, HWND bar);

// Hides the bar as its close box does: clears its visible flag, hides the window and sends
// MsgRelayout to the parent.
void HideInfoBar(HWND bar);

// True while the bar shows a message: from a show operation until it is closed or hidden. The
// parent's layout reserves room for the bar only then.
bool InfoBarVisible(HWND bar);

// The title of the message the bar shows or showed last; empty for a bar without data.
std::wstring InfoBarTitle(HWND bar);

// The height, in pixels, the bar's content needs at the given bar width, without the 10 px
// margins above and below (the parent adds them); 0 for an empty list or a bar without data.
int InfoBarHeight(HWND bar, int width);

// The text area of a bar of the given width (bottom 0): from 44 px to the room left of the link
// and the close box, but at least 100 px on the right.
RECT InfoBarTextRect(HWND bar, int width);

// The text before and after its first U+0001, the mark dropped; without a mark, (text, "").
std::pair<std::wstring, std::wstring> SplitAtMark(const std::wstring& text);

} // namespace widgets
