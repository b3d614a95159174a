#pragma once
// The program's compiled configuration: identity, the window "main", the security policy, the
// page's assets and the access table of the shell's own facilities. Nothing of it is read at
// run time; build_generated_context assembles it once per launch.
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_table.h"
#include "error.h"

namespace tidewell::desktop {

inline constexpr std::string_view kProductName = "Tidewell";
inline constexpr std::string_view kExecutableName = "tidewell";
inline constexpr std::string_view kVersion = "0.2.3";
inline constexpr std::string_view kIdentifier = "com.ostravine.tidewell";
// The origin the page is served from; commands and events are only for pages of this origin.
inline constexpr std::string_view kScheme = "tidewell";
inline constexpr std::string_view kPageOrigin = "tidewell://localhost";
inline constexpr std::string_view kStartPage = "tidewell://localhost/index.html";

struct WindowSettings {
  std::string label = "main";
  std::string title = std::string(kProductName);
  int width = 1360;
  int height = 860;
  int min_width = 880;
  int min_height = 560;
  bool centred = true;
  bool resizable = true;
  bool private_profile = false;  // the web view's data (local storage) persists between launches
};

// The policy of every served HTML file before the build's hash sources are added. The page's
// own scheme stands in both where a command channel would be named.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self' tidewell:; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: https: http:; font-src 'self' data:; connect-src 'self' tidewell:; "
    "object-src 'none'; base-uri 'none'; form-action 'none'";

// Which of the shell's facility commands the page may call: a command key ("event|listen"), the
// window label pattern and whether only pages of our own origin may call it.
struct Grant {
  std::string command;
  std::string window = "main";
  bool local_pages_only = true;
};

class AccessTable {
 public:
  explicit AccessTable(std::vector<Grant> grants) : grants_(std::move(grants)) {}
  // True when a grant names the command for this window and the page's origin satisfies it.
  bool allows(std::string_view command, std::string_view window_label, bool local_page) const;
  const std::vector<Grant>& grants() const { return grants_; }

 private:
  std::vector<Grant> grants_;
};

// The events the page may listen to.
inline constexpr std::string_view kPageEvents[] = {"mail", "sign_in_url", "sign_in_open_failed"};
bool is_page_event(std::string_view name);

struct ApplicationContext {
  std::string product_name;
  std::string executable_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  std::string content_security_policy;
  const AssetTable* assets = nullptr;
  std::vector<std::string> bundle_icons;
  AccessTable access{{}};
};

// Assembles the context around the given asset table. Reads no file or variable.
ApplicationContext build_generated_context(const AssetTable& assets);

// Builds the context on a thread of its own with an 8 MiB stack and waits for it. A thread
// that cannot be created is fatal ("unable to create thread with 8MiB stack").
ApplicationContext build_context_on_large_stack(const AssetTable& assets);

}  // namespace tidewell::desktop
