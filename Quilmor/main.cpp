// Quilmor: the manifold viewer's program entry.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/qt/QtProgram.h"
#include "Quilmor/uQuilmor.h"

int main(int argc, char* argv[]) {
  // Qt's platforms without windows cannot show an OpenGL view (Qt would crash drawing it).
  if (const char* P = std::getenv("QT_QPA_PLATFORM")) {
    if (std::strncmp(P, "offscreen", 9) == 0 || std::strncmp(P, "minimal", 7) == 0) {
      std::fprintf(stderr, "Quilmor: the \"%s\" platform has no windows for the 3D view; start Quilmor on a display.\n",
                   P);
      return 1;
    }
  }
  return RunWindowProgram(argc, argv, "Quilmor", "xvfb-run -a -s '-screen 0 1280x1024x24' quilmor", FrmQuilmor);
}
