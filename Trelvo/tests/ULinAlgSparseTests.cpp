/*
 * Tests TSMatrix as an append-only list of (row, column, value) cells. AddElement appends without
 * merging and raises the IRMax/ICMax maxima, which start at zero. Items checks bounds and returns
 * a writable cell, and Clear empties the list and resets the maxima. CellsOf copies the cells into
 * plain TCell values, so one EXPECT_EQ can compare a whole matrix with an expected vector.
 */
#include <gtest/gtest.h>

#include <vector>

#include "KESTOKernel/tests/TestUtil.h"
#include "Trelvo/ULinAlgSparse.h"

namespace {

// A cell's row, column and value detached from the matrix, so expected contents can be written as
// literals.
struct TCell {
  int R, C;
  double V;
};

// Reads the cells through Items in list order, positions 0 to Count()-1, so the copy shows
// insertion order and keeps duplicates.
std::vector<TCell> CellsOf(const TSMatrix& M) {
  std::vector<TCell> Out;
  for (int p = 0; p < M.Count(); ++p) {
    const TRecMatrix* Cell = M.Items(p);
    Out.push_back({Cell->IR, Cell->IC, Cell->DVal});
  }
  return Out;
}

// Needed for EXPECT_EQ on vectors of TCell; the value is compared exactly because each one is
// stored and read back unchanged.
bool operator==(const TCell& A, const TCell& B) { return A.R == B.R && A.C == B.C && A.V == B.V; }

// Each step adds one cell; afterwards all cells so far, in order, and the two maxima.
TEST(TSMatrix, AddKeepsOrderDuplicatesAndMaxima) {
  struct Step {
    TCell Add;
    int IRMax, ICMax;
  };
  // Worked trace: after (3,7) the maxima are 3 and 7; (2,9) raises only the column maximum to 9;
  // the repeated (3,7) and the negative cell change neither.
  const Step Steps[] = {
      {{3, 7, 0.0}, 3, 7},
      {{2, 9, 1.5}, 3, 9},
      {{3, 7, 2.0}, 3, 9},    // same row and column: a second cell, nothing merged
      {{-4, -1, 5.0}, 3, 9},  // negative indices stored, maxima unchanged
  };
  TSMatrix M;
  EXPECT_EQ(M.Count(), 0);
  EXPECT_EQ(M.IRMax(), 0);
  EXPECT_EQ(M.ICMax(), 0);
  std::vector<TCell> Expected;
  for (const Step& S : Steps) {
    M.AddElement(S.Add.R, S.Add.C, S.Add.V);
    Expected.push_back(S.Add);
    // The streamed size is the number of the step that failed.
    EXPECT_EQ(CellsOf(M), Expected) << Expected.size();
    EXPECT_EQ(M.IRMax(), S.IRMax) << Expected.size();
    EXPECT_EQ(M.ICMax(), S.ICMax) << Expected.size();
  }
  // Cells() gives the same cells as Items, so the third one holds the duplicate's value 2.0.
  ASSERT_EQ(M.Cells().size(), Expected.size());
  EXPECT_EQ(M.Cells()[2].DVal, 2.0);

  // Cells are written through their pointers.
  M.Items(1)->DVal = -1.0;
  EXPECT_EQ(M.Items(1)->DVal, -1.0);
}

// The maxima start at 0 and only ever rise, so a matrix of negative indices alone reports 0 for
// both.
TEST(TSMatrix, NegativeOnlyKeepsMaximaAtZero) {
  TSMatrix M;
  M.AddElement(-2, -3, 1.0);
  EXPECT_EQ(M.Count(), 1);
  EXPECT_EQ(M.IRMax(), 0);
  EXPECT_EQ(M.ICMax(), 0);
}

TEST(TSMatrix, ItemsOutsideTheListFail) {
  TSMatrix M;
  // An empty matrix refuses position 0 with the same bounds message.
  EXPECT_EQ(ErrorText([&] { M.Items(0); }), "List index (0) out of bounds");
  M.AddElement(1, 1, 1.0);
  M.AddElement(2, 2, 2.0);
  const TSMatrix& CM = M;
  // Both the mutable and the const Items reject a position below 0 or at or past Count(), and the
  // message shows the position asked for.
  for (int P : {-1, 2, 100}) {
    EXPECT_EQ(ErrorText([&] { M.Items(P); }), "List index (" + std::to_string(P) + ") out of bounds");
    EXPECT_EQ(ErrorText([&] { CM.Items(P); }), "List index (" + std::to_string(P) + ") out of bounds");
  }
  EXPECT_EQ(CM.Items(1)->IR, 2);
}

TEST(TSMatrix, ClearEmptiesAndAllowsRefill) {
  TSMatrix M;
  M.AddElement(5, 6, 1.0);
  M.AddElement(8, 2, 2.0);
  // Clear also resets the maxima, so after a refill they come only from the new cells.
  M.Clear();
  EXPECT_EQ(M.Count(), 0);
  EXPECT_EQ(M.IRMax(), 0);
  EXPECT_EQ(M.ICMax(), 0);
  M.AddElement(1, 2, 3.0);
  EXPECT_EQ(CellsOf(M), (std::vector<TCell>{{1, 2, 3.0}}));
  EXPECT_EQ(M.IRMax(), 1);
  EXPECT_EQ(M.ICMax(), 2);
}

}  // namespace
