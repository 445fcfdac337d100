#include "Trelvo/UGTMXML.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KESTOKernel/iosvm.h"
#include "KESTOKernel/numerics/ulinalg.h"
#include "Platform/FPGuard.h"
#include "Platform/Parallel.h"
#include "Platform/PlatformErrors.h"
#include "Platform/SafeFile.h"
#include "Platform/StdOut.h"
#include "Platform/StringList.h"
#include "Trelvo/UFileCleanup.h"
#include "Trelvo/UGTMMN.h"
#include "Trelvo/UcGTM.h"

struct TGTMXML::TDocument {
  pugi::xml_document Doc;
  pugi::xml_node RootNode;  // the root element of Doc
  pugi::xml_node Node;      // the child of the root being written or read
  std::string FileName;     // the file the document came from or went to

  // Parses the model file Name; throws the read failure when it is not a usable document.
  static std::unique_ptr<TDocument> Load(const std::string& Name);
};

namespace {

// ---------------------------------------------------------------------------------------
// Failure texts

std::string Quoted(std::string_view S) {
  std::string Q;
  Q.reserve(S.size() + 2);
  Q += '"';
  Q += S;
  Q += '"';
  return Q;
}

[[noreturn]] void Fail(const std::string& File, const std::string& Where, const std::string& What) {
  std::string S = "Model file " + Quoted(File);
  if (!Where.empty()) S += ", " + Where;
  S += ": ";
  S += What;
  throw ERunError(S);
}

// The platform's wording, so that a short row reads like every other list-index failure.
std::string ListIndexText(long long Index) {
  try {
    RaiseListIndex(Index);
  } catch (const ERunError& E) {
    return E.what();
  }
  return {};
}

std::string IntText(long long V) {
  char Buf[24];
  const auto R = std::to_chars(Buf, Buf + sizeof Buf, V);
  return std::string(Buf, R.ptr);
}

// ---------------------------------------------------------------------------------------
// Reading: the context of a failure, the three conversions, rows and values

// Where the read is: the file, and the element (or attribute) being read.
struct TWhere {
  const std::string& File;
  std::string Place;  // e.g. "\"Manifold\"" or "attribute \"K\" of \"Manifold\""
};

std::string ElementPlace(pugi::xml_node E) { return Quoted(E.name()); }

std::string AttributePlace(pugi::xml_node E, const char* Attr) {
  return "attribute " + Quoted(Attr) + " of " + Quoted(E.name());
}

// A decimal integer (an optional sign and digits within 32 bits); anything else, the empty
// text of an absent attribute included, ends the read.
int IntegerOf(const std::string& Text, const TWhere& W) {
  try {
    return SVMStrToInt(Text);
  } catch (const ERunError& E) {
    Fail(W.File, W.Place, E.what());
  }
}

// A real; anything else ends the read.
double StrictOf(std::string_view Text, const TWhere& W) {
  double V = 0.0;
  if (!SVMStrToFloat(std::string(Text), V)) Fail(W.File, W.Place, Quoted(Text) + " is an invalid float");
  return V;
}

std::string AttrText(pugi::xml_node E, const char* Name) { return E.attribute(Name).value(); }

// A width or a noise precision: a positive finite real (a zero or negative one would
// divide by zero in the basis functions or the E-step).
double PositiveOf(std::string_view Text, const TWhere& W) {
  const double V = StrictOf(Text, W);
  if (!(std::isfinite(V) && V > 0.0)) Fail(W.File, W.Place, Quoted(Text) + " is not a positive number");
  return V;
}

double PositiveAttr(pugi::xml_node E, const char* Name, const std::string& File) {
  return PositiveOf(AttrText(E, Name), TWhere{File, AttributePlace(E, Name)});
}

int IntegerAttr(pugi::xml_node E, const char* Name, const std::string& File) {
  return IntegerOf(AttrText(E, Name), TWhere{File, AttributePlace(E, Name)});
}

// The text of an element is the text of its first child; an element whose first child is
// not text (or that has none) has the empty text, which holds no row and no value.
std::string_view ElementText(pugi::xml_node E) {
  const pugi::xml_node C = E.first_child();
  if (C && (C.type() == pugi::node_pcdata || C.type() == pugi::node_cdata)) return C.value();
  return {};
}

// Row i is the i-th line; a line break after the last row adds no row. The parser has
// turned every line end into a line feed.
std::vector<std::string_view> SplitRows(std::string_view Text) {
  std::vector<std::string_view> Rows;
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find('\n', Start);
    if (End == std::string_view::npos) End = Text.size();
    Rows.push_back(Text.substr(Start, End - Start));
    Start = End + 1;
  }
  return Rows;
}

bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\r'; }

// Values are separated by every "," and by every run of blanks, tabs and line breaks;
// blanks next to a "," belong to that separator. Two "," in a row enclose an empty value.
void SplitValues(std::string_view Text, std::vector<std::string_view>& Values) {
  Values.clear();
  size_t P = 0;
  const size_t N = Text.size();
  while (P < N && IsBlank(Text[P])) ++P;
  if (P == N) return;
  for (;;) {
    const size_t Start = P;
    while (P < N && Text[P] != ',' && !IsBlank(Text[P])) ++P;
    Values.push_back(Text.substr(Start, P - Start));
    while (P < N && IsBlank(Text[P])) ++P;
    if (P == N) return;
    if (Text[P] == ',') {
      ++P;
      while (P < N && IsBlank(Text[P])) ++P;
      if (P == N) {
        Values.push_back({});
        return;
      }
    }
  }
}

// Row Index (from 0) of an element's text.
std::string_view RowAt(const std::vector<std::string_view>& Rows, int Index, const std::string& File,
                       pugi::xml_node E) {
  if (Index < 0 || static_cast<size_t>(Index) >= Rows.size())
    Fail(File, ElementPlace(E) + " row " + IntText(Index + 1), ListIndexText(Index));
  return Rows[static_cast<size_t>(Index)];
}

// Value Index (from 0) of a row, Place naming the row.
std::string_view ValueAt(const std::vector<std::string_view>& Values, int Index, const TWhere& W) {
  if (Index < 0 || static_cast<size_t>(Index) >= Values.size()) Fail(W.File, W.Place, ListIndexText(Index));
  return Values[static_cast<size_t>(Index)];
}

std::string RowPlace(pugi::xml_node E, int Row) { return ElementPlace(E) + " row " + IntText(Row); }

// A size that a matrix can hold. The dense reader leaves 0 to the model's guard, which
// ends the program; the sparse reader refuses it here.
void CheckSize(int Value, const char* Name, bool ZeroAllowed, const std::string& File, pugi::xml_node E) {
  if ((Value == 0 && ZeroAllowed) || (Value >= 1 && Value <= MaxSize)) return;
  Fail(File, ElementPlace(E),
       std::string(Name) + " (" + IntText(Value) + ") out of range 1.." + IntText(MaxSize));
}

const char* NodeKindName(pugi::xml_node_type T) {
  switch (T) {
    case pugi::node_pcdata: return "text";
    case pugi::node_cdata: return "a CDATA section";
    case pugi::node_comment: return "a comment";
    case pugi::node_pi: return "a processing instruction";
    case pugi::node_declaration: return "a declaration";
    case pugi::node_doctype: return "a document type declaration";
    default: return "a node";
  }
}

// Line and column (from 1) of a byte offset.
std::string PositionText(const std::string& Buf, ptrdiff_t Offset) {
  if (Offset < 0) Offset = 0;
  if (static_cast<size_t>(Offset) > Buf.size()) Offset = static_cast<ptrdiff_t>(Buf.size());
  long long Line = 1, Col = 1;
  for (ptrdiff_t i = 0; i < Offset; ++i) {
    if (Buf[static_cast<size_t>(i)] == '\n') {
      ++Line;
      Col = 1;
    } else {
      ++Col;
    }
  }
  return "line " + IntText(Line) + ", column " + IntText(Col);
}

// The whole file; a file that does not open or read is the platform's file-open failure.
std::string ReadWholeFile(const std::string& Name) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> F(std::fopen(Name.c_str(), "rb"), &std::fclose);
  if (!F) RaiseFileOpen(Name);
  std::string Buf;
  char Chunk[1 << 16];
  for (;;) {
    const size_t Got = std::fread(Chunk, 1, sizeof Chunk, F.get());
    Buf.append(Chunk, Got);
    if (Got < sizeof Chunk) break;
  }
  if (std::ferror(F.get())) RaiseFileOpen(Name);
  return Buf;
}

// ---------------------------------------------------------------------------------------
// Writing

// Name length first, then character code: D, N, Type, nIter, Preprocess.
bool AttrBefore(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return A.size() < B.size();
  return A < B;
}

// The writer's values never hold these characters; escaped all the same so that the file
// stays well-formed whatever a model holds.
void AppendEscaped(std::string& Out, std::string_view S, bool InAttribute) {
  if (S.find_first_of(InAttribute ? "&<>\"" : "&<>") == std::string_view::npos) {
    Out += S;
    return;
  }
  for (char C : S) {
    switch (C) {
      case '&': Out += "&amp;"; break;
      case '<': Out += "&lt;"; break;
      case '>': Out += "&gt;"; break;
      case '"': Out += InAttribute ? "&quot;" : "\""; break;
      default: Out += C;
    }
  }
}

void AppendStartTag(std::string& Out, pugi::xml_node E) {
  std::vector<std::pair<std::string, std::string>> Attrs;
  for (pugi::xml_attribute A : E.attributes()) Attrs.emplace_back(A.name(), A.value());
  std::stable_sort(Attrs.begin(), Attrs.end(),
                   [](const auto& A, const auto& B) { return AttrBefore(A.first, B.first); });
  Out += '<';
  Out += E.name();
  for (const auto& [Name, Value] : Attrs) {
    Out += ' ';
    Out += Name;
    Out += "=\"";
    AppendEscaped(Out, Value, true);
    Out += '"';
  }
  Out += '>';
}

// Text rows end with a line feed in the document and with CR LF in the file.
void AppendText(std::string& Out, std::string_view Text) {
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find('\n', Start);
    const bool Break = End != std::string_view::npos;
    if (!Break) End = Text.size();
    AppendEscaped(Out, Text.substr(Start, End - Start), false);
    if (Break) Out += "\r\n";
    Start = End + 1;
  }
}

// The bytes of the document: the declaration, the root's start tag, one child element per
// block of lines (its first row on its start tag's line, the closing tag in the first
// column), the root's closing tag.
std::string Serialize(pugi::xml_node Root) {
  size_t Size = 256;
  for (pugi::xml_node C : Root.children())
    for (pugi::xml_node T : C.children()) Size += std::char_traits<char>::length(T.value()) * 105 / 100 + 64;
  std::string Out;
  Out.reserve(Size);
  Out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
  AppendStartTag(Out, Root);
  Out += "\r\n";
  for (pugi::xml_node C : Root.children()) {
    Out += "  ";
    AppendStartTag(Out, C);
    for (pugi::xml_node T : C.children()) AppendText(Out, T.value());
    Out += "</";
    Out += C.name();
    Out += ">\r\n";
  }
  Out += "</";
  Out += Root.name();
  Out += ">\r\n";
  return Out;
}

// Joins lines, each followed by a line feed.
std::string JoinRows(const std::vector<std::string>& Lines) {
  size_t Size = 0;
  for (const std::string& L : Lines) Size += L.size() + 1;
  std::string T;
  T.reserve(Size);
  for (const std::string& L : Lines) {
    T += L;
    T += '\n';
  }
  return T;
}

// Rows 1..Rows of A over columns Lb2..Ub2: the fixed text through the numeric text block,
// or the general text with 15 significant digits.
std::string MatrixText(const TMatrix& A, int Rows, int Lb2, int Ub2, bool General) {
  if (Rows < 1) return {};
  if (!General) {
    TStringList L;
    PrintMat(A, 1, Rows, Lb2, Ub2, L);
    return JoinRows(L.Lines());
  }
  std::vector<std::string> Lines(static_cast<size_t>(Rows));
  const int Width = std::max(1, Ub2 - Lb2 + 1);
  ParallelFor(1, Rows, static_cast<long>(Rows) * Width * 64, [&](int r) {
    std::string& Line = Lines[static_cast<size_t>(r - 1)];
    const double* Row = A[static_cast<size_t>(r)].data();
    Line = GeneralNumText(Row[Lb2], 15);
    for (int c = Lb2 + 1; c <= Ub2; ++c) {
      Line += ',';
      Line += GeneralNumText(Row[c], 15);
    }
  });
  return JoinRows(Lines);
}

std::string VectorText(const TVector& V, int Ub) {
  if (Ub < 1) return {};
  TStringList L;
  PrintVec(V, 1, Ub, L);
  return JoinRows(L.Lines());
}

void RequireMatrix(const TMatrix& A, int Rows, int Lb2, int Ub2, const char* Name, const std::string& File) {
  // The block writes the element at Lb2 of every row even when Ub2 is below it.
  if (CoversRows(A, Rows, std::max(Lb2, Ub2))) return;
  Fail(File, "",
       std::string("the model's ") + Name + " does not cover rows 1.." + IntText(Rows) + ", columns " + IntText(Lb2) +
           ".." + IntText(Ub2) + "; nothing was written");
}

void RequireVector(const TVector& V, int Count, const char* Name, const std::string& File) {
  if (CoversLength(V, Count)) return;
  Fail(File, "", std::string("the model's ") + Name + " does not cover 1.." + IntText(Count) + "; nothing was written");
}

pugi::xml_node AppendElement(pugi::xml_node Parent, const char* Name, const std::string& Text) {
  pugi::xml_node E = Parent.append_child(Name);
  if (!Text.empty()) E.append_child(pugi::node_pcdata).set_value(Text.c_str());
  return E;
}

void SetAttr(pugi::xml_node E, const char* Name, const std::string& Value) {
  E.append_attribute(Name).set_value(Value.c_str());
}

// The first element named Name among the descendants of E, in document order.
pugi::xml_node FirstDescendant(pugi::xml_node E, const char* Name) {
  pugi::xml_node N = E.first_child();
  while (N) {
    if (N.type() == pugi::node_element && std::string_view(N.name()) == Name) return N;
    if (N.first_child()) {
      N = N.first_child();
      continue;
    }
    while (N && !N.next_sibling() && N != E) N = N.parent();
    if (!N || N == E) break;
    N = N.next_sibling();
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------

TGTMXML::TGTMXML() = default;

TGTMXML::~TGTMXML() = default;

void TGTMXML::WriteGTMModel(const TGTMBase& AGTM, const std::string& XMLNme) {
  const auto* Full = dynamic_cast<const TGTMFull*>(&AGTM);
  const auto* Sparse = dynamic_cast<const TGTMSparse*>(&AGTM);
  const auto* Classic = dynamic_cast<const TcGTM*>(&AGTM);
  const auto* Multi = dynamic_cast<const TuGTMMN*>(&AGTM);
  const int DD = AGTM.D(), KK = AGTM.K(), MM = AGTM.M();

  // Everything the file will hold is checked and made before the file is touched.
  if (Classic) {
    RequireVector(Full->Mean(), DD, "Mean", XMLNme);
    RequireVector(Full->SD(), DD, "SD", XMLNme);
    RequireMatrix(Full->PC123(), DD, 1, 3, "PC123", XMLNme);
  }
  if (Full || Sparse) RequireMatrix(AGTM.W(), DD, 0, MM, "W", XMLNme);
  RequireMatrix(AGTM.MatX(), KK, 1, 2, "MatX", XMLNme);
  RequireMatrix(AGTM.MatM(), MM, 1, 2, "MatM", XMLNme);

  auto Doc = std::make_unique<TDocument>();
  Doc->FileName = XMLNme;
  pugi::xml_node Root = Doc->Doc.append_child("GTM");
  Doc->RootNode = Root;
  if (Classic) SetAttr(Root, "Type", "BISHOP");
  if (Multi) SetAttr(Root, "Type", "MULTINOMIAL");
  SetAttr(Root, "N", IntText(AGTM.N()));
  SetAttr(Root, "D", IntText(DD));
  SetAttr(Root, "nIter", IntText(AGTM.NIter()));

  // A multinomial model's weights are about 1/D each: five decimals would zero whole
  // descriptor rows, so they and the width keep 15 significant digits.
  auto Real = [&](double X) { return Multi ? GeneralNumText(X, 15) : FixedNumText(X, 5); };
  auto AppendManifold = [&] {
    pugi::xml_node E = AppendElement(Root, "Manifold", MatrixText(AGTM.W(), DD, 0, MM, Multi != nullptr));
    SetAttr(E, "K", IntText(KK));
    SetAttr(E, "M", IntText(MM));
    SetAttr(E, "D", IntText(DD));
    SetAttr(E, "sigma", Real(AGTM.Sigma()));
    if (Classic) {
      SetAttr(E, "beta", FixedNumText(Classic->Beta(), 5));
      SetAttr(E, "alpha", FixedNumText(Classic->Alpha(), 5));
    }
    Doc->Node = E;
  };

  if (Full) {
    SetAttr(Root, "Preprocess", IntText(Full->IStd()));
    if (Classic) {
      SetAttr(AppendElement(Root, "Mean", VectorText(Full->Mean(), DD)), "D", IntText(DD));
      SetAttr(AppendElement(Root, "SD", VectorText(Full->SD(), DD)), "D", IntText(DD));
      SetAttr(AppendElement(Root, "PC123", MatrixText(Full->PC123(), DD, 1, 3, false)), "D", IntText(DD));
    }
    AppendManifold();
  }
  if (Sparse) AppendManifold();
  AppendElement(Root, "LatentSamples", MatrixText(AGTM.MatX(), KK, 1, 2, false));
  Doc->Node = AppendElement(Root, "LatentTraits", MatrixText(AGTM.MatM(), MM, 1, 2, false));

  const std::string Bytes = Serialize(Root);
  // The object holds the document of its last write, also when the file fails.
  FDoc = std::move(Doc);
  // A failure leaves an earlier model file of that name as it was.
  SaveFileSafely(XMLNme, Bytes);
}

namespace {

// Parses the file into Doc: blank text between elements dropped, line ends turned into line
// feeds, comments and processing instructions kept so that the readers can refuse them.
void LoadDocument(pugi::xml_document& Doc, const std::string& Name) {
  const std::string Buf = ReadWholeFile(Name);
  const pugi::xml_parse_result R =
      Doc.load_buffer(Buf.data(), Buf.size(), pugi::parse_default | pugi::parse_comments | pugi::parse_pi,
                      pugi::encoding_auto);
  if (!R) Fail(Name, "", std::string("not well-formed XML (") + R.description() + " at " + PositionText(Buf, R.offset) + ")");
  int Elements = 0;
  for (pugi::xml_node C : Doc.children()) {
    if (C.type() == pugi::node_element) ++Elements;
    if (C.type() == pugi::node_pcdata || C.type() == pugi::node_cdata)
      Fail(Name, "", "not well-formed XML (text outside the root element)");
  }
  if (Elements != 1) Fail(Name, "", "not well-formed XML (" + IntText(Elements) + " root elements)");
}

// Visits the children of Root in document order; anything but an element ends the read.
template <class F>
void ForEachChildElement(pugi::xml_node Root, const std::string& File, F&& Visit) {
  int Position = 0;
  for (pugi::xml_node C = Root.first_child(); C; C = C.next_sibling()) {
    ++Position;
    if (C.type() != pugi::node_element)
      Fail(File, "node " + IntText(Position) + " under " + ElementPlace(Root),
           std::string("Invalid type cast (") + NodeKindName(C.type()) + " is not an element)");
    Visit(C);
  }
}

}  // namespace

std::unique_ptr<TGTMXML::TDocument> TGTMXML::TDocument::Load(const std::string& Name) {
  auto Doc = std::make_unique<TDocument>();
  Doc->FileName = Name;
  LoadDocument(Doc->Doc, Name);
  Doc->RootNode = Doc->Doc.document_element();
  return Doc;
}

void TGTMXML::ReadGTMModel(TGTMFull& AGTMFull, const std::string& XMLNme) {
  // A failed parse leaves no document held.
  FDoc.reset();
  FDoc = TDocument::Load(XMLNme);

  const pugi::xml_node Root = FDoc->RootNode;
  AGTMFull.SetN(IntegerAttr(Root, "N", XMLNme));
  AGTMFull.SetD(IntegerAttr(Root, "D", XMLNme));
  AGTMFull.SetNIter(IntegerAttr(Root, "nIter", XMLNme));
  AGTMFull.SetIStd(IntegerAttr(Root, "Preprocess", XMLNme));

  ForEachChildElement(Root, XMLNme, [&](pugi::xml_node C) {
    FDoc->Node = C;
    ReadNode(AGTMFull);
  });
}

void TGTMXML::ReadGTMModel(TGTMSparse& AGTMSparse, const std::string& XMLNme) {
  FDoc.reset();
  FDoc = TDocument::Load(XMLNme);

  const pugi::xml_node Root = FDoc->RootNode;
  AGTMSparse.SetN(IntegerAttr(Root, "N", XMLNme));
  AGTMSparse.SetD(IntegerAttr(Root, "D", XMLNme));
  AGTMSparse.SetNIter(IntegerAttr(Root, "nIter", XMLNme));

  ForEachChildElement(Root, XMLNme, [&](pugi::xml_node C) {
    FDoc->Node = C;
    ReadNode(AGTMSparse);
  });
}

void TGTMXML::ReadGTMModel(TRGtmOptions& AGTMOpt, const std::string& XMLNme) {
  FDoc.reset();
  FDoc = TDocument::Load(XMLNme);

  const pugi::xml_node Root = FDoc->RootNode;
  const std::string Type = AttrText(Root, "Type");
  const EGTMType T = (Type == "BISHOP" || Type == "INCREMENTAL") ? BISHOP : Type == "MULTINOMIAL" ? MULTINOMIAL : UNK;
  AGTMOpt.SetGTMType(T);
  if (T == BISHOP) {
    const std::string Pre = AttrText(Root, "Preprocess");
    if (!Pre.empty()) AGTMOpt.SetPreprocess(IntegerOf(Pre, TWhere{XMLNme, AttributePlace(Root, "Preprocess")}));
  }

  const pugi::xml_node E = FirstDescendant(Root, "Manifold");
  if (!E) return;
  FDoc->Node = E;
  AGTMOpt.SetNSamples(IntegerAttr(E, "K", XMLNme));
  AGTMOpt.SetNCenters(IntegerAttr(E, "M", XMLNme));
  AGTMOpt.SetSigma(PositiveAttr(E, "sigma", XMLNme));
  if (T == BISHOP) {
    const std::string A = AttrText(E, "alpha");
    if (!A.empty()) AGTMOpt.SetAlpha(StrictOf(A, TWhere{XMLNme, AttributePlace(E, "alpha")}));
  }
}

namespace {

// The shared readers of the element kinds; every number of a model file converts completely.

// Rows 1..Count of the element's text, each of at least Cols values, every value strict:
// Put(r, c, value) for c = 0..Cols - 1.
template <class FPut>
void ReadRows(pugi::xml_node E, int Count, int Cols, const std::string& File, FPut&& Put) {
  const std::vector<std::string_view> Rows = SplitRows(ElementText(E));
  std::vector<std::string_view> Values;
  for (int r = 1; r <= Count; ++r) {
    SplitValues(RowAt(Rows, r - 1, File, E), Values);
    const TWhere W{File, RowPlace(E, r)};
    for (int c = 0; c < Cols; ++c) Put(r, c, StrictOf(ValueAt(Values, c, W), W));
  }
}

// MatX or MatM: Count rows of two values.
void ReadLattice(TMatrix& A, int Count, pugi::xml_node E, const std::string& File) {
  ReadRows(E, Count, 2, File, [&](int r, int c, double V) { A[static_cast<size_t>(r)][static_cast<size_t>(c + 1)] = V; });
}

// W: rows 1..D of M + 1 values (column 0 first).
void ReadWeights(TMatrix& A, int DD, int MM, pugi::xml_node E, const std::string& File) {
  ReadRows(E, DD, MM + 1, File, [&](int r, int c, double V) { A[static_cast<size_t>(r)][static_cast<size_t>(c)] = V; });
}

// Mean or SD: values 1..D of the whole text, which the writer puts on one row; a failure
// names the row and the value within it.
void ReadVector(TVector& V, int DD, pugi::xml_node E, const std::string& File) {
  const std::vector<std::string_view> Rows = SplitRows(ElementText(E));
  std::vector<std::string_view> Values;
  int i = 1;
  for (size_t r = 0; r < Rows.size() && i <= DD; ++r) {
    SplitValues(Rows[r], Values);
    const TWhere W{File, RowPlace(E, static_cast<int>(r) + 1)};
    for (size_t v = 0; v < Values.size() && i <= DD; ++v, ++i) V[static_cast<size_t>(i)] = StrictOf(Values[v], W);
  }
  if (i <= DD) {
    // Too few values: the list-index failure of the first missing one, in the last row.
    const int Last = std::max(static_cast<int>(Rows.size()), 1);
    if (!Rows.empty()) SplitValues(Rows.back(), Values);
    Fail(File, RowPlace(E, Last), ListIndexText(Rows.empty() ? 0 : static_cast<long long>(Values.size())));
  }
}

}  // namespace

void TGTMXML::ReadNode(TGTMFull& AGTMFull) {
  if (!FDoc || !FDoc->Node) return;
  const pugi::xml_node E = FDoc->Node;
  const std::string& File = FDoc->FileName;
  const std::string_view Name = E.name();
  const int DD = AGTMFull.D();

  if (Name == "Mean" || Name == "SD") {
    const bool IsMean = Name == "Mean";
    CheckSize(DD, "D", true, File, E);
    if (IsMean)
      AGTMFull.DimMean();
    else
      AGTMFull.DimSD();
    ReadVector(IsMean ? AGTMFull.Mean() : AGTMFull.SD(), DD, E, File);
  } else if (Name == "Manifold") {
    AGTMFull.SetK(IntegerAttr(E, "K", File));
    AGTMFull.SetM(IntegerAttr(E, "M", File));
    AGTMFull.SetSigma(PositiveAttr(E, "sigma", File));
    // A file without "beta" gives 0, as it always did; one that has it must hold a
    // usable precision.
    const std::string Beta = AttrText(E, "beta");
    AGTMFull.SetBeta(Beta.empty() ? 0.0 : PositiveAttr(E, "beta", File));
    const int KK = AGTMFull.K(), MM = AGTMFull.M();
    CheckSize(KK, "K", true, File, E);
    CheckSize(MM, "M", true, File, E);
    CheckSize(DD, "D", true, File, E);
    AGTMFull.DimW();
    ReadWeights(AGTMFull.W(), DD, MM, E, File);
  } else if (Name == "PC123") {
    CheckSize(DD, "D", true, File, E);
    AGTMFull.DimPC123();
    TMatrix& PC = AGTMFull.PC123();
    ReadRows(E, DD, 3, File, [&](int r, int c, double V) { PC[static_cast<size_t>(r)][static_cast<size_t>(c + 1)] = V; });
  } else if (Name == "LatentSamples") {
    CheckSize(AGTMFull.K(), "K", true, File, E);
    AGTMFull.DimMatX();
    ReadLattice(AGTMFull.MatX(), AGTMFull.K(), E, File);
  } else if (Name == "LatentTraits") {
    CheckSize(AGTMFull.M(), "M", true, File, E);
    AGTMFull.DimMatM();
    ReadLattice(AGTMFull.MatM(), AGTMFull.M(), E, File);
  } else {
    WriteLnStdOut("XML reader - ignored node: " + std::string(Name));
  }
}

void TGTMXML::ReadNode(TGTMSparse& AGTMSparse) {
  if (!FDoc || !FDoc->Node) return;
  const pugi::xml_node E = FDoc->Node;
  const std::string& File = FDoc->FileName;
  const std::string_view Name = E.name();

  if (Name == "Manifold") {
    AGTMSparse.SetK(IntegerAttr(E, "K", File));
    AGTMSparse.SetM(IntegerAttr(E, "M", File));
    AGTMSparse.SetSigma(PositiveAttr(E, "sigma", File));
    const int DD = AGTMSparse.D(), KK = AGTMSparse.K(), MM = AGTMSparse.M();
    CheckSize(DD, "D", false, File, E);
    CheckSize(KK, "K", false, File, E);
    CheckSize(MM, "M", false, File, E);
    AGTMSparse.DimW(DD, MM);
    ReadWeights(AGTMSparse.W(), DD, MM, E, File);
  } else if (Name == "LatentSamples") {
    CheckSize(AGTMSparse.K(), "K", false, File, E);
    AGTMSparse.DimMatX();
    ReadLattice(AGTMSparse.MatX(), AGTMSparse.K(), E, File);
  } else if (Name == "LatentTraits") {
    CheckSize(AGTMSparse.M(), "M", false, File, E);
    AGTMSparse.DimMatM();
    ReadLattice(AGTMSparse.MatM(), AGTMSparse.M(), E, File);
  }
}

// ---------------------------------------------------------------------------------------
// Result files

namespace {

[[noreturn]] void FailResult(const std::string& Base, const std::string& What) {
  throw ERunError("Result files " + Quoted(Base) + ": " + What + "; nothing was written");
}

void AppendPair(std::string& Line, int K, const std::string& Value) {
  char Buf[16];
  Line += ' ';
  const auto R = std::to_chars(Buf, Buf + sizeof Buf, K);
  Line.append(Buf, R.ptr);
  Line += ':';
  Line += Value;
}

// Lines of the responsibility file, one per data row.
void ResponsibilityLines(const TGTMBase& G, const TcGTM* Classic, TStringList& List) {
  const int NN = G.N(), KK = G.K();
  const TMatrix& R = G.R();
  std::vector<const double*> Rk(static_cast<size_t>(KK) + 1);
  for (int k = 1; k <= KK; ++k) Rk[static_cast<size_t>(k)] = R[static_cast<size_t>(k)].data();
  std::vector<std::string> Lines(static_cast<size_t>(NN));
  // A line walks one column of R; consecutive rows share the cache lines of every node's
  // row, so a chunk of rows reads each line once. One buffer per chunk, each line copied
  // out at its final size.
  ParallelChunks(1, NN, static_cast<long>(NN) * KK * 4, [&](int From, int To) {
    std::string Buf;
    for (int i = From; i <= To; ++i) {
      Buf.clear();
      Buf += Classic ? GeneralNumText(Classic->LLM()[static_cast<size_t>(i)], 8) : std::string("?");
      for (int k = 1; k < KK; ++k) {
        const double V = Rk[static_cast<size_t>(k)][i];
        // A NaN is left out like a small value.
        if (!std::isnan(V) && V > 1E-5) AppendPair(Buf, k, GeneralNumText(V, 8));
      }
      const double V = Rk[static_cast<size_t>(KK)][i];
      AppendPair(Buf, KK, !std::isnan(V) && V > 1E-5 ? GeneralNumText(V, 8) : std::string("0"));
      Lines[static_cast<size_t>(i - 1)] = Buf;
    }
  });
  for (std::string& L : Lines) List.Add(std::move(L));
}

}  // namespace

void WriteGTMMat(const TGTMBase& AGTM, const std::string& FleName, bool B3D, bool BRMat) {
  const auto* Classic = dynamic_cast<const TcGTM*>(&AGTM);
  const int NN = AGTM.N(), KK = AGTM.K(), DD = AGTM.D();
  const bool HasR = !AGTM.R().empty();
  const bool HasPrj = !AGTM.MatPrj().empty();
  const bool Manifold = Classic != nullptr && B3D;

  // The sizes are checked before any file is begun: arrays smaller than N, K and D say
  // would be read out of bounds.
  if (HasR && NN >= 1) {
    if (KK < 1 || !CoversRows(AGTM.R(), KK, NN))
      FailResult(FleName, "the responsibilities R do not cover nodes 1.." + IntText(KK) + " and rows 1.." + IntText(NN));
    if (Classic && !CoversLength(Classic->LLM(), NN))
      FailResult(FleName, "the row log-likelihoods LLM do not cover rows 1.." + IntText(NN));
  }
  if (HasPrj && !CoversRows(AGTM.MatPrj(), NN, 2))
    FailResult(FleName, "the projections MatPrj do not cover rows 1.." + IntText(NN));
  if (Manifold) {
    if (!CoversRows(Classic->MatY(), KK, std::max(DD, 1)))
      FailResult(FleName, "the node images MatY do not cover nodes 1.." + IntText(KK) + " and columns 1.." + IntText(DD));
    if (!CoversRows(Classic->PC123(), DD, 3))
      FailResult(FleName, "the principal axes PC123 do not cover rows 1.." + IntText(DD));
  }

  TStringList List;
  if (HasR) {
    if (BRMat) {
      PrintMatT(AGTM.R(), "R", 1, KK, 1, NN, List);
      List.AppendToFile(ReplaceFileExt(FleName, "R.mat"));
      List.Clear();
    }
    ResponsibilityLines(AGTM, Classic, List);
    List.AppendToFile(ReplaceFileExt(FleName, "R.svm"));
    List.Clear();
  }
  if (HasPrj) {
    PrintMat(AGTM.MatPrj(), "Proj", 1, NN, 1, 2, List);
    List.AppendToFile(ReplaceFileExt(FleName, "Prj.mat"));
    List.Clear();
  }
  if (Manifold) {
    const TMatrix& Y = Classic->MatY();
    const TMatrix& PC = Classic->PC123();
    PrintMat(Y, "WPhi", 1, KK, 1, DD, List);
    List.SaveToFile(ReplaceFileExt(FleName, "WPhi.mat"));
    List.Clear();
    PrintMat(PC, "PC123", 1, DD, 1, 3, List);
    List.SaveToFile(ReplaceFileExt(FleName, "PC123.mat"));
    List.Clear();

    // The node images on the three axes.
    const TMatrix P = OnPrincipalAxes(Y, KK, DD, PC);
    FPCheck();
    PrintMat(P, "WPhi3D", 1, KK, 1, 3, List);
    List.SaveToFile(ReplaceFileExt(FleName, "WPhi3D.mat"));
    List.Clear();
  }
}
