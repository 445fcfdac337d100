// libFuzzer target: the input bytes are the lines of one SD record, read by the graphic
// reader and by the base reader with its field and S-group readers. The fatal path throws
// here instead of ending the process; a failed read must leave the molecule empty.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Molecule/UnitMoleculeGraphic.h"
#include "Platform/FPGuard.h"
#include "Platform/FatalGuard.h"
#include "Platform/PlatformErrors.h"
#include "Platform/StringList.h"
#include "fuzz/FuzzUtil.h"

namespace {

void Require(bool Ok) {
  if (!Ok) std::abort();
}

// The forward-star invariants and the sharing of bond records.
void CheckGraph(const TMoleculeBase& Mol) {
  const int N = Mol.Lire_NX() + Mol.Lire_NY();
  const ARCNUM M = Mol.Lire_M();
  Require(N <= MaxNode && M <= 2u * 999u);
  if (N == 0) {
    Require(M == 0);
    return;
  }
  Require(Mol.Lire_Head(static_cast<NODE>(N + 1)) == M + 1);
  for (int X = 1; X <= N; ++X) {
    Require(Mol.GetAtom(static_cast<NODE>(X)) != nullptr);
    const ARCNUM From = Mol.Lire_Head(static_cast<NODE>(X)), To = Mol.Lire_Head(static_cast<NODE>(X + 1));
    Require(From >= 1 && From <= To);
    NODE Prev = 0;
    for (ARCNUM K = From; K < To; ++K) {
      const NODE T = Mol.Lire_Succ(K);
      Require(T > Prev && T >= 1 && static_cast<int>(T) <= N);
      Prev = T;
      const PRBond B = Mol.GetBond(K);
      Require(B != nullptr && Mol.FindBond(T, static_cast<NODE>(X)) == B);
    }
  }
  Require(Mol.GetAtom(static_cast<NODE>(N + 1)) == nullptr);
}

void CheckEmpty(const TMoleculeBase& Mol) {
  Require(Mol.Lire_NX() == 0 && Mol.Lire_M() == 0 && Mol.GetAtom(1) == nullptr && Mol.GetBond(1) == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Warnings about unknown atom symbols would flood the fuzzer's output.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  static auto Graphic = std::make_unique<TMoleculeGraphic>();
  static auto Base = std::make_unique<TMoleculeBase>();
  FPClear();

  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  TStringList Lines;
  for (std::size_t From = 0; From < Size;) {
    std::size_t To = From;
    while (To < Size && Text[To] != '\r' && Text[To] != '\n') ++To;
    Lines.Add(Text.substr(From, To - From));
    if (To + 1 < Size && Text[To] == '\r' && Text[To + 1] == '\n') ++To;
    From = To + 1;
  }

  if (Guarded([&] { Graphic->LoadSDF(Lines); })) {
    CheckGraph(*Graphic);
    Guarded([&] {
      for (NODE A = 1; A <= Graphic->Lire_NX(); ++A) {
        TMolColor Col;
        std::uint8_t Sz;
        Graphic->GetAtomFont(A, Col, Sz);
        SDFChargeToInt(Graphic->GetAtom(A)->I[0]);
      }
      const double DX = Graphic->DimX(), DY = Graphic->DimY();
      if (DX > 0 && DY > 0) Graphic->Scale(1 / DX, 1 / DY, 1);
      Graphic->Center(0, 0, 0);
      (void)Graphic->GraphLoops();
    });
  } else {
    CheckEmpty(*Graphic);
  }

  if (Guarded([&] { Base->LoadSDF(Lines); }))
    CheckGraph(*Base);
  else
    CheckEmpty(*Base);
  Guarded([&] { Base->LoadSDFString(Text); });
  Guarded([&] { (void)Base->LoadSDFField(Lines, std::string("MW;logP;ID;;x")); });
  Guarded([&] { (void)Base->LoadSDFSGroup(Lines); });
  return 0;
}
