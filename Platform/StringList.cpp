#include "Platform/StringList.h"

#include <cstdio>
#include <memory>

#include "Platform/FileReader.h"
#include "Platform/PlatformErrors.h"

int TStringList::Add(const std::string& S) {
  FItems.push_back(S);
  Changed();
  return Count() - 1;
}

int TStringList::Add(std::string&& S) {
  FItems.push_back(std::move(S));
  Changed();
  return Count() - 1;
}

const std::string& TStringList::operator[](int Index) const {
  if (Index < 0 || Index >= Count()) RaiseListIndex(Index);
  return FItems[static_cast<size_t>(Index)];
}

std::string& TStringList::operator[](int Index) {
  if (Index < 0 || Index >= Count()) RaiseListIndex(Index);
  return FItems[static_cast<size_t>(Index)];
}

void TStringList::Clear() {
  FItems.clear();
  Changed();
}

void TStringList::Delete(int Index) {
  if (Index < 0 || Index >= Count()) RaiseListIndex(Index);
  FItems.erase(FItems.begin() + Index);
  Changed();
}

void TStringList::Insert(int Index, const std::string& S) {
  if (Index < 0 || Index > Count()) RaiseListIndex(Index);
  FItems.insert(FItems.begin() + Index, S);
  Changed();
}

void TStringList::Changed() {
  if (FOnChange) FOnChange(*this);
}

std::string TStringList::Text() const {
  std::string T;
  for (const auto& S : FItems) {
    T += S;
    T += "\r\n";
  }
  return T;
}

void TStringList::WriteTo(const std::string& FileName, const char* Mode) const {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> F(std::fopen(FileName.c_str(), Mode), &std::fclose);
  if (!F) {
    if (Mode[0] == 'a') RaiseFileOpen(FileName);
    RaiseFileCreate(FileName);
  }
  std::setvbuf(F.get(), nullptr, _IOFBF, 1 << 20);
  // Line by line through the stream's buffer: a result file can be far larger than one
  // of its lines, and the list already holds all of it once.
  for (const auto& S : FItems) {
    if (std::fwrite(S.data(), 1, S.size(), F.get()) != S.size() || std::fwrite("\r\n", 1, 2, F.get()) != 2)
      RaiseFileWrite(FileName);
  }
  if (std::fclose(F.release()) != 0) RaiseFileWrite(FileName);
}

void TStringList::SaveToFile(const std::string& FileName) const { WriteTo(FileName, "wb"); }

void TStringList::AppendToFile(const std::string& FileName) const { WriteTo(FileName, "ab"); }

void TStringList::LoadFromFile(const std::string& FileName) {
  TFileReader R(FileName);
  std::vector<std::string> Lines;
  while (!R.Eof()) Lines.push_back(R.ReadLn());
  FItems = std::move(Lines);
  Changed();
}
