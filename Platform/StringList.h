#pragma once
// An ordered list of text lines. Saved files end every line with CR LF, the last too.
#include <functional>
#include <string>
#include <vector>

class TStringList {
public:
  TStringList() = default;

  // Appends S and returns its position (from 0).
  int Add(const std::string& S);
  int Add(std::string&& S);
  int Count() const { return static_cast<int>(FItems.size()); }
  // Positions from 0; a position outside raises "List index (N) out of bounds".
  const std::string& operator[](int Index) const;
  std::string& operator[](int Index);
  const std::string& Strings(int Index) const { return (*this)[Index]; }
  void Clear();
  void Delete(int Index);
  void Insert(int Index, const std::string& S);

  // Creates or replaces the file; a failure leaves the earlier file as it was (SafeFile.h).
  void SaveToFile(const std::string& FileName) const;
  // Appends to the end of an existing file, or creates it; a failure leaves the file as it
  // was (SafeFile.h).
  void AppendToFile(const std::string& FileName) const;
  // Replaces the list by the lines of the file (line ends as TFileReader reads them).
  void LoadFromFile(const std::string& FileName);
  // All lines, each followed by CR LF.
  std::string Text() const;

  const std::vector<std::string>& Lines() const { return FItems; }

  // Called after every change, with the list; a window showing the list uses it.
  void SetOnChange(std::function<void(const TStringList&)> OnChange) { FOnChange = std::move(OnChange); }

private:
  void Changed();
  void WriteTo(const std::string& FileName, bool Append) const;

  std::vector<std::string> FItems;
  std::function<void(const TStringList&)> FOnChange;
};
