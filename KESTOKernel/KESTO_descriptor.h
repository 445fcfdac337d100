#pragma once
// Descriptor records: one descriptor (RDsc), the descriptors of one data row with its
// label (LRDsc) and an owning list of rows (LRSMFv2).
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

// The label of a row that has none yet: -1e9 as a single-precision value.
inline constexpr double DDefault = static_cast<double>(-1e9f);
// The label of a line whose label does not convert.
inline constexpr double DfltPrpVal = -std::numeric_limits<float>::infinity();

// One descriptor: index, value and name ("Dsc" followed by the index as written).
struct RDsc {
  std::int32_t Idx = 0;
  double Cnt = 0.0;
  std::string Nme;
};

// A descriptor held by a list. Valid until the next Add, Clear or destruction of the list.
using PRDsc = RDsc*;

// The descriptors of one line, in the order they were added (no sorting, no duplicate
// check), with the line's label.
class LRDsc {
public:
  LRDsc() = default;
  ~LRDsc() { Clear(); }
  LRDsc(const LRDsc&) = default;
  LRDsc& operator=(const LRDsc&) = default;
  LRDsc(LRDsc&&) noexcept = default;
  LRDsc& operator=(LRDsc&&) noexcept = default;

  // Appends a copy of Item and returns its position (from 0).
  std::int32_t Add(const RDsc& Item);
  std::int32_t Add(RDsc&& Item);
  // Empties the list; Sorted := false, Prp := DDefault; IPrp stays.
  void Clear();

  std::int32_t Count() const { return static_cast<std::int32_t>(FItems.size()); }
  // Positions from 0; outside 0..Count-1 raises "List index (N) out of bounds".
  PRDsc Items(std::int32_t Index);
  const RDsc* Items(std::int32_t Index) const;
  // The last item, or nullptr when the list is empty.
  PRDsc Last() { return FItems.empty() ? nullptr : &FItems.back(); }
  const RDsc* Last() const { return FItems.empty() ? nullptr : &FItems.back(); }

  // Read-only walk over the items in order.
  std::vector<RDsc>::const_iterator begin() const { return FItems.begin(); }
  std::vector<RDsc>::const_iterator end() const { return FItems.end(); }

  bool Sorted() const { return FSorted; }
  void SetSorted(bool Value) { FSorted = Value; }
  double Prp() const { return FPrp; }
  void SetPrp(double Value) { FPrp = Value; }
  std::int32_t IPrp() const { return FIPrp; }
  void SetIPrp(std::int32_t Value) { FIPrp = Value; }

private:
  std::vector<RDsc> FItems;
  bool FSorted = false;
  double FPrp = DDefault;
  std::int32_t FIPrp = 0;
};

// An owning list of rows: removing or clearing a row frees it.
class LRSMFv2 {
public:
  LRSMFv2() = default;
  ~LRSMFv2() { Clear(); }
  LRSMFv2(const LRSMFv2&) = delete;
  LRSMFv2& operator=(const LRSMFv2&) = delete;
  LRSMFv2(LRSMFv2&&) noexcept = default;
  LRSMFv2& operator=(LRSMFv2&&) noexcept = default;

  // Takes ownership of Row, appends it and returns its position (from 0).
  std::int32_t Add(std::unique_ptr<LRDsc> Row);
  // Frees the row at Index and closes the gap; outside 0..Count-1 raises the list-index
  // failure.
  void Delete(std::int32_t Index);
  // Frees the rows from the last to the first; the size maximum goes back to 0.
  void Clear();

  std::int32_t Count() const { return static_cast<std::int32_t>(FRows.size()); }
  // Positions from 0; outside 0..Count-1 raises "List index (N) out of bounds".
  LRDsc* Items(std::int32_t Index);
  const LRDsc* Items(std::int32_t Index) const;

  std::int32_t Metric() const { return FMetric; }
  void SetMetric(std::int32_t Value) { FMetric = Value; }
  std::int32_t Norm() const { return FNorm; }
  void SetNorm(std::int32_t Value) { FNorm = Value; }
  double Sigma() const { return FSigma; }
  void SetSigma(double Value) { FSigma = Value; }

private:
  std::vector<std::unique_ptr<LRDsc>> FRows;
  std::int32_t FMetric = 1;
  std::int32_t FNorm = 1;
  double FSigma = 1.0;
  std::int32_t FSizeMax = 0;  // a size maximum; nothing reads it
};
