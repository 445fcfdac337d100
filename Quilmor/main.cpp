// Quilmor: the manifold viewer's program entry.
#include "Platform/qt/QtProgram.h"
#include "Quilmor/uQuilmor.h"

int main(int argc, char* argv[]) {
  return RunWindowProgram(argc, argv, "Quilmor", "xvfb-run -a -s '-screen 0 1280x1024x24' quilmor", FrmQuilmor);
}
