#pragma once
// What the web view may do besides showing our page: which navigations go ahead and which
// context-menu entries stay.
#include <string_view>

namespace tidewell::desktop {

// Our own pages, and the inline documents of the reading pane's frames. Everything else (a
// link dragged onto the window, a redirect, a remote frame) is refused.
bool navigation_allowed(std::string_view uri);

// Nothing in the menu may open, save, download or inspect around the commands: over the page and
// its messages only the copy entries stay; over a field that takes text (`editable`) its editing
// entries stay as well (cut, paste, delete, select all, spelling, emoji, input methods).
bool keep_context_menu_action(int webkit_stock_action, bool editable);

}  // namespace tidewell::desktop
