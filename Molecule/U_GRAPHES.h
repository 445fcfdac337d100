#pragma once
// The graph classes. A molecule is a T_GRAPHE_LISTE whose nodes are atoms and whose arcs
// are the two directions of each bond, held in forward-star form: the arcs leaving node x
// are Head[x] .. Head[x+1]-1 and Succ[k] is the node arc k arrives at.
#include <array>

#include "Molecule/U_TYPE_GRAPHES.h"

class T_GRAPHE {
public:
  T_GRAPHE() = default;
  virtual ~T_GRAPHE() = default;
  T_GRAPHE(const T_GRAPHE&) = delete;
  T_GRAPHE& operator=(const T_GRAPHE&) = delete;

  // Number of nodes that have an arc to themselves.
  virtual NODE GraphLoops() const = 0;

  NODE Lire_NX() const { return NX; }
  void Ecrire_NX(NODE X) { NX = X; }
  NODE Lire_NY() const { return NY; }
  void Ecrire_NY(NODE X) { NY = X; }

protected:
  NODE NX = 0;  // nodes of the first set: the atoms
  NODE NY = 0;  // nodes of a second set; always 0 for molecules
};

class T_GRAPHE_LISTE : public T_GRAPHE {
public:
  static constexpr int HeadSize = MaxNode + 2;    // nodes 0 .. MaxNode + 1 (sentinel)
  static constexpr int SuccSize = MaxArcNum + 2;  // arcs 0 .. MaxArcNum + 1

  T_GRAPHE_LISTE() = default;
  ~T_GRAPHE_LISTE() override = default;

  NODE GraphLoops() const override;

  // No range checks: indices must lie within HeadSize and SuccSize.
  ARCNUM Lire_Head(NODE I) const { return Head[I]; }
  void Ecrire_Head(NODE I, ARCNUM X) { Head[I] = X; }
  NODE Lire_Succ(ARCNUM I) const { return Succ[I]; }
  void Ecrire_Succ(ARCNUM I, NODE X) { Succ[I] = X; }
  ARCNUM Lire_M() const { return M; }
  void Ecrire_M(ARCNUM X) { M = X; }

protected:
  std::array<ARCNUM, HeadSize> Head{};  // first arc leaving each node
  std::array<NODE, SuccSize> Succ{};    // node each arc arrives at
  ARCNUM M = 0;                         // number of arcs
};
