#pragma once
// Line-wise reader of a text file. A line ends at LF, at CR, or at CR LF; a line break
// after the last line adds no line, so an empty file has no line and "a\n\n" has two.
#include <cstdio>
#include <string>
#include <vector>

class TFileReader {
public:
  // Opens the file; a file that does not open raises "Unable to open file \"NAME\"".
  explicit TFileReader(const std::string& FileName);
  ~TFileReader();
  TFileReader(const TFileReader&) = delete;
  TFileReader& operator=(const TFileReader&) = delete;

  // True when no line remains.
  bool Eof();
  // The next line without its break; "" at the end of the file.
  std::string ReadLn();
  // Appends the next line, without its break, to Text (nothing at the end of the file).
  void AppendLn(std::string& Text);
  // Back to the first line.
  void Reset();
  const std::string& FileName() const { return FFileName; }

private:
  bool Fill();  // false at the end of the file
  int Peek();   // next byte or -1
  int Get();

  std::string FFileName;
  std::FILE* FFile = nullptr;
  std::vector<char> FBuf;
  size_t FPos = 0, FLen = 0;
};
