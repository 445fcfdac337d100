/*
 * Reads one SD record, given as a list of lines, into the molecule. The counts line, the atom
 * block and the bond block become atom records, bond records and a forward-star arc table, and
 * data fields and S-group lines are read from the same lines on request. LoadSDF clears the
 * molecule, reads the connection table and clears again on failure; BuildArcs turns the collected
 * bond records into arcs and takes ownership of those it stores. Number fields go through FieldAt
 * and TrimField, and one that does not parse ends in FatalError with the record's name and source.
 */
#include "Molecule/UnitMoleculeBase.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "Platform/FPGuard.h"
#include "Platform/FatalGuard.h"
#include "Platform/PlatformErrors.h"

namespace {

// Characters Bgn .. Bgn + Lng - 1 (from 1) of Str, as many as exist.
std::string_view FieldAt(std::string_view Str, int Bgn, int Lng) {
  // 64-bit arithmetic keeps Bgn + Lng - 1 from overflowing. Example: "abc" with Bgn 2 and Lng 5
  // clips Last from 6 to 3 and gives "bc"; a start past the end gives an empty view.
  long long First = Bgn;
  long long Last = static_cast<long long>(Bgn) + Lng - 1;
  if (First < 1) First = 1;
  if (Last > static_cast<long long>(Str.size())) Last = static_cast<long long>(Str.size());
  if (Last < First) return {};
  return Str.substr(static_cast<size_t>(First - 1), static_cast<size_t>(Last - First + 1));
}

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// A decimal integer with an optional sign, the whole field.
bool ParseInt(std::string_view F, std::int32_t& Value) {
  // std::from_chars takes a leading minus but not a plus, so the plus is removed here and must be
  // followed by a digit; "+-5" fails. Out-of-range values and trailing characters fail too.
  if (!F.empty() && F.front() == '+') {
    F.remove_prefix(1);
    if (F.empty() || !IsDigit(F.front())) return false;
  }
  const char* End = F.data() + F.size();
  auto [Ptr, Ec] = std::from_chars(F.data(), End, Value);
  return Ec == std::errc() && Ptr == End;
}

// A decimal number with an optional sign and exponent, "." as separator, the whole field.
bool ParseDouble(std::string_view F, double& Value) {
  // As in ParseInt, a plus is stripped and must be followed by a digit or a point.
  if (!F.empty() && F.front() == '+') {
    F.remove_prefix(1);
    if (F.empty() || !(IsDigit(F.front()) || F.front() == '.')) return false;
  }
  // Only the characters of a decimal number: no "inf", "nan" or hexadecimal.
  for (char C : F)
    if (!(IsDigit(C) || C == '.' || C == 'e' || C == 'E' || C == '+' || C == '-')) return false;
  const char* End = F.data() + F.size();
  // Text conversion is not an arithmetic failure of the request: keep its flags apart.
  const int Saved = FPTakeFlags();
  // The general format accepts both fixed and scientific forms such as "1.5e3".
  auto [Ptr, Ec] = std::from_chars(F.data(), End, Value, std::chars_format::general);
  FPTakeFlags();
  FPRestoreFlags(Saved);
  return Ec == std::errc() && Ptr == End;
}

char LowerAscii(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C; }

// Only A to Z are folded; all other bytes, UTF-8 ones included, must match exactly.
bool SameTextAscii(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (LowerAscii(A[i]) != LowerAscii(B[i])) return false;
  return true;
}

}  // namespace

// The name is everything between the first '<' and the next '>' after it, so "> <MW> (3)" gives
// "MW" and "> <>" an empty name; a line not starting with '>' or lacking either bracket gives
// none.
std::optional<std::string_view> HeaderName(std::string_view Line) {
  // "> <NAME>", ">  <NAME>  (12)", "> DT12 <NAME>": whatever stands around the brackets.
  if (Line.empty() || Line.front() != '>') return std::nullopt;
  const size_t Open = Line.find('<');
  if (Open == std::string_view::npos) return std::nullopt;
  const size_t Close = Line.find('>', Open + 1);
  if (Close == std::string_view::npos) return std::nullopt;
  return Line.substr(Open + 1, Close - Open - 1);
}

namespace {

bool Contains(const std::string& Line, std::string_view What) { return Line.find(What) != std::string::npos; }

}  // namespace

// Every byte up to the space, control characters included, counts as blank; bytes of 0x80 and
// above do not, because the comparison is unsigned.
std::string_view TrimField(std::string_view S) {
  auto Blank = [](char C) { return static_cast<unsigned char>(C) <= ' '; };
  while (!S.empty() && Blank(S.front())) S.remove_prefix(1);
  while (!S.empty() && Blank(S.back())) S.remove_suffix(1);
  return S;
}

// A record number of 0 or below is stored as 0, which SourceText leaves out.
void TMoleculeBase::SetSource(const std::string& FileName, int RecordNo) {
  FSourceFile = FileName;
  FSourceRecord = RecordNo > 0 ? RecordNo : 0;
}

std::string TMoleculeBase::ShownName() const {
  // The name of a record of a binary file would put control bytes into a message box: only
  // printable characters are shown (whole UTF-8 sequences), and at most 80 of them.
  constexpr int MaxShown = 80;
  std::string Name;
  int Shown = 0;
  const std::string& S = FMolName;
  size_t i = 0;
  while (i < S.size() && Shown < MaxShown) {
    const auto U = static_cast<unsigned char>(S[i]);
    // The lead byte gives the sequence length. 0xC0, 0xC1, 0xF5 and above and stray continuation
    // bytes give 0 and are skipped one byte at a time, as is a sequence cut short by the end of
    // the name.
    size_t Len = U < 0x80 ? 1 : U >= 0xC2 && U <= 0xDF ? 2 : U >= 0xE0 && U <= 0xEF ? 3 : U >= 0xF0 && U <= 0xF4 ? 4 : 0;
    bool Ok = Len > 0 && i + Len <= S.size();
    for (size_t k = 1; Ok && k < Len; ++k) Ok = (static_cast<unsigned char>(S[i + k]) & 0xC0) == 0x80;
    // Controls: C0, DEL and the C1 range (U+0080 to U+009F).
    if (Ok && Len == 1) Ok = U >= 0x20 && U != 0x7F;
    // U+0080 to U+009F are encoded as 0xC2 followed by 0x80 to 0x9F.
    if (Ok && Len == 2) Ok = !(U == 0xC2 && static_cast<unsigned char>(S[i + 1]) < 0xA0);
    if (!Ok) {
      ++i;
      continue;
    }
    Name.append(S, i, Len);
    i += Len;
    ++Shown;
  }
  // Only a stop at 80 shown characters leaves i short of the end, so invalid bytes at the tail add
  // no ellipsis.
  if (i < S.size()) Name += "...";
  return Name;
}

// Examples: file "a.sdf" and record 3 give " (file "a.sdf", record 3)", record 3 alone gives "
// (record 3)", and neither gives an empty string.
std::string TMoleculeBase::SourceText() const {
  std::string Parts;
  if (!FSourceFile.empty()) Parts = "file \"" + FSourceFile + "\"";
  if (FSourceRecord > 0) Parts += (Parts.empty() ? "record " : ", record ") + std::to_string(FSourceRecord);
  return Parts.empty() ? Parts : " (" + Parts + ")";
}

TMoleculeBase::~TMoleculeBase() {
  DisposeAtmSet();
  DisposeBndSet();
}

// Clear also resets the four property and byte sizes, so later NewAtom and NewBond make records
// with empty P and I; DisposeAll alone keeps them.
void TMoleculeBase::Clear() {
  FAPrpSze = 0;
  FBPrpSze = 0;
  FABytSze = 0;
  FBBytSze = 0;
  DisposeAll();
}

// Records are freed first because both disposal methods bound their loops by NX and M, which are
// reset only at the end.
void TMoleculeBase::DisposeAll() {
  FMolName = "NoName";
  DisposeAtmSet();
  DisposeBndSet();
  // Also forget the old adjacency, so that a cleared molecule is a new one.
  const int LastHead = std::min(NX + NY + 1, HeadSize - 1);
  std::fill(Head.begin(), Head.begin() + LastHead + 1, 0);
  const ARCNUM LastArc = std::min<ARCNUM>(M, SuccSize - 1);
  std::fill(Succ.begin(), Succ.begin() + LastArc + 1, 0);
  M = 0;
  NX = 0;
  NY = 0;
}

void TMoleculeBase::DisposeAtmSet() {
  const int Last = std::min<int>(NX, AtmSetSize - 1);
  for (int I = 0; I <= Last; ++I) {
    delete FAtmSet[I];
    FAtmSet[I] = nullptr;
  }
}

void TMoleculeBase::DisposeBndSet() {
  // Records may be shared by several arcs: collect, free each distinct one once.
  const ARCNUM Last = std::min<ARCNUM>(M, BndSetSize - 1);
  // There is nothing to collect when there are no arcs and slot 0 is empty.
  if (Last == 0 && !FBndSet[0]) return;
  std::vector<PRBond> Held;
  Held.reserve(Last + 1);
  for (ARCNUM I = 0; I <= Last; ++I) {
    if (FBndSet[I]) Held.push_back(FBndSet[I]);
    FBndSet[I] = nullptr;
  }
  // Sorting brings equal pointers together so that unique keeps each shared record once; BuildArcs
  // stores one record on both arcs of a bond.
  std::sort(Held.begin(), Held.end());
  Held.erase(std::unique(Held.begin(), Held.end()), Held.end());
  for (PRBond B : Held) delete B;
}

TS TMoleculeBase::GetS(NODE I) const { return FAtmSet[I] ? FAtmSet[I]->S : TS(); }

// The molecule takes ownership of PAt and frees the record it replaces.
void TMoleculeBase::SetAtom(NODE I, PRAtom PAt) {
  if (FAtmSet[I] == PAt) return;  // storing the same record again must not free it
  delete FAtmSet[I];
  FAtmSet[I] = PAt;
}

// As SetAtom, for the record on arc I.
void TMoleculeBase::SetBond(ARCNUM I, PRBond PBo) {
  if (FBndSet[I] == PBo) return;
  delete FBndSet[I];
  FBndSet[I] = PBo;
}

// A field that is blank or lies beyond the line reads as 0. Example: counts line "  5  4" gives 5
// from columns 1 to 3 and 4 from columns 4 to 6.
std::int32_t TMoleculeBase::Int_ReadPos(std::string_view Str, int Bgn, int Lng) const {
  const std::string_view F = TrimField(FieldAt(Str, Bgn, Lng));
  if (F.empty()) return 0;
  std::int32_t Value = 0;
  if (!ParseInt(F, Value)) FatalError("ERROR: reading sdf entry " + ShownName() + SourceText());
  return Value;
}

double TMoleculeBase::Dbl_ReadPos(std::string_view Str, int Bgn, int Lng) const {
  const std::string_view F = TrimField(FieldAt(Str, Bgn, Lng));
  if (F.empty()) return 0;
  double Value = 0;
  if (!ParseDouble(F, Value)) FatalError("ERROR: reading sdf entry " + ShownName() + SourceText());
  return Value;
}

PRBond TMoleculeBase::FindBond(NODE T, NODE H) const {
  // T is limited to 1 to HeadSize - 2 so that Head[T + 1] stays in the table; the record on the
  // first arc from T to H is returned, otherwise null.
  if (T < 1 || T >= HeadSize - 1) return nullptr;
  for (ARCNUM K = Head[T]; K < Head[T + 1]; ++K)
    if (Succ[K] == H) return FBndSet[K];
  return nullptr;
}

// Example: type 2 with centre 4 gives ByCentre[2][1] = 15, type 1 with centre -1 gives 18, and
// type 2 with centre 5 stays 2.
TB TMoleculeBase::IntToTB(std::int32_t Col3, std::int32_t Col7) {
  if (Col7 == 0) {
    switch (Col3) {
      // Without a centre, types 50, 60, 70 and 80 map to codes 10 to 13.
      case 50: return 10;
      case 60: return 11;
      case 70: return 12;
      case 80: return 13;
      default: break;
    }
    // A type without a symbol (0, negative, above 98) is an unknown bond, never an alias
    // of a valid code.
    if (Col3 < BMin || Col3 > BMax) return BUnknown;
    return static_cast<TB>(Col3);
  }
  // With a centre value, only types 1 to 4 have entries; any other type is unknown.
  if (Col3 < 1 || Col3 > 4) return BUnknown;
  static constexpr TB ByCentre[5][4] = {
      {18, 19, 20, 21},  // centre -1
      {31, 32, 33, 17},  // centre 1
      {14, 15, 26, 27},  // centre 4
      {25, 22, 23, 24},  // centre 8
      {28, 29, 16, 30},  // centre 12
  };
  int Row;
  switch (Col7) {
    case -1: Row = 0; break;
    case 1: Row = 1; break;
    case 4: Row = 2; break;
    case 8: Row = 3; break;
    case 12: Row = 4; break;
    // Other centre values (2 "no change", combinations such as 5, 9, 13) draw as the plain
    // bond type.
    default: return static_cast<TB>(Col3);
  }
  return ByCentre[Row][Col3 - 1];
}

// Returns the pieces between semicolons, dropping empty ones: "MW;;Name;" gives MW and Name. The
// loop runs while From <= size so that the last piece is read, and To + 1 past the end stops it.
TStringList TMoleculeBase::Convert_Dict_List(const std::string& Str) {
  TStringList Names;
  size_t From = 0;
  while (From <= Str.size()) {
    size_t To = Str.find(';', From);
    if (To == std::string::npos) To = Str.size();
    if (To > From) Names.Add(Str.substr(From, To - From));
    From = To + 1;
  }
  return Names;
}

// Sizes below 0 give empty lists; every entry starts at 0.
std::unique_ptr<RAtom> TMoleculeBase::NewAtom() const {
  auto A = std::make_unique<RAtom>();
  A->P.assign(static_cast<size_t>(std::max(FAPrpSze, 0)), 0.0);
  A->I.assign(static_cast<size_t>(std::max(FABytSze, 0)), 0);
  return A;
}

std::unique_ptr<RBond> TMoleculeBase::NewBond() const {
  auto B = std::make_unique<RBond>();
  B->P.assign(static_cast<size_t>(std::max(FBPrpSze, 0)), 0.0);
  B->I.assign(static_cast<size_t>(std::max(FBBytSze, 0)), 0);
  return B;
}

// The message built here carries the record name but not SourceText.
void TMoleculeBase::RaiseRecordError(const std::string& What) const {
  RaiseError("ERROR: reading sdf entry " + ShownName() + ": " + What);
}

// The counts are on the fourth line (index 3), atoms in columns 1 to 3 and bonds in 4 to 6.
void TMoleculeBase::ReadCounts(const TStringList& SDFStr, int& NA, int& NB) const {
  const std::string& Counts = SDFStr[3];
  NA = Int_ReadPos(Counts, 1, 3);
  NB = Int_ReadPos(Counts, 4, 3);
  if (NA < 0 || NA > MaxAtom)
    RaiseRecordError("atom count " + std::to_string(NA) + " outside 0 to " + std::to_string(MaxAtom));
  if (NB < 0 || NB > MaxBond)
    RaiseRecordError("bond count " + std::to_string(NB) + " outside 0 to " + std::to_string(MaxBond));
}

// Atom numbers up to MaxNode + 1 pass here; those above the atom count are left out later by
// BuildArcs without an error.
void TMoleculeBase::CheckBondAtoms(int K, std::int32_t T, std::int32_t H) const {
  constexpr std::int32_t Top = MaxNode + 1;
  for (std::int32_t A : {T, H})
    if (A < 0 || A > Top)
      RaiseRecordError("bond " + std::to_string(K) + " names atom " + std::to_string(A) + ", outside 0 to " +
                       std::to_string(Top));
}

void TMoleculeBase::BuildArcs(int NA, std::vector<std::unique_ptr<RBond>>& Bonds) {
  // One entry per arc a bond line asks for; sorting by (from, to, line) puts each atom's
  // arcs in ascending neighbour order with the last line of a pair at the end of its run.
  struct TArc {
    NODE From, To;
    int Line;
  };
  std::vector<TArc> Wanted;
  Wanted.reserve(2 * Bonds.size());
  for (size_t K = 0; K < Bonds.size(); ++K) {
    const std::int32_t T = Bonds[K]->T, H = Bonds[K]->H;
    // Lines naming atom 0 or a number above NA get no arc and are freed at the end.
    if (T < 1 || T > NA || H < 1 || H > NA) continue;
    Wanted.push_back({static_cast<NODE>(T), static_cast<NODE>(H), static_cast<int>(K)});
    // A bond from an atom to itself gives one arc only.
    if (T != H) Wanted.push_back({static_cast<NODE>(H), static_cast<NODE>(T), static_cast<int>(K)});
  }
  std::sort(Wanted.begin(), Wanted.end(), [](const TArc& A, const TArc& B) {
    if (A.From != B.From) return A.From < B.From;
    if (A.To != B.To) return A.To < B.To;
    return A.Line < B.Line;
  });

  std::vector<char> InGraph(Bonds.size(), 0);
  ARCNUM Arc = 0;
  size_t W = 0;
  for (int S = 1; S <= NA; ++S) {
    // An atom without arcs gets the same Head as the next one, an empty block.
    Head[S] = Arc + 1;
    while (W < Wanted.size() && Wanted[W].From == S) {
      size_t Last = W;
      while (Last + 1 < Wanted.size() && Wanted[Last + 1].From == S && Wanted[Last + 1].To == Wanted[W].To) ++Last;
      ++Arc;
      Succ[Arc] = Wanted[W].To;
      FBndSet[Arc] = Bonds[Wanted[Last].Line].get();
      InGraph[Wanted[Last].Line] = 1;
      W = Last + 1;
    }
  }
  // NX + NY + 1 is NA + 1 here because ReadConnectionTable sets NX first and DisposeAll left NY at
  // 0; the sentinel closes the last atom's block.
  Head[NX + NY + 1] = Arc + 1;
  M = Arc;
  // The graph owns the records now; the replaced and the left-out ones go with Bonds.
  for (size_t K = 0; K < Bonds.size(); ++K)
    if (InGraph[K]) Bonds[K].release();
  Bonds.clear();
}

// Whatever fails, the molecule is left empty and the exception goes on to the caller.
void TMoleculeBase::LoadSDF(const TStringList& SDFStr) {
  DisposeAll();
  try {
    WithSource([&] { ReadConnectionTable(SDFStr); });
  } catch (...) {
    DisposeAll();
    throw;
  }
}

void TMoleculeBase::ReadConnectionTable(const TStringList& SDFStr) {
  FMolName = SDFStr[0];
  int NA = 0, NB = 0;
  ReadCounts(SDFStr, NA, NB);
  // NX is set before the atoms are stored so that a failure part way lets DisposeAtmSet reach
  // every stored record.
  NX = static_cast<NODE>(NA);
  for (int I = 1; I <= NA; ++I) {
    const std::string& Line = SDFStr[3 + I];
    auto A = NewAtom();
    A->S = TrimField(FieldAt(Line, 32, 3));
    A->Z = AtomSymbolToInt(A->S);
    SetAtom(static_cast<NODE>(I), A.release());
  }
  std::vector<std::unique_ptr<RBond>> Bonds;
  Bonds.reserve(static_cast<size_t>(NB));
  for (int K = 1; K <= NB; ++K) {
    const std::string& Line = SDFStr[3 + NA + K];
    auto B = NewBond();
    // Bond columns: first atom 1 to 3, second atom 4 to 6, type 7 to 9, reacting centre 19 to 21.
    B->T = Int_ReadPos(Line, 1, 3);
    B->H = Int_ReadPos(Line, 4, 3);
    CheckBondAtoms(K, B->T, B->H);
    B->B = IntToTB(Int_ReadPos(Line, 7, 3), Int_ReadPos(Line, 19, 3));
    B->S = BondSymbol[B->B];
    Bonds.push_back(std::move(B));
  }
  BuildArcs(NA, Bonds);
}

// CR, LF and CR LF each end a line, CR LF counting once: "a\r\nb\n\nc" gives "a", "b", "" and "c",
// and a final break adds no empty line.
void TMoleculeBase::LoadSDFString(const std::string& SDFStr) {
  TStringList Lines;
  size_t From = 0;
  const size_t N = SDFStr.size();
  while (From < N) {
    size_t To = From;
    while (To < N && SDFStr[To] != '\r' && SDFStr[To] != '\n') ++To;
    Lines.Add(SDFStr.substr(From, To - From));
    if (To < N && SDFStr[To] == '\r' && To + 1 < N && SDFStr[To + 1] == '\n') ++To;
    From = To + 1;
  }
  LoadSDF(Lines);
}

std::unique_ptr<TStrHash> TMoleculeBase::LoadSDFTStringList(const TStringList& SDFStr, const std::string& PrpStr) {
  LoadSDF(SDFStr);
  return LoadSDFField(SDFStr, PrpStr);
}

std::unique_ptr<TStrHash> TMoleculeBase::LoadSDFField(const TStringList& SDFStr, const std::string& PrpStr) {
  // An empty property string gives no table at all, not an empty one.
  if (PrpStr.empty()) return nullptr;
  return LoadSDFField(SDFStr, Convert_Dict_List(PrpStr));
}

std::unique_ptr<TStrHash> TMoleculeBase::LoadSDFField(const TStringList& SDFStr, const TStringList& PrpStr) {
  auto Table = std::make_unique<TStrHash>();
  LoadSDFField(SDFStr, PrpStr, *Table);
  return Table;
}

void TMoleculeBase::LoadSDFField(const TStringList& SDFStr, const std::string& PrpStr,
                                 std::unique_ptr<TStrHash>& StrHash) {
  // The caller's previous table is released and replaced, by null for an empty string.
  StrHash = LoadSDFField(SDFStr, PrpStr);
}

void TMoleculeBase::LoadSDFField(const TStringList& SDFStr, const TStringList& PrpStr, TStrHash& StrHash) {
  WithSource([&] { ReadFields(SDFStr, PrpStr, StrHash); });
}

void TMoleculeBase::ReadFields(const TStringList& SDFStr, const TStringList& PrpStr, TStrHash& StrHash) const {
  // The table is emptied first, so a name not found leaves no entry.
  StrHash.clear();
  const int Count = SDFStr.Count();
  for (int N = 0; N < PrpStr.Count(); ++N) {
    const std::string& Name = PrpStr[N];
    int Found = -1;
    // The first header line whose name matches, ignoring ASCII case, wins.
    for (int L = 0; L < Count && Found < 0; ++L)
      if (const auto Header = HeaderName(SDFStr[L]); Header && SameTextAscii(*Header, Name)) Found = L;
    if (Found <= 0) continue;
    // A header on the last line fails here with the list's index error.
    const std::string& Value = SDFStr[Found + 1];
    // Asking for the same name twice raises, since the second insert finds the key present.
    if (!StrHash.try_emplace(Name, Value).second) RaiseError("ERROR: duplicate field name \"" + Name + "\"");
  }
}

LRSAL TMoleculeBase::LoadSDFSGroup(const TStringList& SDFStr) {
  LRSAL List;
  WithSource([&] { List = ReadSGroups(SDFStr); });
  return List;
}

LRSAL TMoleculeBase::ReadSGroups(const TStringList& SDFStr) const {
  const int Count = SDFStr.Count();
  auto IsMarker = [&](int L) {
    const std::string& S = SDFStr[L];
    // Markers are found anywhere in a line, not only at its start.
    return Contains(S, "M  SAL") || Contains(S, "M  SED") || Contains(S, "M  SDT");
  };
  auto NextS = [&](int From) {
    for (int L = std::max(From, 0); L < Count; ++L)
      if (IsMarker(L)) return L;
    return -1;
  };

  LRSAL List;
  // The first group opens at the first marker of any kind, every later one at an "M  SAL" line.
  int First = NextS(0);
  while (First >= 0) {
    EDynWrd Kind = EDynWrd::unk;
    std::string Word;
    int Next = -1;  // first line of the next group
    // Within a group the last SED line gives the word (columns 12 to 14, untrimmed) and the last
    // SDT line the kind (columns 12 to 24, trimmed); a group whose kind stays unknown is dropped.
    for (int L = NextS(First + 1); L >= 0; L = NextS(L + 1)) {
      const std::string& S = SDFStr[L];
      if (Contains(S, "M  SAL")) {
        Next = L;
        break;
      }
      if (Contains(S, "M  SED")) Word = std::string(FieldAt(S, 12, 3));
      if (Contains(S, "M  SDT")) Kind = StringToEDynWrd(TrimField(FieldAt(S, 12, 13)));
    }
    if (Kind != EDynWrd::unk) {
      const std::string& S = SDFStr[First];
      RSAL G;
      G.EType = Kind;
      // The opening line is read only for its numbers: the size from columns 11 to 13 and two
      // atoms from columns 15 to 17 and 19 to 21.
      G.ASize = static_cast<std::uint8_t>(Int_ReadPos(S, 11, 3));
      G.AList[1] = static_cast<NODE>(Int_ReadPos(S, 15, 3));
      G.AList[2] = static_cast<NODE>(Int_ReadPos(S, 19, 3));
      G.AWord = std::move(Word);
      List.push_back(std::move(G));
    }
    First = Next;
  }
  return List;
}

// DataList is replaced, not appended to.
void TMoleculeBase::LoadSDFSGroup(const TStringList& SDFStr, LRSAL& DataList) { DataList = LoadSDFSGroup(SDFStr); }
