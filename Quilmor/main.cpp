// Quilmor: the manifold viewer's program entry.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "Platform/FatalGuard.h"
#include "Platform/qt/QtHooks.h"
#include "Quilmor/uQuilmor.h"

namespace {

bool HaveDisplay() {
  for (const char* Name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* V = std::getenv(Name);
    if (V && *V) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Qt would abort without a window system; say plainly why the window cannot open.
  if (!HaveDisplay()) {
    std::fprintf(stderr,
                 "Quilmor: no display found (DISPLAY and WAYLAND_DISPLAY are not set).\n"
                 "Quilmor is a desktop program with a 3D view: start it in a graphical session, or under\n"
                 "a virtual display such as \"xvfb-run -a -s '-screen 0 1280x1024x24' quilmor\".\n");
    return 1;
  }
  QApplication App(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quilmor"));
  // Platforms without windows cannot show an OpenGL view (Qt would crash drawing it).
  const QString Platform = QGuiApplication::platformName();
  if (Platform == QLatin1String("offscreen") || Platform == QLatin1String("minimal")) {
    std::fprintf(stderr, "Quilmor: the \"%s\" platform has no windows for the 3D view; start Quilmor on a display.\n",
                 Platform.toLocal8Bit().constData());
    return 1;
  }
  try {
    TFrmQuilmor Form;
    FrmQuilmor = &Form;
    Form.show();
    return ExecGuarded();
  } catch (const EFatalExit& E) {
    ShowQtFatalMessage(E.what());
    return E.ExitCode;
  }
}
