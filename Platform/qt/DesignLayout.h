#pragma once
// Windows laid out from their design: control rectangles at the design resolution of 120
// pixels per inch, scaled to the screen, each moved or stretched with the window's right
// and bottom edges as its anchors say.
#include <vector>

class QWidget;

enum : unsigned { akRight = 1, akBottom = 2, akStretchW = 4, akStretchH = 8 };

struct TDesignPlacement {
  QWidget* W;
  int X, Y, Width, Height;  // design values
  unsigned Anchors;
};

// The factor from the design's 120 pixels per inch to the screen of Window (1 when the
// screen does not say).
double DesignScale(const QWidget* Window);

// Gives every placed control its rectangle in a window of WindowWidth x WindowHeight whose
// design is DesignWidth x DesignHeight, at the factor Scale.
void LayOutDesign(const std::vector<TDesignPlacement>& Placements, double Scale, int DesignWidth, int DesignHeight,
                  int WindowWidth, int WindowHeight);
