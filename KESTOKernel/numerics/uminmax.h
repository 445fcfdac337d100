#pragma once
// Scalar minimum and maximum with the tie rules the decompositions rely on.
#include <cstdint>

// Y if Y > X, else X (equal values give X). A NaN is an invalid comparison.
double FMax(double X, double Y);
// Y if X > Y, else X (equal values give X).
std::int32_t IMin(std::int32_t X, std::int32_t Y);
