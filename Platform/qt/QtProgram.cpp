#include "Platform/qt/QtProgram.h"

#include <cstdio>
#include <cstdlib>

bool HaveDisplay() {
  for (const char* Name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* V = std::getenv(Name);
    if (V && *V) return true;
  }
  return false;
}

int NoDisplay(const char* Program, const char* RunHint) {
  std::fprintf(stderr,
               "%s: no display found (DISPLAY and WAYLAND_DISPLAY are not set).\n"
               "%s is a desktop program: start it in a graphical session, or under a virtual\n"
               "display such as \"%s\".\n",
               Program, Program, RunHint);
  return 1;
}
