#pragma once
// Vectors, matrices and the process-wide numeric error code.
//
// Routines take inclusive index ranges; callers start them at 1, so element 0 is
// allocated and carries nothing.
#include <cstdint>
#include <vector>

#include "Platform/ArrayMemory.h"

using TVector = std::vector<double, ArrayMemory::TArrayAllocator<double>>;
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

// Whether rows 1..Rows of A exist with elements up to Cols (always, when Rows < 1).
bool CoversRows(const TMatrix& A, std::int32_t Rows, std::int32_t Cols);
// Whether elements 1..Count of V exist (always, when Count < 1).
bool CoversLength(const TVector& V, std::int32_t Count);

// The guards of loops that index without checks: an array that is missing a row or an
// element raises "List index (n) out of bounds" with the first index that is missing.
// Rows < 1 (Count < 1) checks nothing; Cols < 0 checks the rows only.
void RequireRows(const TMatrix& A, std::int32_t Rows, std::int32_t Cols);
void RequireLength(const TVector& V, std::int32_t Count);

// Whether elements 1..Cols of rows Lo..Hi of A are all finite.
bool RowsFinite(const TMatrix& A, std::int32_t Lo, std::int32_t Hi, std::int32_t Cols);
