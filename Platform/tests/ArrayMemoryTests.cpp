#include "Platform/ArrayMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using TRow = std::vector<double, ArrayMemory::TArrayAllocator<double>>;

bool Aligned(const void* P) { return reinterpret_cast<std::uintptr_t>(P) % 64 == 0; }

// Rows of several sizes (below and above the threshold, and one larger than a quarter of
// a region) keep their values while others come and go, sit 64-byte aligned and never
// overlap; once all are freed the regions hold no more than the one rows are carved from.
TEST(ArrayMemory, RowsKeepTheirValuesAndTheRegionsGoBack) {
  if (!ArrayMemory::kUseRegions) GTEST_SKIP() << "sanitizer build: every array comes from std::allocator";
  const std::size_t Before = ArrayMemory::MappedBytes();
  const std::vector<std::size_t> Sizes = {10, 255, 256, 513, 1601, 20001, 3 << 20};
  std::vector<TRow> Rows;
  for (int Round = 0; Round < 3; ++Round)
    for (std::size_t S : Sizes) {
      Rows.emplace_back(S, 0.0);
      TRow& R = Rows.back();
      for (std::size_t i = 0; i < S; ++i) R[i] = static_cast<double>(Rows.size() * 1000003 + i);
      if (S * sizeof(double) >= ArrayMemory::kLargeBytes) {
        EXPECT_TRUE(Aligned(R.data())) << S;
      }
    }
  // Every second row freed and sized again: freed blocks of a size are reused.
  for (std::size_t r = 0; r < Rows.size(); r += 2) {
    const std::size_t S = Rows[r].size();
    TRow().swap(Rows[r]);
    Rows[r].assign(S, 0.0);
    for (std::size_t i = 0; i < S; ++i) Rows[r][i] = static_cast<double>((r + 1) * 1000003 + i);
  }
  for (std::size_t r = 0; r < Rows.size(); ++r)
    for (std::size_t i = 0; i < Rows[r].size(); ++i)
      ASSERT_EQ(Rows[r][i], static_cast<double>((r + 1) * 1000003 + i)) << r << " " << i;
  // No two rows share memory.
  std::vector<std::pair<const char*, const char*>> Spans;
  for (const TRow& R : Rows)
    Spans.push_back({reinterpret_cast<const char*>(R.data()), reinterpret_cast<const char*>(R.data() + R.size())});
  std::sort(Spans.begin(), Spans.end());
  for (std::size_t i = 1; i < Spans.size(); ++i) EXPECT_LE(Spans[i - 1].second, Spans[i].first);
  EXPECT_GT(ArrayMemory::MappedBytes(), Before);
  Rows.clear();
  EXPECT_LE(ArrayMemory::MappedBytes(), std::max<std::size_t>(Before, std::size_t(64) << 20));
}

// A matrix's worth of rows sized by several threads at once, then freed: the memory goes
// back, and the next matrix of the same shape takes it again.
TEST(ArrayMemory, RowsSizedByManyThreads) {
  if (!ArrayMemory::kUseRegions) GTEST_SKIP() << "sanitizer build: every array comes from std::allocator";
  const std::size_t Before = ArrayMemory::MappedBytes();
  for (int Round = 0; Round < 2; ++Round) {
    std::vector<TRow> Rows(4000);
    std::vector<std::thread> Team;
    for (int t = 0; t < 8; ++t)
      Team.emplace_back([&, t] {
        for (std::size_t r = static_cast<std::size_t>(t); r < Rows.size(); r += 8) Rows[r].assign(1601, double(r));
      });
    for (auto& T : Team) T.join();
    for (std::size_t r = 0; r < Rows.size(); ++r) {
      ASSERT_EQ(Rows[r].front(), double(r));
      ASSERT_EQ(Rows[r].back(), double(r));
    }
    EXPECT_GE(ArrayMemory::MappedBytes(), 4000 * 1601 * sizeof(double));
  }
  EXPECT_LE(ArrayMemory::MappedBytes(), std::max<std::size_t>(Before, std::size_t(64) << 20));
}

}  // namespace
