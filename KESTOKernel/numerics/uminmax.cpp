/*
 * Scalar maximum and minimum; on equal values both return the first argument, X.
 */
#include "KESTOKernel/numerics/uminmax.h"

#include "Platform/FPGuard.h"

double FMax(double X, double Y) {
  FPCheckNaN(X);
  FPCheckNaN(Y);
  return Y > X ? Y : X;
}

std::int32_t IMin(std::int32_t X, std::int32_t Y) { return X > Y ? Y : X; }
