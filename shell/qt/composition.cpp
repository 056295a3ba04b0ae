#include "shell/qt/composition.hpp"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtGlobal>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>

namespace corvane::shell::qt {

bool is_software_gl_renderer(std::string_view renderer) {
  std::string lower(renderer);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (std::string_view name : {"llvmpipe", "softpipe", "swr", "software rasterizer", "gdi generic", "microsoft basic render"})
    if (lower.find(name) != std::string::npos) return true;
  return false;
}

namespace {

// Nothing when no OpenGL context can be made current. The application's shared context (made
// with the application object under Qt::AA_ShareOpenGLContexts) is asked when there is one: a
// context of our own is another driver set-up on the way to the first page.
std::optional<std::string> gl_renderer() {
  QOffscreenSurface surface;
  surface.create();
  std::unique_ptr<QOpenGLContext> own;
  QOpenGLContext* context = QOpenGLContext::globalShareContext();
  if (!context || !context->isValid()) {
    own = std::make_unique<QOpenGLContext>();
    if (!own->create()) return std::nullopt;
    context = own.get();
  }
  if (!context->makeCurrent(&surface)) return std::nullopt;
  const auto* name = reinterpret_cast<const char*>(context->functions()->glGetString(GL_RENDERER));
  std::string out = name ? name : "";
  context->doneCurrent();
  return out;
}

}  // namespace

// A software OpenGL composes the whole window on every frame, however little changed (a blinking
// caret cost a tenth of a core) and keeps the window's surfaces in the driver's memory; Chromium
// itself refuses such renderers for compositing. Software composition redraws only what changed.
// Without any OpenGL the scene graph could not draw the web view at all.
bool choose_composition() {
  if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND")) return false;
  const auto renderer = gl_renderer();
  if (renderer && !is_software_gl_renderer(*renderer)) return false;
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  return true;
}

}  // namespace corvane::shell::qt
