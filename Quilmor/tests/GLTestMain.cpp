// The rendering tests need an X display with OpenGL 3.3 (CTest runs them under xvfb-run).
// Where none can be had the binary exits with 77, which CTest shows as skipped; with
// KESTO_REQUIRE_GL=1 that is a failure (exit code 1) instead.
#include <gtest/gtest.h>

#include <QApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Why no GL view can be tested here, or empty when one can. Qt's offscreen platform cannot
// show a QOpenGLWidget at all.
std::string NoGLReason() {
  if (QGuiApplication::platformName() == QLatin1String("offscreen"))
    return "no display answers (the offscreen platform has no GL view); run under xvfb-run with Mesa";
  QOpenGLContext Ctx;
  QSurfaceFormat F;
  F.setVersion(3, 3);
  F.setProfile(QSurfaceFormat::CoreProfile);
  Ctx.setFormat(F);
  if (!Ctx.create()) return "no OpenGL context can be created on this display";
  QOffscreenSurface Surface;
  Surface.setFormat(Ctx.format());
  Surface.create();
  if (!Ctx.makeCurrent(&Surface)) return "no OpenGL context can be made current on this display";
  const QSurfaceFormat Got = Ctx.format();
  Ctx.doneCurrent();
  if (Got.version() < qMakePair(3, 3))
    return "the display's OpenGL is " + std::to_string(Got.majorVersion()) + "." + std::to_string(Got.minorVersion()) +
           ", the view needs 3.3";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // Without a display, or with one that does not answer, the offscreen platform starts.
  const char* D = std::getenv("DISPLAY");
  setenv("QT_QPA_PLATFORM", D && *D ? "xcb;offscreen" : "offscreen", 0);
  testing::InitGoogleTest(&argc, argv);
  QApplication App(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quilmor"));
  const std::string Why = NoGLReason();
  if (!Why.empty()) {
    const char* Require = std::getenv("KESTO_REQUIRE_GL");
    const bool Required = Require && std::strcmp(Require, "1") == 0;
    std::fprintf(stderr, "quilmor_gl_tests: no OpenGL 3.3 context: %s; %s\n", Why.c_str(),
                 Required ? "KESTO_REQUIRE_GL=1 makes that a failure" : "skipped");
    return Required ? 1 : 77;
  }
  return RUN_ALL_TESTS();
}
