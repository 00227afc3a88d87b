// Runs a piece of a test in a forked child, for code that keeps
// once-per-process state (the log channel, the catalogue handle). The child
// starts the log channel afresh: a fork keeps what the parent's earlier
// tests started.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/ormslog.h"
#include "tests/support/testsupport.h"

namespace thkq::test {

struct ChildResult {
  int status = -1;  // exit code, or 128 + signal number
  int pid = 0;
  std::string out;  // standard output
  std::string err;  // standard error
};

// body returns the child's exit code; its standard output and error are
// captured. Checks belong in the parent.
template <class Body>
ChildResult InChild(Body body) {
  TempDir dir;
  const std::string out = dir.file("out"), err = dir.file("err");
  std::fflush(nullptr);
  ChildResult r;
  pid_t pid = fork();
  if (pid == 0) {
    if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) {
      _exit(125);
    }
    // The log channel as a new process has it, whatever the parent logged.
    thkq::ormsloghooks::ForgetStart();
    int code = body();
    std::fflush(nullptr);
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.pid = pid;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = ReadFile(out);
  r.err = ReadFile(err);
  return r;
}

}  // namespace thkq::test
