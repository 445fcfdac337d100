/*
 * Checks the dimensioning helpers and the error code. DimVector and DimMatrix size a container for
 * indices 0 to N, keep existing entries and zero the new ones. They empty the container for a
 * bound out of range (-1 and 32768 for a vector) without setting an error. A stored code reads
 * back unchanged until it is set again.
 */
#include <gtest/gtest.h>

#include "KESTOKernel/numerics/utypes.h"

namespace {

TEST(DimVector, BoundsAndKeptValues) {
  SetErrCode(MatOk);
  TVector V;
  DimVector(V, 0);
  ASSERT_EQ(V.size(), 1u);
  EXPECT_EQ(V[0], 0.0);
  DimVector(V, 32767);
  EXPECT_EQ(V.size(), 32768u);
  for (int Bad : {-1, 32768}) {
    DimVector(V, 5);
    DimVector(V, Bad);
    EXPECT_TRUE(V.empty()) << Bad;
  }
  EXPECT_EQ(MathErr(), MatOk);

  V = {1, 2, 3};
  DimVector(V, 5);
  EXPECT_EQ(V, (TVector{1, 2, 3, 0, 0, 0}));
  DimVector(V, 1);
  EXPECT_EQ(V, (TVector{1, 2}));
}

TEST(DimMatrix, BoundsAndKeptValues) {
  TMatrix A;
  DimMatrix(A, 3, 40000);
  EXPECT_TRUE(A.empty());
  DimMatrix(A, 1, 1);
  A[0] = {1, 2};
  A[1] = {3, 4};
  DimMatrix(A, 2, 3);
  ASSERT_EQ(A.size(), 3u);
  EXPECT_EQ(A[0], (TVector{1, 2, 0, 0}));
  EXPECT_EQ(A[1], (TVector{3, 4, 0, 0}));
  EXPECT_EQ(A[2], (TVector{0, 0, 0, 0}));
  DimMatrix(A, 0, 0);
  ASSERT_EQ(A.size(), 1u);
  // Shrinking keeps only the leading values: row 0 is cut to its first column.
  EXPECT_EQ(A[0], (TVector{1}));
  DimMatrix(A, -1, 2);
  EXPECT_TRUE(A.empty());
}

TEST(ErrCode, StoredAndReadWithoutReset) {
  SetErrCode(MatNotPD);
  EXPECT_EQ(MathErr(), -4);
  EXPECT_EQ(MathErr(), -4);
  SetErrCode(MatOk);
  EXPECT_EQ(MathErr(), 0);
}

}  // namespace
