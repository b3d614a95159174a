// The choice between GPU and CPU drawing of the page, made from the machine's render nodes.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "shell/compositing.h"
#include "storage/store_fixture.h"

namespace tidewell::desktop {
namespace {

using tidewell::testing::TempDir;

TEST(Compositing, OnlyAnOpenableRenderNodeMeansAGpu) {
  struct Case {
    const char* name;
    std::vector<std::string> nodes;  // entries of the dri folder; none: the folder is missing
    bool expected;
  };
  const std::vector<Case> cases = {
      {"no dri folder (virtual machine, Xvfb)", {}, false},
      {"display node only", {"card0"}, false},
      {"render node beside the display node", {"card0", "renderD128"}, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto dri = dir.path() / "dri";
    if (!c.nodes.empty()) std::filesystem::create_directories(dri);
    for (const auto& node : c.nodes) std::ofstream(dri / node).put('\0');
    EXPECT_EQ(gpu_render_node_usable(dri), c.expected) << c.name;
  }
}

TEST(Compositing, TheDmabufRendererIsTurnedOffOnlyWithoutAGpuAndNeverOverTheUsersChoice) {
  constexpr const char* kVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";
  struct Case {
    const char* name;
    bool gpu;
    std::optional<std::string> before;  // the variable as the user left it; none: unset
    std::optional<std::string> after;
  };
  const std::vector<Case> cases = {
      {"no GPU: off", false, std::nullopt, "1"},
      {"GPU: WebKit's default stays", true, std::nullopt, std::nullopt},
      {"no GPU, the user asked for it on", false, "0", "0"},
      {"GPU, the user turned it off", true, "1", "1"},
  };
  for (const Case& c : cases) {
    if (c.before) {
      ::setenv(kVariable, c.before->c_str(), 1);
    } else {
      ::unsetenv(kVariable);
    }
    keep_dmabuf_renderer_for_gpu(c.gpu);
    const char* value = ::getenv(kVariable);
    EXPECT_EQ(value ? std::optional<std::string>(value) : std::nullopt, c.after) << c.name;
  }
  ::unsetenv(kVariable);
}

}  // namespace
}  // namespace tidewell::desktop
