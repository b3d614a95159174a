/*
 * Looks for a GPU render node this process may read and write, and without one turns WebKit's
 * DMA-BUF renderer off through the environment.
 */
#include "shell/compositing.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <system_error>

namespace tidewell::desktop {

bool gpu_render_node_usable(const std::filesystem::path& dri_folder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(dri_folder, error);
  if (error) return false;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("renderD")) continue;
    if (::access(entry.path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

void keep_dmabuf_renderer_for_gpu(bool gpu_usable) {
  // Overwrite 0 keeps a value already set in the environment.
  if (!gpu_usable) ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);
}

}  // namespace tidewell::desktop
