#pragma once
// Vectors, matrices and the process-wide numeric error code.
//
// Routines take inclusive index ranges; callers start them at 1, so element 0 is
// allocated and carries nothing.
#include <cstdint>
#include <vector>

using TVector = std::vector<double>;
using TMatrix = std::vector<TVector>;

constexpr std::int32_t MaxSize = 32767;

constexpr std::int32_t MatOk = 0;
constexpr std::int32_t MatNonConv = -1;  // an iteration limit was reached
constexpr std::int32_t MatSing = -2;     // reserved: nothing sets it
constexpr std::int32_t MatErrDim = -3;   // more columns than rows
constexpr std::int32_t MatNotPD = -4;    // not positive definite

extern std::int32_t gErrCode;
extern bool gAutoInit;

void SetErrCode(std::int32_t ErrCode);
std::int32_t MathErr();

// Sizes V to indices 0..Ub; a bound outside 0..MaxSize leaves V empty. Kept values stay,
// new elements are 0.
void DimVector(TVector& V, std::int32_t Ub);
// Sizes A to rows 0..Ub1 of elements 0..Ub2, with the same rules.
void DimMatrix(TMatrix& A, std::int32_t Ub1, std::int32_t Ub2);

// Upper bound of a sized array (-1 when empty).
inline std::int32_t Ub(const TVector& V) { return static_cast<std::int32_t>(V.size()) - 1; }
inline std::int32_t Ub1(const TMatrix& A) { return static_cast<std::int32_t>(A.size()) - 1; }
inline std::int32_t Ub2(const TMatrix& A) {
  return A.empty() ? -1 : static_cast<std::int32_t>(A[0].size()) - 1;
}
