#pragma once
// How the windows compose their web content: through OpenGL, or in software where OpenGL itself
// runs on the CPU.
#include <string_view>

namespace corvane::shell::qt {

// True for the renderer names of OpenGL implementations that draw on the CPU (Mesa's llvmpipe
// and softpipe, OpenSWR, Windows' built-in GDI renderer and WARP).
bool is_software_gl_renderer(std::string_view renderer);

// Called after the application object exists and before the first web view: on a software
// OpenGL, or with none, the scene graph and the web engine compose in software. Leaves a backend the
// environment names alone. Answers whether software composition was chosen.
bool choose_composition();

}  // namespace corvane::shell::qt
