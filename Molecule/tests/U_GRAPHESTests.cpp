/*
 * Checks the forward-star graph, in which Head(X) holds the first arc number of node X and Succ(K)
 * holds the target of arc K. A new graph reads zero everywhere, even at out-of-range Head and Succ
 * indexes. GraphLoops counts nodes that have at least one self-arc, over all NX + NY nodes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Molecule/U_GRAPHES.h"

namespace {

// Fills a graph from per-node target lists, in the given order.
std::unique_ptr<T_GRAPHE_LISTE> MakeGraph(const std::vector<std::vector<NODE>>& Targets) {
  // Head(N + 1) = M + 1 closes the last block, so the arcs of node X are Head(X) to Head(X + 1) -
  // 1. For example, {{2}, {1, 3}, {2}} gives heads 1, 2, 4, 5 and M = 4.
  auto G = std::make_unique<T_GRAPHE_LISTE>();
  G->Ecrire_NX(static_cast<NODE>(Targets.size()));
  ARCNUM M = 0;
  for (size_t X = 0; X < Targets.size(); ++X) {
    G->Ecrire_Head(static_cast<NODE>(X + 1), M + 1);
    for (NODE T : Targets[X]) G->Ecrire_Succ(++M, T);
  }
  G->Ecrire_Head(static_cast<NODE>(Targets.size() + 1), M + 1);
  G->Ecrire_M(M);
  return G;
}

TEST(GraphTest, NewGraphIsEmpty) {
  auto G = std::make_unique<T_GRAPHE_LISTE>();
  EXPECT_EQ(G->Lire_NX(), 0);
  EXPECT_EQ(G->Lire_NY(), 0);
  EXPECT_EQ(G->Lire_M(), 0u);
  EXPECT_EQ(G->Lire_Head(0), 0u);
  EXPECT_EQ(G->Lire_Head(MaxNode + 1), 0u);
  EXPECT_EQ(G->Lire_Succ(MaxArcNum + 1), 0);
  EXPECT_EQ(G->GraphLoops(), 0);
}

TEST(GraphTest, NodesWithoutArcs) {
  auto G = MakeGraph({{}, {}, {}, {}});
  // Four empty lists leave all five heads, including the closing one, at 1, so every block is
  // empty.
  for (NODE X = 1; X <= 5; ++X) EXPECT_EQ(G->Lire_Head(X), 1u) << X;
  EXPECT_EQ(G->Lire_M(), 0u);
  EXPECT_EQ(G->GraphLoops(), 0);
}

TEST(GraphTest, GraphLoopsCountsNodesNotArcs) {
  struct TCase {
    const char* What;
    std::vector<std::vector<NODE>> Targets;
    NODE Loops;
  };
  const TCase Cases[] = {
      {"path without loops", {{2}, {1, 3}, {2}}, 0},
      {"one self-arc", {{1, 2}, {1}}, 1},
      {"two self-arcs on one node count once", {{1, 1, 2}, {1}}, 1},
      {"self-arc last in the block", {{2, 3}, {1}, {1, 3}}, 1},
      {"every node", {{1}, {2}, {3}}, 3},
  };
  // Each case builds a fresh graph. A node with two self-arcs still adds one, and a self-arc is
  // found wherever it stands in its block.
  for (const auto& C : Cases) {
    auto G = MakeGraph(C.Targets);
    EXPECT_EQ(G->GraphLoops(), C.Loops) << C.What;
  }
}

TEST(GraphTest, SecondNodeSetTakesPartInLoops) {
  // Node 1 has an arc to 2 and node 2 has a self-arc. After the split, node 2 is the only NY node,
  // and its loop must still count.
  auto G = MakeGraph({{2}, {2}});
  // Moving one node into the second set keeps NX + NY nodes.
  G->Ecrire_NX(1);
  G->Ecrire_NY(1);
  EXPECT_EQ(G->Lire_NY(), 1);
  EXPECT_EQ(G->GraphLoops(), 1);
}

}  // namespace
