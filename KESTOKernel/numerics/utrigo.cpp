/*
 * Transfers a sign and computes a hypotenuse by dividing by the larger magnitude, so the squared
 * ratio is at most 1 and cannot overflow.
 */
#include "KESTOKernel/numerics/utrigo.h"

#include <cmath>

#include "KESTOKernel/numerics/utypes.h"
#include "Platform/FPGuard.h"

double DSgn(double A, double B) {
  FPCheckNaN(B);
  return B >= 0.0 ? std::fabs(A) : -std::fabs(A);
}

double Pythag(double X, double Y) {
  SetErrCode(MatOk);
  const double a = std::fabs(X);
  const double b = std::fabs(Y);
  FPCheckNaN(a);
  FPCheckNaN(b);
  if (a > b) {
    const double r = b / a;
    return a * std::sqrt(1.0 + r * r);
  }
  // Both inputs are zero here, so 0 is returned instead of dividing 0 by 0.
  if (b == 0.0) return 0.0;
  const double r = a / b;
  return b * std::sqrt(1.0 + r * r);
}
