#pragma once
// Loading a map ("OK") without a window: the model file (nodes, RBF centres, sizes and
// width), the responsibility file (a matrix of records by nodes and a density per node),
// the projection file (one point per record) and the SD file (its lines, records and data
// field names). No Qt: the tests and the benchmark call it directly.
//
// A load fills a new TWistaneMap and touches nothing else, so that a failure leaves the
// map on view as it was. Failures leave as ERunError with the file and its line; the node
// check of the responsibility file and the engine's size guards as EFatalExit. Between
// blocks of a large file the load reports its phase (Platform/Progress.h) and lets the
// window handle its pending messages (Platform/PendingMessages.h).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "KESTOKernel/numerics/utypes.h"
#include "Platform/StringList.h"
#include "Wistane/UChartSources.h"

// The file name without its extension: the text from the last "." of the last path
// component on (also when that "." is the component's first character); a component
// without "." has none.
std::string WistaneFileBase(const std::string& FileName);

// The field name of an SD data header line (a line starting with ">"): the text between
// the first "<" and the next ">" when both are there; otherwise from after the first "<"
// (from the first character without one) up to, not including, the last character.
std::string SDFieldName(std::string_view Line);

// Tokens of a line split at blanks, control characters and commas; a pair of double
// quotes groups a token (a doubled quote inside stands for one). Empty tokens are dropped.
std::vector<std::string> SplitDelimited(std::string_view Line);

// Decimal integer with an optional sign; false when the text is not one completely.
bool WistaneStrToInt(std::string_view S, long long& Value);
// Real with "." as the decimal separator and an optional exponent; false when the text
// is not one completely.
bool WistaneStrToFloat(std::string_view S, double& Value);

// The lines of a text file held in one buffer (a line ends at LF, CR or CR LF; a break
// after the last line adds no line). Far less memory than one string per line.
class TTextLines {
public:
  // Replaces the lines by those of the file; "Unable to open file" when it does not open.
  void LoadFromFile(const std::string& FileName);
  int Count() const { return static_cast<int>(FBegin.size()); }
  // Positions from 0; a position outside raises "List index (N) out of bounds".
  std::string_view operator[](int Index) const;
  void Clear();
  // Appends lines From .. To - 1 to Out.
  void CopyTo(int From, int To, TStringList& Out) const;

private:
  std::string FText;
  std::vector<std::size_t> FBegin;
  std::vector<std::uint32_t> FLength;
};

// The large files (responsibilities, projections) are read in blocks of this many bytes.
constexpr std::size_t kWistaneReadBlock = 1 << 20;

struct TMapFiles {
  std::string XML, Prj, R, SDF;
};

// What a load read. Each part is filled only when its file exists (the responsibilities
// when the model file exists too); the sources are always new.
struct TWistaneMap {
  bool HaveXML = false, HavePrj = false, HaveR = false, HaveSDF = false;

  // The model's sizes and width, and the base bubble radius (1 / sqrt(K), or 0.01
  // without a model).
  int D = 0, K = 0, M = 0;
  double Sigma = 0.0;
  double FR = 0.01;

  TListChartSource Traits{1};   // the RBF centres
  TListChartSource Samples{2};  // the nodes, or their density bubbles and dots
  TListChartSource Mols{2};     // one black bubble per record
  TMatrix MatX;                 // rows 1..K: the nodes' x and y
  TMatrix VResponsibility;      // row i + 1: line i of the responsibility file, columns 1..K

  TTextLines SDF;                       // every line of the SD file
  std::vector<int> MolIndex;            // 0, then the line after each "$$$$"
  std::vector<std::string> FieldNames;  // of the data headers, first spelling first, no exact repeats
};

// Reads the files that exist into Map (which should be new). TBSizePosition is the track
// bar's position, the projection bubbles' size factor.
void LoadWistaneMap(const TMapFiles& Files, int TBSizePosition, TWistaneMap& Map);

// The message of a responsibility line naming a node the map does not have.
extern const char* const SNonExistingNodes;
