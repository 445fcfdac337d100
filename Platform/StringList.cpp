/*
 * Keeps the lines of a TStringList in a vector. Each method that changes the list checks its
 * position first, changes the vector, then calls Changed, so an OnChange listener always sees the
 * new state. Saving writes each line followed by CR LF through a TSafeFile and commits only at the
 * end. Loading reads every line with TFileReader before it replaces the list.
 */
#include "Platform/StringList.h"

#include "Platform/FileReader.h"
#include "Platform/PlatformErrors.h"
#include "Platform/SafeFile.h"

int TStringList::Add(const std::string& S) {
  FItems.push_back(S);
  Changed();
  // Count is taken after the push, so the first Add returns 0.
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
  // Index may equal Count here, and inserting there appends.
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

void TStringList::WriteTo(const std::string& FileName, bool Append) const {
  TSafeFile F(FileName, Append ? TSafeFile::EMode::Append : TSafeFile::EMode::Replace);
  // Line by line through the writer's buffer: a result file can be far larger than one of
  // its lines, and the list already holds all of it once.
  for (const auto& S : FItems) {
    F.Write(S);
    F.Write("\r\n");
  }
  F.Commit();
}

void TStringList::SaveToFile(const std::string& FileName) const { WriteTo(FileName, false); }

void TStringList::AppendToFile(const std::string& FileName) const { WriteTo(FileName, true); }

void TStringList::LoadFromFile(const std::string& FileName) {
  TFileReader R(FileName);
  std::vector<std::string> Lines;
  while (!R.Eof()) Lines.push_back(R.ReadLn());
  // The lines are collected apart first, so a failing open or read leaves the list and its
  // listener untouched.
  FItems = std::move(Lines);
  Changed();
}
