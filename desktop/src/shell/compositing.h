#pragma once
// Whether the web view composites its page on a GPU. WebKit's default is to always do so; on
// a machine without a usable GPU (a virtual machine, a remote or virtual X server) Mesa then
// renders every frame through its software GL rasteriser, which costs far more than WebKit's
// own CPU painting: the page's first frames there took a second or more each.
#include <filesystem>

namespace tidewell::desktop {

// True when `dri_folder` holds a render node (renderD<N>) that this process may open for
// reading and writing: the device a GPU compositor draws through. A missing folder, a folder of
// display-only nodes (card<N>) or a node the user may not open all mean software rendering.
bool gpu_render_node_usable(const std::filesystem::path& dri_folder = "/dev/dri");

// WebKit's DMA-BUF renderer sets up EGL in this process before the web view can start its web
// process, even when the page is painted on the CPU: through Mesa's software driver that cost
// about 0.15 s of every start-up. Without a GPU there is nothing for it to share, so it is
// turned off (the variable WebKit reads for this, unless the user set it already); its shared
// memory fallback is what WebKit uses on such machines anyway. WebKit reads the variable once
// per process: this runs first in the program, before any other thread exists.
void keep_dmabuf_renderer_for_gpu(bool gpu_usable);

}  // namespace tidewell::desktop
