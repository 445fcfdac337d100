#pragma once
// Windows laid out from their design: control rectangles at the design resolution of 120
// pixels per inch, scaled to the screen, each moved or stretched with the window's right
// and bottom edges as its anchors say.
#include <QString>
#include <QWidget>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

enum : unsigned { akRight = 1, akBottom = 2, akStretchW = 4, akStretchH = 8 };

struct TDesignPlacement {
  QWidget* W;
  int X, Y, Width, Height;  // design values
  unsigned Anchors;
};

// The factor from the design's 120 pixels per inch to the screen of Window (1 when the
// screen does not say).
double DesignScale(const QWidget* Window);

// W with its object name: the name the form's tests and handlers know the control by.
template <class T>
T* Named(T* W, const char* Name) {
  W->setObjectName(QString::fromLatin1(Name));
  return W;
}

// Named controls of Parent. The forms' buttons act on clicks only: Enter presses none.
QLabel* NamedLabel(QWidget* Parent, const char* Name, const char* Caption);
QLineEdit* NamedEdit(QWidget* Parent, const char* Name, const char* Text);
QPushButton* NamedButton(QWidget* Parent, const char* Name, const char* Caption);

// Gives every placed control its rectangle in a window of WindowWidth x WindowHeight whose
// design is DesignWidth x DesignHeight, at the factor Scale.
void LayOutDesign(const std::vector<TDesignPlacement>& Placements, double Scale, int DesignWidth, int DesignHeight,
                  int WindowWidth, int WindowHeight);
