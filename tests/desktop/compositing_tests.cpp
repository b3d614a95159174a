// The choice between GPU and CPU drawing of the page, made from the machine's render nodes.
#include <gtest/gtest.h>

#include <fstream>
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

}  // namespace
}  // namespace tidewell::desktop
