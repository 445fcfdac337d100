#pragma once
// Fixture files of the Quilmor tests and small files written for one case.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

inline std::string Fixture(const std::string& Name) { return std::string(QUILMOR_TEST_DATA_DIR) + "/" + Name; }

// A folder of its own for each test, removed afterwards.
class TTempDir {
public:
  TTempDir() {
    const auto* Info = testing::UnitTest::GetInstance()->current_test_info();
    FDir = std::filesystem::temp_directory_path() /
           ("quilmor_" + std::to_string(::getpid()) + "_" + (Info ? Info->test_suite_name() : "x") + "_" +
            (Info ? Info->name() : "y"));
    std::filesystem::remove_all(FDir);
    std::filesystem::create_directories(FDir);
  }
  ~TTempDir() {
    std::error_code Ec;
    std::filesystem::remove_all(FDir, Ec);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  std::string P(const std::string& Name) const { return (FDir / Name).string(); }
  // Writes the lines, each ending with CR LF, as the trainer writes its files.
  std::string Write(const std::string& Name, const std::vector<std::string>& Lines) const {
    std::ofstream Out(P(Name), std::ios::binary);
    for (const auto& L : Lines) Out << L << "\r\n";
    return P(Name);
  }

private:
  std::filesystem::path FDir;
};

// A titled block of coordinate rows.
inline std::vector<std::string> Block(const std::string& Title, const std::vector<std::string>& Rows) {
  std::vector<std::string> L{"*.*.*.*.*/ " + Title + " \\*.*.*.*.*"};
  L.insert(L.end(), Rows.begin(), Rows.end());
  L.push_back(".*.*.*.*.\\ " + Title + " /.*.*.*.*.");
  return L;
}

// The lines of a model file around its latent-sample rows (the first on the tag's line).
inline std::vector<std::string> ModelLines(const std::vector<std::string>& Samples) {
  std::vector<std::string> L{"<?xml version=\"1.0\" encoding=\"utf-8\"?>",
                             "<GTM D=\"3\" N=\"2\" Type=\"BISHOP\" nIter=\"12\" Preprocess=\"1\">"};
  for (std::size_t i = 0; i < Samples.size(); ++i) L.push_back((i == 0 ? "  <LatentSamples>" : "") + Samples[i]);
  if (Samples.empty()) L.push_back("  <LatentSamples>");
  L.push_back("</LatentSamples>");
  L.push_back("  <LatentTraits>-1.00000,1.00000");
  L.push_back("</LatentTraits>");
  L.push_back("</GTM>");
  return L;
}
