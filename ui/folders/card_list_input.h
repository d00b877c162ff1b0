// The card list's behaviour beyond plain list-box selection: hover, the action button with its
// scan-kind menu, the folder-tree icon, scrolling that keeps the inline tree on its placeholder
// rows, and the hover frames of the two edit boxes. User-interface thread only.
#pragma once

#include <windows.h>

class App;

namespace CardListInput {

// Installs the subclass procedure on the card list, the name-filter and destination boxes and
// the inline tree; called once the controls exist.
void Subclass(App& owner);


} // namespace CardListInput
