/*
 * Appends to and checks access into a row's descriptors (LRDsc) and an owning list of rows
 * (LRSMFv2), with positions counted from 0.
 */
#include "KESTOKernel/KESTO_descriptor.h"

#include <utility>

#include "Platform/PlatformErrors.h"

std::int32_t LRDsc::Add(const RDsc& Item) {
  FItems.push_back(Item);
  // Count() already includes the new item, so the first Add returns 0.
  return Count() - 1;
}

std::int32_t LRDsc::Add(RDsc&& Item) {
  FItems.push_back(std::move(Item));
  return Count() - 1;
}

void LRDsc::Clear() {
  FSorted = false;
  FPrp = DDefault;
  FItems.clear();
}

PRDsc LRDsc::Items(std::int32_t Index) {
  if (Index < 0 || Index >= Count()) RaiseListIndex(Index);
  return &FItems[static_cast<size_t>(Index)];
}

const RDsc* LRDsc::Items(std::int32_t Index) const {
  if (Index < 0 || Index >= Count()) RaiseListIndex(Index);
  return &FItems[static_cast<size_t>(Index)];
}

std::int32_t LRSMFv2::Add(std::unique_ptr<LRDsc> Row) {
  FRows.push_back(std::move(Row));
  return Count() - 1;
}

void LRSMFv2::Delete(std::int32_t Index) {
  if (Index < 0 || Index >= Count()) RaiseListIndex(Index);
  // Erasing shifts every later row down one position; the unique_ptr frees the removed row.
  FRows.erase(FRows.begin() + Index);
}

void LRSMFv2::Clear() {
  while (!FRows.empty()) FRows.pop_back();
  FSizeMax = 0;
}

LRDsc* LRSMFv2::Items(std::int32_t Index) {
  if (Index < 0 || Index >= Count()) RaiseListIndex(Index);
  // The list keeps ownership; the pointer is good until that row is deleted or cleared.
  return FRows[static_cast<size_t>(Index)].get();
}

const LRDsc* LRSMFv2::Items(std::int32_t Index) const {
  if (Index < 0 || Index >= Count()) RaiseListIndex(Index);
  return FRows[static_cast<size_t>(Index)].get();
}
