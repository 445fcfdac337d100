#pragma once
// The molecular graph: atoms are nodes, the two directions of each bond are arcs. The
// molecule owns one atom record per node and one bond record per bond, the two arcs of a
// bond sharing it. The readers here take one SD record (its lines, line 0 first).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Molecule/U_GRAPHES.h"
#include "Molecule/unitAtomAndBondType.h"
#include "Platform/PlatformErrors.h"
#include "Platform/StringList.h"

// Field name -> first value line, as the data-field readers return it.
using TStrHash = std::unordered_map<std::string, std::string>;

// One data S-group.
struct RSAL {
  EDynWrd EType = EDynWrd::unk;
  std::uint8_t ASize = 0;       // atom count of the group's first line (low 8 bits)
  std::array<NODE, 3> AList{};  // AList[1], AList[2]: its first two atom numbers; [0] unused
  std::string AWord;            // three characters of the value line, untrimmed
};
using PRSAL = RSAL*;
using LRSAL = std::vector<RSAL>;

class TMoleculeBase : public T_GRAPHE_LISTE {
public:
  static constexpr int AtmSetSize = HeadSize;  // atom slots 0 .. MaxNode + 1
  static constexpr int BndSetSize = SuccSize;  // arc slots 0 .. MaxArcNum + 1

  TMoleculeBase() = default;
  ~TMoleculeBase() override;

  const std::string& MolName() const { return FMolName; }
  void SetMolName(const std::string& Value) { FMolName = Value; }
  int APrpSze() const { return FAPrpSze; }
  void SetAPrpSze(int Value) { FAPrpSze = Value; }
  int BPrpSze() const { return FBPrpSze; }
  void SetBPrpSze(int Value) { FBPrpSze = Value; }
  int ABytSze() const { return FABytSze; }
  void SetABytSze(int Value) { FABytSze = Value; }
  int BBytSze() const { return FBBytSze; }
  void SetBBytSze(int Value) { FBBytSze = Value; }

  // Where the records read next come from: the SD file (empty when unknown) and the
  // record's number in it (from 1; 0 when unknown). Every failure of a reader then ends
  // with " (file \"NAME\", record N)", or the part of it that is known. Clear keeps it.
  void SetSource(const std::string& FileName, int RecordNo);
  const std::string& SourceFile() const { return FSourceFile; }
  int SourceRecord() const { return FSourceRecord; }
  // " (file \"NAME\", record N)", " (file \"NAME\")", " (record N)" or empty.
  std::string SourceText() const;
  // The molecule's name as a message shows it: printable characters only, at most 80.
  std::string ShownName() const;

  // Name back to "NoName", the four sizes to 0, every record freed, the graph emptied.
  void Clear();
  void DisposeAtmSet();
  // Frees every bond record of arcs 0 .. M once, however many arcs share it.
  void DisposeBndSet();

  // Slot access; no range checks beyond the tables. An empty slot gives nullptr.
  PRAtom GetAtom(NODE I) const { return FAtmSet[I]; }
  // Symbol of atom I; empty for an empty slot.
  TS GetS(NODE I) const;
  // Frees the record in slot I, then takes PAt over (nullptr empties the slot).
  void SetAtom(NODE I, PRAtom PAt);
  PRBond GetBond(ARCNUM I) const { return FBndSet[I]; }
  // Frees the record of arc I, then takes PBo over. The caller replaces only a slot whose
  // record no other arc holds.
  void SetBond(ARCNUM I, PRBond PBo);

  // The number in the fixed-column field of Lng characters starting at character Bgn
  // (from 1) of Str: trimmed, blank reads 0, "." whatever the locale. A field that does not
  // convert ends the program with "ERROR: reading sdf entry " + MolName.
  std::int32_t Int_ReadPos(std::string_view Str, int Bgn, int Lng) const;
  double Dbl_ReadPos(std::string_view Str, int Bgn, int Lng) const;

  // The record of the arc from atom T to atom H, or nullptr.
  PRBond FindBond(NODE T, NODE H) const;

  // The bond-type code of an SD bond line's type (Col3) and reacting-centre (Col7) fields.
  static TB IntToTB(std::int32_t Col3, std::int32_t Col7);
  // The parts of Str between ";" separators, untrimmed; empty parts are left out.
  static TStringList Convert_Dict_List(const std::string& Str);

  // Connection table only: symbols, bond pairs and types. Records of an earlier read are
  // freed first; the four sizes stay.
  virtual void LoadSDF(const TStringList& SDFStr);
  // The record as one text, split at CR LF, LF or CR.
  virtual void LoadSDFString(const std::string& SDFStr);
  virtual std::unique_ptr<TStrHash> LoadSDFTStringList(const TStringList& SDFStr, const std::string& PrpStr);
  // Data fields named in PrpStr (";"-separated): nullptr for an empty PrpStr.
  virtual std::unique_ptr<TStrHash> LoadSDFField(const TStringList& SDFStr, const std::string& PrpStr);
  virtual std::unique_ptr<TStrHash> LoadSDFField(const TStringList& SDFStr, const TStringList& PrpStr);
  virtual void LoadSDFField(const TStringList& SDFStr, const std::string& PrpStr,
                            std::unique_ptr<TStrHash>& StrHash);
  // Empties StrHash and fills it with the fields of PrpStr found in the record: for each
  // name, the line after the first header (line 1 or later) whose HeaderName is the name,
  // compared without regard to letter case.
  virtual void LoadSDFField(const TStringList& SDFStr, const TStringList& PrpStr, TStrHash& StrHash);
  virtual LRSAL LoadSDFSGroup(const TStringList& SDFStr);
  virtual void LoadSDFSGroup(const TStringList& SDFStr, LRSAL& DataList);

protected:
  // New records with P and I of the current sizes, all 0.
  std::unique_ptr<RAtom> NewAtom() const;
  std::unique_ptr<RBond> NewBond() const;
  // Atom and bond counts of the counts line (line 3), checked against the tables.
  void ReadCounts(const TStringList& SDFStr, int& NA, int& NB) const;
  // A bond line naming an atom outside the tables cannot be placed in the pair table.
  void CheckBondAtoms(int K, std::int32_t T, std::int32_t H) const;
  // Arcs of atoms 1 .. NA from the bond records of lines 1 .. NB (Bonds[k - 1]): ascending
  // neighbour order, a later line for the same pair replacing the earlier one, lines naming
  // atom 0 or one beyond NA left out. Takes over the records in the graph and frees the rest.
  void BuildArcs(int NA, std::vector<std::unique_ptr<RBond>>& Bonds);
  // The readers' work, without the source in their failures.
  void ReadConnectionTable(const TStringList& SDFStr);
  void ReadFields(const TStringList& SDFStr, const TStringList& PrpStr, TStrHash& StrHash) const;
  LRSAL ReadSGroups(const TStringList& SDFStr) const;
  // Empties the graph and frees the records, keeping the four sizes.
  void DisposeAll();

  [[noreturn]] void RaiseRecordError(const std::string& What) const;
  // Runs a reader's work; a run-time failure leaving it gets the source appended.
  template <class F>
  void WithSource(F&& Work) const {
    try {
      Work();
    } catch (const ERunError& E) {
      const std::string Where = SourceText();
      if (Where.empty()) throw;
      throw ERunError(E.what() + Where);
    }
  }

private:
  std::string FMolName = "NoName";
  std::string FSourceFile;
  int FSourceRecord = 0;
  std::array<PRAtom, AtmSetSize> FAtmSet{};
  std::array<PRBond, BndSetSize> FBndSet{};
  int FAPrpSze = 0;
  int FBPrpSze = 0;
  int FABytSze = 0;
  int FBBytSze = 0;
};

// The field name of a data-field header: on a line that starts with ">", the text between
// the first "<" and the next ">"; nothing for any other line.
std::optional<std::string_view> HeaderName(std::string_view Line);

// Removes blanks and control characters at both ends.
std::string_view TrimField(std::string_view S);
