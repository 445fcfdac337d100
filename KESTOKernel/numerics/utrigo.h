#pragma once
// Sign transfer and overflow-safe hypotenuse.

// |A| if B >= 0 (either sign of zero), else -|A|.
double DSgn(double A, double B);
// sqrt(X^2 + Y^2) without intermediate overflow; sets the numeric error code to MatOk.
double Pythag(double X, double Y);
