#pragma once
// The sign-in's one step that needs the desktop: the authorization URL goes to the page (so that
// the user can copy it) and to the system browser. The browser is always the user's own, opened
// through the desktop's opener, never a web view of ours.
#include <string>

#include "commands/command_table.h"
#include "config/log_target.h"

namespace tidewell::desktop {

// Sends the page event `sign_in_url` (the URL as a JSON string), then opens the browser with
// open_in_browser; when that fails, sends `sign_in_open_failed` with the failure's text. Never
// fails: the page shows the URL, so the user can open it by hand.
void present_sign_in_url(DesktopFacilities& desktop, const std::string& url);

}  // namespace tidewell::desktop
