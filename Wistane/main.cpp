// Wistane: the map viewer's program entry.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "Platform/FatalGuard.h"
#include "Platform/qt/QtHooks.h"
#include "Wistane/UnitWistane.h"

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
                 "Wistane: no display found (DISPLAY and WAYLAND_DISPLAY are not set).\n"
                 "Wistane is a desktop program: start it in a graphical session, or under a virtual\n"
                 "display such as \"xvfb-run -a wistane\".\n");
    return 1;
  }
  QApplication App(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Wistane"));
  try {
    TFormWistane Form;
    FormWistane = &Form;
    Form.show();
    return ExecGuarded();
  } catch (const EFatalExit& E) {
    ShowQtFatalMessage(E.what());
    return E.ExitCode;
  }
}
