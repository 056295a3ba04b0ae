/*
 * Runs is_software_gl_renderer over a table of OpenGL renderer strings, six that must count as
 * software rendering and five that must not.
 */
#include "shell/qt/composition.hpp"

#include <gtest/gtest.h>

namespace {

using corvane::shell::qt::is_software_gl_renderer;

TEST(Composition, SoftwareRenderersAreToldFromHardwareOnes) {
  struct Case {
    const char* renderer;
    bool software;
  };
  // "LLVM" and "ANGLE" occur on both sides, so neither word alone may decide: the first row and
  // the AMD row both carry "LLVM 15.0.6" yet expect opposite answers.
  for (const Case& c : {
           Case{"llvmpipe (LLVM 15.0.6, 256 bits)", true},
           Case{"Gallium 0.4 on llvmpipe (LLVM 3.4, 256 bits)", true},
           Case{"softpipe", true},
           Case{"SWR (LLVM 12.0.0, 256 bits)", true},
           Case{"GDI Generic", true},
           Case{"ANGLE (Microsoft, Microsoft Basic Render Driver Direct3D11 vs_5_0 ps_5_0, D3D11)", true},
           // Mesa's hardware drivers name their LLVM too.
           Case{"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
           Case{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
           Case{"NVIDIA GeForce RTX 3070/PCIe/SSE2", false},
           Case{"ANGLE (Intel, Intel(R) UHD Graphics 620 Direct3D11 vs_5_0 ps_5_0, D3D11)", false},
           Case{"SVGA3D; build: RELEASE; LLVM;", false},
       })
    EXPECT_EQ(is_software_gl_renderer(c.renderer), c.software) << c.renderer;
}

}  // namespace
