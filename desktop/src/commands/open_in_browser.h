#pragma once
// Handing a link to the user's default program, for `open_link` and the browser sign-in.
#include <string>
#include <string_view>

#include "commands/command_table.h"
#include "error.h"

namespace tidewell::desktop {

// Opens `url` with the user's default program through the desktop's opener. Logs how long the
// hand-over took, also when it failed. Error: Internal "Could not open your browser ({opener's
// text}). Use Copy link and paste it into a browser."
[[nodiscard]] Result<void> open_in_browser(DesktopFacilities& desktop, const std::string& url);

// Whether `open_link` hands the link on: "https://", "http://" or "mailto:" at its very start,
// in any case; a mailto link only when every key of its query is one a mail program fills the
// message's fields from (to, cc, bcc, subject, body, in-reply-to), so that a link cannot make
// the mail program attach a local file.
bool link_may_be_opened(std::string_view url);

}  // namespace tidewell::desktop
