// Thread, process and signal shells: this platform starts no threads or
// processes through them.
#include "common/pf.h"

#include <signal.h>
#include <unistd.h>

// Shared by the free SetHandler functions below, which return its address. Its setters have empty
// bodies, so no handler is installed and signal dispositions stay as they were.
pfSignal hsignal;

// Reports success without calling the function, so work passed to it does not run.
int pfThread::Run(void *(*)(void *), void *) { return 0; }
int pfThread::Join(int *) { return 0; }
// The constant 0 is what appears after the slash in each log line's process/thread pair.
unsigned long pfThread::Self() { return 0; }
void pfThread::Terminate(int) {}
void pfThread::Exit(int) {}
void pfThread::Detach() {}

pfProc::pfProc() = default;
pfProc::~pfProc() { ClosePipe(); }

void pfProc::Fork(const char *command, char *const arguments[], char *const environment[],
                  const char *directory) {
  Execute(command, arguments, environment, directory);
}
void pfProc::Exec(const char *command, char *const arguments[], char *const environment[],
                  const char *directory) {
  Execute(command, arguments, environment, directory);
}
void pfProc::Execute(const char *, char *const[], char *const[], const char *) {}

int pfProc::SignalTermination() { return pid_ > 0 ? KillSIGTERM() : pid_; }

// pid_ starts at 0 and no method here changes it, so this returns 0 without a signal. The guard
// matters: kill with pid 0 would hit the caller's whole process group.
int pfProc::Terminate() { return pid_ > 0 ? kill(pid_, SIGKILL) : pid_; }

// Leaves the code argument unwritten, so callers must check for -1 before using it.
int pfProc::ExitCode(int *, int) { return -1; }

int pfProc::GetPid() { return static_cast<int>(getpid()); }

int pfProc::InitParentPipe() {
  // No pipe is created; both ends read as -1 even though the result is 0.
  pipe_[0] = pipe_[1] = -1;
  return 0;
}

int pfProc::ReadPipe(void *, int) { return 0; }
int pfProc::WritePipe(void *, int) { return 0; }

void pfProc::Close(int *descriptor) {
  if (*descriptor != -1) *descriptor = -1;
}

void pfProc::ClosePipe() { ClosePipe(pipe_); }

void pfProc::ClosePipe(int pair[2]) {
  Close(&pair[0]);
  Close(&pair[1]);
}

pfSignal *SetHandlerSIGINT(void (*handler)(int)) {
  hsignal.SetHandlerSIGINT(handler);
  return &hsignal;
}
pfSignal *SetHandlerSIGTERM(void (*handler)(int)) {
  hsignal.SetHandlerSIGTERM(handler);
  return &hsignal;
}
pfSignal *SetHandlerSIGUSR1(void (*handler)(int)) {
  hsignal.SetHandlerSIGUSR1(handler);
  return &hsignal;
}
pfSignal *SetHandlerSIGUSR2(void (*handler)(int)) {
  hsignal.SetHandlerSIGUSR2(handler);
  return &hsignal;
}
void SetHandlerSIGPIPE() {}
void SetHandlerSIGCHLD() {}
int KillSIGTERM() { return 0; }
