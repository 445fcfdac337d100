/*
 * Scales design-time rectangles by the window's DPI and applies them to widgets. Each rectangle is
 * shifted or stretched by how far the window's size differs from the scaled design size. Also
 * creates labels, edits and buttons that carry object names.
 */
#include "Platform/qt/DesignLayout.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <algorithm>
#include <cmath>

double DesignScale(const QWidget* Window) {
  const double S = Window->logicalDpiY() / 120.0;
  // A DPI of 0 or less falls back to the design scale of 1.
  return S > 0.0 ? S : 1.0;
}

QLabel* NamedLabel(QWidget* Parent, const char* Name, const char* Caption) {
  return Named(new QLabel(QString::fromLatin1(Caption), Parent), Name);
}

QLineEdit* NamedEdit(QWidget* Parent, const char* Name, const char* Text) {
  return Named(new QLineEdit(QString::fromLatin1(Text), Parent), Name);
}

QPushButton* NamedButton(QWidget* Parent, const char* Name, const char* Caption) {
  auto* B = Named(new QPushButton(QString::fromLatin1(Caption), Parent), Name);
  // Not auto-default, so Enter in a dialog presses no button.
  B->setAutoDefault(false);
  return B;
}

void LayOutDesign(const std::vector<TDesignPlacement>& Placements, double Scale, int DesignWidth, int DesignHeight,
                  int WindowWidth, int WindowHeight) {
  const auto R = [](double V) { return static_cast<int>(std::lround(V)); };
  // How far the window's edges stand from the scaled design's.
  const int DW = WindowWidth - R(DesignWidth * Scale);
  const int DH = WindowHeight - R(DesignHeight * Scale);
  // Example: at Scale 1.5, with a design 400 wide and a window 700 wide, DW = 700 - 600 = 100. A
  // control at X 20, width 80 becomes 30 and 120. With akRight it moves to X 130; with akStretchW
  // it stays at 30 and widens to 220.
  for (const auto& P : Placements) {
    int X = R(P.X * Scale), Y = R(P.Y * Scale), W = R(P.Width * Scale), H = R(P.Height * Scale);
    // akStretchW takes precedence over akRight when both are set. A window narrower than the
    // scaled design can shrink a stretched width only to 0.
    if (P.Anchors & akStretchW)
      W = std::max(0, W + DW);
    else if (P.Anchors & akRight)
      X += DW;
    if (P.Anchors & akStretchH)
      H = std::max(0, H + DH);
    else if (P.Anchors & akBottom)
      Y += DH;
    P.W->setGeometry(X, Y, W, H);
  }
}
