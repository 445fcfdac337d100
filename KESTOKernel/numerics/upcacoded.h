#pragma once
// The block of NIPALS as coded columns: when every column of Z[Lb..Ub][1..Nvar] takes at
// most 256 values (told apart by their bits, so +0 and -0 are two), each element is held
// as a one-byte code into its column's table of exact doubles. The passes decode the same
// doubles, and the components already found are removed on the fly, element by element,
// with the deflation's own two operations in its order (z - t[r] * C[c], one component
// after the other), so every product and sum is that of the rows themselves.
//
// Layout: the codes of eight rows of one column make one 64-bit word (byte j: row 8g + j),
// the words of a group of eight rows lie column after column. Decoded (one register
// shuffle of a 16-value table page in the widest build), a word is a vector whose lanes
// are rows, which is what a row's score wants. The column sums transpose small tiles of
// products; in the widest build most columns go in pairs whose tables fit together in one
// page, with words of their own that hold four rows of each, so that a tile starts as the
// transpose's last stage would leave it.
//
// A pass runs in two parallel steps: the scores of row groups (each a sum over the columns
// in order), then the column sums, slices of columns each over all rows in order, and the
// sums of the squared scores and changes as one more task. No thread waits for another's
// block, so the pass scales with the team; the results do not depend on it.
#include <cstdint>
#include <vector>

#include "KESTOKernel/numerics/utypes.h"
#include "Platform/Dispatch.h"

class TCodedColumns {
public:
  TCodedColumns();
  ~TCodedColumns();
  TCodedColumns(const TCodedColumns&) = delete;
  TCodedColumns& operator=(const TCodedColumns&) = delete;

  // Codes rows Lb..Ub (Lb <= Ub), columns 1..Nvar (Nvar >= 1) of Z. False, with nothing
  // kept, when a column has more than 256 values.
  bool Build(const TMatrix& Z, int Lb, int Ub, int Nvar);

  // One pass on rows counted from 0, as the dense runner: unless ScoresGiven, Tn := the
  // scores with loadings C and S, D := the sums of Tn^2 and (To - Tn)^2 over the rows in
  // order; then Q[c] := the sum over the rows in order of z[r][c] * Tn[r], c = 1..Nvar.
  // Failures: the flags of the scores (and those pending) are raised before those of the
  // sums.
  void Run(int Team, Dispatch::EIsa Isa, const double* C, const double* To, double* Tn, double* Q, bool ScoresGiven,
           double& S, double& D);

  // Removes the component with final scores T and loading C (1..Nvar) from the values, as
  // the deflation of the rows does; its flags are left pending for the caller's check.
  void Deflate(const double* T, const double* C);

  // Where the kernels find a column's table: its start, its pages of 16 values.
  struct TColInfo {
    int Off, Pages;
  };

private:
  int FRows = 0, FNvar = 0, FGroups = 0, FPairTiles = 0;
  std::vector<std::uint64_t> FCodes;      // [g * Nvar + c - 1]
  std::vector<TColInfo> FInfo;            // by column
  std::vector<int> FMulti;                // the columns of more than one page, then Nvar + 1
  std::vector<double> FTab;               // the values in whole pages; unused entries repeat the first value
  std::vector<double> FScaled;            // FTab times the loadings, for the first component's scores
  std::vector<std::uint64_t> FPairCodes;  // [(tile / 4 * groups + g) * 32 + 8 * (tile % 4) + vector]
  std::vector<int> FPairCols;             // [8 * tile + slot]
  std::vector<double> FPairTab;           // [64 * tile + 16 * pair + value]
  std::vector<int> FPlainPairs, FPlainAll;  // the other columns with pairs, all without
  std::vector<int> FSlotPairs, FSlotAll;    // where a column's sum lands
  std::vector<std::vector<double>> FDefT, FDefC, FDefPairC;  // removed components: scores (whole groups), loadings by column and by pair
  std::vector<const double*> FDefTp, FDefCp, FDefPairCp;
  std::vector<double> FT;  // the scores of a pass, in whole groups
  std::vector<double> FQ;  // the column sums by slot
};
