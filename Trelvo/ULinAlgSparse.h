#pragma once
// A sparse matrix held as a plain list of (row, column, value) cells in the order they were
// added, with the largest row and column seen. Consumers walk all cells; there is no lookup.
#include <cstdint>
#include <vector>

struct TRecMatrix {
  std::int32_t IR;  // row index
  std::int32_t IC;  // column index
  double DVal;      // value
};

// A cell held by a matrix. It stays valid until the next AddElement or Clear.
using PTRecMatrix = TRecMatrix*;

class TSMatrix {
public:
  TSMatrix() = default;
  TSMatrix(const TSMatrix&) = default;
  TSMatrix& operator=(const TSMatrix&) = default;
  TSMatrix(TSMatrix&&) = default;
  TSMatrix& operator=(TSMatrix&&) = default;
  virtual ~TSMatrix() = default;

  // Appends the cell (R, C, V) and raises IRMax / ICMax to R / C when larger. Nothing is
  // checked: duplicates, negative indices and zero values are stored as given.
  void AddElement(std::int32_t R, std::int32_t C, double V);
  // Frees every cell; IRMax and ICMax become 0.
  virtual void Clear();

  std::int32_t Count() const { return static_cast<std::int32_t>(FItems.size()); }
  // The cell at position P (0..Count-1); outside raises "List index (P) out of bounds".
  PTRecMatrix Items(std::int32_t P);
  const TRecMatrix* Items(std::int32_t P) const;
  // All cells in insertion order, for walks over the whole matrix.
  const std::vector<TRecMatrix>& Cells() const { return FItems; }

  std::int32_t IRMax() const { return FIRMax; }
  std::int32_t ICMax() const { return FICMax; }

private:
  std::int32_t FIRMax = 0;
  std::int32_t FICMax = 0;
  std::vector<TRecMatrix> FItems;
};
