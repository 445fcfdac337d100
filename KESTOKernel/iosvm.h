#pragma once
// The SVM line reader: one text line "label idx:value idx:value ..." into a descriptor row,
// with the token splitting and the locale-independent number texts it uses.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "KESTOKernel/KESTO_descriptor.h"
#include "Platform/FileReader.h"
#include "Platform/PlatformErrors.h"

// A descriptor value that is not a number: a silent 0.0 would train a different map.
class ESVMValueError : public ERunError {
public:
  explicit ESVMValueError(const std::string& Msg) : ERunError(Msg) {}
};

// Parses one line (without its line break) into a new row owned by the caller.
// A blank line raises "List index (0) out of bounds", a pair without a value part
// "List index (1) out of bounds", an index that is not a 32-bit whole number
// "\"TEXT\" is an invalid integer", a value that does not convert (ESVMValueError)
// "the value \"TEXT\" of descriptor IDX is not a number". A label that does not convert
// gives DfltPrpVal.
std::unique_ptr<LRDsc> ReadLnSVM(const std::string& SLine);

// ReadLnSVM for line LineNo of the file FileName, its failures saying where:
//   ERROR: file "NAME", line N: the value "1,5" of descriptor 3 is not a number
//   List index (1) out of bounds (file "NAME", line N)   (and so every other failure)
std::unique_ptr<LRDsc> ReadLnSVM(const std::string& SLine, const std::string& FileName, long long LineNo);

// The data-row source of the model readers: lines of a TFileReader parsed by ReadLnSVM,
// counted as lines of the file so that a failure names its line, also when an earlier
// read or skip on the same reader took the first lines. Every few hundred lines the
// window gets to process its pending messages. A reader opened through TSVMFile keeps
// its count from one source to the next; any other reader is counted from the line at
// which this source starts.
class TSVMLines {
public:
  explicit TSVMLines(TFileReader& RF);
  ~TSVMLines();
  TSVMLines(const TSVMLines&) = delete;
  TSVMLines& operator=(const TSVMLines&) = delete;

  bool Eof() { return FRF.Eof(); }
  // The next line as a row.
  std::unique_ptr<LRDsc> ReadRow();
  // Drops the next line.
  void Skip();
  // Up to Max lines (Max >= 1) appended to Text, without their breaks, the end of each in
  // Text appended to Ends; returns how many. The window's messages are left to the caller.
  int ReadLines(int Max, std::string& Text, std::vector<std::size_t>& Ends);
  // Number in the file of the last line read (0 before the first).
  long long Line() const { return FLine; }

private:
  void Count();
  TFileReader& FRF;
  long long FLine = 0;
};

// One descriptor of a row read without names.
struct TSVMPair {
  std::int32_t Idx = 0;
  double Cnt = 0.0;
};

// ReadLnSVM without the names: the label into Prp and the pairs appended to Pairs, in the
// order written. False when ReadLnSVM would raise (Pairs may then hold some of the line's
// pairs); ReadLnSVM on the line gives the failure's text.
bool ParseLnSVM(std::string_view Line, double& Prp, std::vector<TSVMPair>& Pairs);

// One row of a data file as the model readers take it.
struct TSVMRow {
  long long Line = 0;  // its number in the file (as TSVMLines counts)
  double Prp = 0.0;
  const TSVMPair* Pairs = nullptr;
  std::int32_t Count = 0;
  std::string_view Text;  // the line itself; valid during the call only

  const TSVMPair* begin() const { return Pairs; }
  const TSVMPair* end() const { return Pairs + Count; }
  // The last pair, or nullptr for a row without pairs.
  const TSVMPair* Last() const { return Count > 0 ? Pairs + Count - 1 : nullptr; }
};

// The rows of the model readers, from RF's current line on: all remaining lines when
// L < 0, else L lines (L = 0 reads one; fewer at the end of the file), counted as
// TSVMLines counts them. The lines are parsed a batch at a time on the threads of the
// parallel layer; Row sees every row in file order on the calling thread. A line that does
// not read raises ReadLnSVM's failure with the file and line, after Row has seen every
// row before it. Between batches the window processes its pending messages (as often as
// with TSVMLines), and the progress says "reading rows N" while more lines follow.
// Returns the number of rows.
long long ReadSVMRows(TFileReader& RF, int L, const std::function<void(const TSVMRow&)>& Row);

// "reading rows N" to the progress hook, when one listens.
void ReportReadingRows(long long Rows);

// A line reader of a data file whose line count the row sources share (see TSVMLines).
class TSVMFile : public TFileReader {
public:
  explicit TSVMFile(const std::string& FileName);
  ~TSVMFile();
  // Back to the first line, which is line 1 again.
  void Reset();
};

// The skip of the (L1, L2) forms of the model readers: drops up to L1 lines (fewer at the
// end of the file) and returns the line count to read next, L2 - L1 when L2 > 0, else -1.
int SVMSkipLines(TFileReader& RF, int L1, int L2);

// Splits S at Delimiter into Tokens (cleared first). Characters of code 32 or less around
// tokens are skipped and also end an unquoted token; a token that begins with a double
// quote runs to the next undoubled double quote ("" inside stands for one) and loses its
// quotes. With the blank as delimiter a blank line gives no token; with another delimiter
// an empty part between or after delimiters gives an empty token ("12:" gives "12", "").
void SVMSplit(const std::string& S, char Delimiter, std::vector<std::string>& Tokens);
std::vector<std::string> SVMSplit(const std::string& S, char Delimiter);

// Rules of a strict number text (see StrToFloatStrict).
struct TNumberText {
  bool LeadingSpaces = true;       // blanks (code 32) before the sign are skipped
  bool InfNan = true;              // "Inf" and "Nan" in any letter case, with the sign
  std::size_t MaxLength = 256;     // a text this long or longer fails; 0: no limit
  bool OverflowToInfinity = true;  // beyond the double range: +-infinity, else a failure
};

// The one strict number validation of the system: an optional sign, then digits with an
// optional "." and fraction digits (".5" and "5." convert) and an optional exponent ("E" or
// "e", an optional sign, digits), the whole text consumed; blanks, a second sign, a
// decimal comma or a hexadecimal form never convert. The result is the nearest double;
// below the double range it is +-0. On success Value is set; on failure it is untouched.
// Never raises a floating-point failure.
bool StrToFloatStrict(std::string_view S, double& Value, const TNumberText& Rules);

// The number text of the SVM format and the model file: StrToFloatStrict with the default
// rules (leading spaces, "Inf" and "Nan", shorter than 256 characters, +-infinity beyond
// the double range). Returns false with Value = 0.0 when the text does not convert.
bool SVMStrToFloat(const std::string& S, double& Value);

// Integer text: an optional sign and decimal digits, nothing else, within the signed
// 32-bit range; otherwise raises "\"S\" is an invalid integer".
std::int32_t SVMStrToInt(const std::string& S);
