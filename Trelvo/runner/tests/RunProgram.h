#pragma once
// Runs a program of the build as a child process and keeps what it wrote.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// In a cross build the programs run under the emulator that KESTO_EMULATOR names (its
// words separated by '|'); they are linked statically there, so nothing preloads into them.
inline std::vector<std::string> EmulatorWords() {
#if defined(KESTO_EMULATOR)
  std::vector<std::string> Words;
  std::string Text = KESTO_EMULATOR;
  for (std::size_t P = 0;;) {
    const std::size_t Bar = Text.find('|', P);
    Words.push_back(Text.substr(P, Bar == std::string::npos ? std::string::npos : Bar - P));
    if (Bar == std::string::npos) break;
    P = Bar + 1;
  }
  return Words;
#else
  return {};
#endif
}

// Whether LD_PRELOAD reaches the programs the tests run.
inline bool PreloadReachesPrograms() { return EmulatorWords().empty(); }

struct TProgramRun {
  int ExitCode = -1;  // -1: it did not end normally
  std::string Out, Err;
};

// Program with Args in the folder Cwd (the current one when empty), in this process's
// environment with the "NAME=VALUE" entries of Env put in; standard input is empty,
// standard output and standard error go to files read back afterwards.
inline TProgramRun RunProgram(const std::string& Program, const std::vector<std::string>& Args,
                              const std::string& Cwd = "", const std::vector<std::string>& Env = {}) {
  const std::string Tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  std::string OutName = Tmp + "/run-program-out-XXXXXX", ErrName = Tmp + "/run-program-err-XXXXXX";
  const int OutFd = mkstemp(OutName.data());
  const int ErrFd = mkstemp(ErrName.data());
  std::vector<std::string> All = EmulatorWords();
  All.push_back(Program);
  All.insert(All.end(), Args.begin(), Args.end());
  const std::string Exec = All.front();
  std::vector<char*> Argv;
  for (auto& A : All) Argv.push_back(A.data());
  Argv.push_back(nullptr);
  std::vector<std::string> Vars = Env;
  for (char** E = environ; *E; ++E) {
    const std::string V = *E;
    const std::string Name = V.substr(0, V.find('=') + 1);
    if (std::none_of(Env.begin(), Env.end(), [&](const std::string& X) { return X.rfind(Name, 0) == 0; }))
      Vars.push_back(V);
  }
  std::vector<char*> Envp;
  for (auto& V : Vars) Envp.push_back(V.data());
  Envp.push_back(nullptr);

  TProgramRun R;
  const pid_t Pid = fork();
  if (Pid == 0) {
    // Only calls that are safe between fork and exec.
    const int Null = open("/dev/null", O_RDONLY);
    if (Null < 0 || dup2(Null, 0) < 0 || dup2(OutFd, 1) < 0 || dup2(ErrFd, 2) < 0) _exit(127);
    if (!Cwd.empty() && chdir(Cwd.c_str()) != 0) _exit(127);
    execve(Exec.c_str(), Argv.data(), Envp.data());
    _exit(127);
  }
  int Status = 0;
  if (Pid > 0 && waitpid(Pid, &Status, 0) == Pid && WIFEXITED(Status)) R.ExitCode = WEXITSTATUS(Status);
  close(OutFd);
  close(ErrFd);
  const auto Slurp = [](const std::string& Name) {
    std::ifstream In(Name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
  };
  R.Out = Slurp(OutName);
  R.Err = Slurp(ErrName);
  unlink(OutName.c_str());
  unlink(ErrName.c_str());
  return R;
}
