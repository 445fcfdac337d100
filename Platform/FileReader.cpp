/*
 * Reads a file through a 64 KB buffer that Fill refills only once drained; every read draws from
 * it.
 */
#include "Platform/FileReader.h"

#include "Platform/PlatformErrors.h"

TFileReader::TFileReader(const std::string& FileName) : FFileName(FileName), FBuf(1 << 16) {
  FFile = std::fopen(FileName.c_str(), "rb");
  if (!FFile) RaiseFileOpen(FileName);
}

TFileReader::~TFileReader() {
  if (FFile) std::fclose(FFile);
}

bool TFileReader::Fill() {
  if (FPos < FLen) return true;
  FPos = 0;
  FLen = std::fread(FBuf.data(), 1, FBuf.size(), FFile);
  return FLen > 0;
}

int TFileReader::Peek() { return Fill() ? static_cast<unsigned char>(FBuf[FPos]) : -1; }

int TFileReader::Get() { return Fill() ? static_cast<unsigned char>(FBuf[FPos++]) : -1; }

bool TFileReader::Eof() { return Peek() < 0; }

std::string TFileReader::ReadLn() {
  std::string Line;
  AppendLn(Line);
  return Line;
}

void TFileReader::AppendLn(std::string& Line) {
  while (Fill()) {
    // Copy up to the next break in one go.
    size_t Start = FPos;
    while (FPos < FLen && FBuf[FPos] != '\n' && FBuf[FPos] != '\r') ++FPos;
    Line.append(FBuf.data() + Start, FPos - Start);
    // With no break left in this buffer, the loop refills and keeps appending, so a line longer
    // than the buffer is joined.
    if (FPos < FLen) {
      char C = FBuf[FPos++];
      // Peek may refill the buffer, so a CR LF split across two reads still ends one line.
      if (C == '\r' && Peek() == '\n') ++FPos;
      return;
    }
  }
}

void TFileReader::Reset() {
  std::rewind(FFile);
  FPos = FLen = 0;
}
