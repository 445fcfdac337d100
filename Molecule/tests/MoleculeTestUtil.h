#pragma once
// Builders of SD record lines with the exact V2000 columns, and small checks shared by the
// molecule tests.
#include <gtest/gtest.h>

#include <charconv>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Molecule/UnitMoleculeBase.h"
#include "Platform/FatalGuard.h"
#include "Platform/PlatformErrors.h"
#include "Platform/StringList.h"

namespace moltest {

inline std::string PadLeft(const std::string& S, size_t Width) {
  return S.size() >= Width ? S : std::string(Width - S.size(), ' ') + S;
}

inline std::string Int3(int V) { return PadLeft(std::to_string(V), 3); }

inline std::string Fixed4(double V) {
  char Buf[64];
  auto R = std::to_chars(Buf, Buf + sizeof Buf, V, std::chars_format::fixed, 4);
  return std::string(Buf, R.ptr);
}

struct TAtomSpec {
  double X, Y, Z;
  std::string Symbol;
  int ChargeCode = 0;
};

struct TBondSpec {
  int A, B, Type;
  int Stereo = 0;
  int Centre = 0;
};

// x, y, z in columns 1-30, symbol from column 32, charge code in columns 37-39.
inline std::string AtomLine(const TAtomSpec& A) {
  std::string Sym = A.Symbol;
  Sym.resize(3, ' ');
  return PadLeft(Fixed4(A.X), 10) + PadLeft(Fixed4(A.Y), 10) + PadLeft(Fixed4(A.Z), 10) + " " + Sym + " 0" +
         Int3(A.ChargeCode) + "  0  0  0  0  0  0  0  0  0  0";
}

// Atoms in 1-3 and 4-6, type 7-9, stereo 10-12, reacting centre 19-21.
inline std::string BondLine(const TBondSpec& B) {
  return Int3(B.A) + Int3(B.B) + Int3(B.Type) + Int3(B.Stereo) + "  0  0" + Int3(B.Centre);
}

inline std::string CountsLine(int NA, int NB) {
  return Int3(NA) + Int3(NB) + "  0  0  0  0  0  0  0  0999 V2000";
}

// A whole record: name, program and comment lines, counts, atoms, bonds, then Tail
// (property lines, "M  END", fields, separator).
inline TStringList Record(const std::string& Name, const std::vector<TAtomSpec>& Atoms,
                          const std::vector<TBondSpec>& Bonds, const std::vector<std::string>& Tail = {"M  END"}) {
  TStringList L;
  L.Add(Name);
  L.Add("  test      2D");
  L.Add("");
  L.Add(CountsLine(static_cast<int>(Atoms.size()), static_cast<int>(Bonds.size())));
  for (const auto& A : Atoms) L.Add(AtomLine(A));
  for (const auto& B : Bonds) L.Add(BondLine(B));
  for (const auto& T : Tail) L.Add(T);
  return L;
}

inline TStringList Lines(const std::vector<std::string>& V) {
  TStringList L;
  for (const auto& S : V) L.Add(S);
  return L;
}

// Splits a file's lines into records at the "$$$$" lines.
inline std::vector<TStringList> ReadRecords(const std::string& FileName) {
  TStringList All;
  All.LoadFromFile(FileName);
  std::vector<TStringList> Records(1);
  for (const auto& L : All.Lines()) {
    if (L.starts_with("$$$$")) {
      Records.emplace_back();
      continue;
    }
    Records.back().Add(L);
  }
  if (Records.back().Count() == 0) Records.pop_back();
  return Records;
}

// The text of the fatal path taken by F ("exit N: message"), or "<no exit>". The whole
// test program runs with the throwing fatal hook (TestEnvironment.cpp).
inline std::string FatalText(const std::function<void()>& F) {
  try {
    F();
  } catch (const EFatalExit& E) {
    return "exit " + std::to_string(E.ExitCode) + ": " + E.what();
  }
  return "<no exit>";
}

// Standard output written while F runs.
inline std::string StdOutOf(const std::function<void()>& F) {
  testing::internal::CaptureStdout();
  F();
  return testing::internal::GetCapturedStdout();
}

// The forward-star invariants every reader keeps, and the records of every arc.
inline void ExpectWellFormed(const TMoleculeBase& Mol) {
  const int N = Mol.Lire_NX() + Mol.Lire_NY();
  const ARCNUM M = Mol.Lire_M();
  if (N == 0 && M == 0) return;
  EXPECT_EQ(Mol.Lire_Head(static_cast<NODE>(N + 1)), M + 1);
  for (int X = 1; X <= N; ++X) {
    ASSERT_LE(Mol.Lire_Head(static_cast<NODE>(X)), Mol.Lire_Head(static_cast<NODE>(X + 1))) << "node " << X;
    ASSERT_NE(Mol.GetAtom(static_cast<NODE>(X)), nullptr) << "atom " << X;
    NODE Prev = 0;
    for (ARCNUM K = Mol.Lire_Head(static_cast<NODE>(X)); K < Mol.Lire_Head(static_cast<NODE>(X + 1)); ++K) {
      const NODE T = Mol.Lire_Succ(K);
      EXPECT_GT(T, Prev) << "arcs of " << X << " ascending";
      EXPECT_GE(T, 1);
      EXPECT_LE(T, N);
      Prev = T;
      const PRBond B = Mol.GetBond(K);
      ASSERT_NE(B, nullptr) << "arc " << K;
      // The reverse arc holds the same record.
      EXPECT_EQ(Mol.FindBond(T, static_cast<NODE>(X)), B);
    }
  }
}

}  // namespace moltest
