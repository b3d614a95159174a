#pragma once
// What the web view may do besides showing our page: which navigations go ahead and which
// context-menu entries stay.
#include <string_view>

namespace tidewell::desktop {

// Our own pages, and the inline documents of the reading pane's frames. Everything else (a
// link dragged onto the window, a redirect, a remote frame) is refused.
bool navigation_allowed(std::string_view uri);

// Only copy entries: nothing in the menu may open, save or download around the commands.
bool keep_context_menu_action(int webkit_stock_action);

}  // namespace tidewell::desktop
