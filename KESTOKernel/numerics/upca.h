#pragma once
// Column statistics, attribute scaling and principal components by NIPALS.
//
// Rows run Lb..Ub, variables 1..Nvar (element 0 carries nothing). Every column sum is
// taken over the rows in ascending order and every row product over the variables in
// ascending order, so results do not depend on the number of threads.
//
// Arithmetic faults end the request through the floating-point check points (0/0 for
// the mean of no rows or the deviation of one row, a NaN scale or a NaN in a scanned
// column, an all-zero block in NIPALS). An index range that reaches outside the arrays
// raises "List index (n) out of bounds" before anything is written.
#include <cstdint>

#include "KESTOKernel/numerics/utypes.h"

// M[k] = mean of X[Lb..Ub][k], k = 1..Nvar.
void VecMean(const TMatrix& X, std::int32_t Lb, std::int32_t Ub, std::int32_t Nvar, TVector& M);

// S[k] = sample standard deviation (divisor n - 1) of X[Lb..Ub][k] around M[k].
void VecSD(const TMatrix& X, std::int32_t Lb, std::int32_t Ub, std::int32_t Nvar, const TVector& M,
           TVector& S);

// Pre-processing of the training rows. IStd: 1 standardise with the given M and S,
// 2 centre on the given M, 3 map each column onto [-1, 1], 4 mode 3 then centre, any
// other value copies X. M and S are left as the centre and scale that reproduce Z
// through the seven-argument form; on a failure they keep the values passed in.
void ScaleVar(const TMatrix& X, std::int32_t Lb, std::int32_t Ub, std::int32_t Nvar, TVector& M,
              TVector& S, TMatrix& Z, std::int32_t IStd);

// Z[i][k] = (X[i][k] - M[k]) / S[k], 0 where S[k] is 0.
void ScaleVar(const TMatrix& X, std::int32_t Lb, std::int32_t Ub, std::int32_t Nvar, const TVector& M,
              const TVector& S, TMatrix& Z);

// One principal component of Z[Lb..Ub][1..Nvar] from random start scores: C gets the
// unit loading vector (sized 0..Nvar), L the eigenvalue, and the component is removed
// from Z. Sets MatNonConv when the IterMax + 1 passes were used up; never sets MatOk.
// A failure in the passes leaves Z, C and L as they were.
void NIPALS(TMatrix& Z, TVector& C, double& L, std::int32_t Lb, std::int32_t Ub, std::int32_t Nvar,
            double CEps, std::int32_t IterMax);

// NPC components of a copy of Z: T[k][p] is the loading of variable k in component p
// (T sized 0..Nvar x 0..NPC), L[p] its eigenvalue (L sized 0..NPC). Z is not changed;
// on a failure T and L are left as they were. When every column of the rows has at most
// 256 values, the copy is one byte a value (upcacoded.h), with the same results.
void NIPALS(const TMatrix& Z, TMatrix& T, TVector& L, std::int32_t NPC, std::int32_t Lb, std::int32_t Ub,
            std::int32_t Nvar, double CEps, std::int32_t IterMax);

// Tests and benchmarks: true makes the NIPALS of NPC components work on a copy of the rows
// even when its columns could be coded; false (the default) codes them when every column
// has at most 256 values.
void SetNipalsDense(bool Dense);
// True when the last NIPALS of NPC components worked on coded columns.
bool NipalsLastCoded();
