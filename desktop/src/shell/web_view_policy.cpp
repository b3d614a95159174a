#include "shell/web_view_policy.h"

#include <webkit2/webkit2.h>

#include "shell/bridge.h"

namespace tidewell::desktop {

bool navigation_allowed(std::string_view uri) {
  return is_our_page(uri) || uri == "about:srcdoc" || uri == "about:blank";
}

bool keep_context_menu_action(int action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD:
      return true;
    default:
      return false;
  }
}

}  // namespace tidewell::desktop
