// Platform wrappers: mutex, thread/process/signal shells, directories, the
// user name, the program search path and the dictionary's string hash.
// On this platform the thread, process and signal wrappers do no work; they
// keep their results so code written against them behaves the same.
#pragma once

#include <dirent.h>
#include <pthread.h>

class pfMutex {
 public:
  pfMutex();
  ~pfMutex();
  pfMutex(const pfMutex &) = delete;
  pfMutex &operator=(const pfMutex &) = delete;
  // Each answers 0 on success, -1 on any failure (TryLock: -1 when busy).
  int Lock();
  int Unlock();
  int TryLock();
  int Destroy();

 private:
  pthread_mutex_t mutex_;
  bool destroyed_ = false;
};

class pfThread {
 public:
  pfThread() = default;
  ~pfThread() { id_ = 0; }
  int Run(void *(*function)(void *), void *argument);
  int Join(int *status);
  static unsigned long Self();
  void Terminate(int code);
  void Exit(int code);
  void Detach();

 private:
  unsigned long id_ = 0;
};

class pfProc {
 public:
  pfProc();
  ~pfProc();
  pfProc(const pfProc &) = delete;
  pfProc &operator=(const pfProc &) = delete;
  void Fork(const char *command, char *const arguments[], char *const environment[],
            const char *directory);
  void Exec(const char *command, char *const arguments[], char *const environment[],
            const char *directory);
  void Execute(const char *command, char *const arguments[], char *const environment[],
               const char *directory);
  int SignalTermination();
  int Terminate();
  int ExitCode(int *code, int wait);
  static int GetPid();
  int InitParentPipe();
  int ReadPipe(void *buffer, int length);
  int WritePipe(void *buffer, int length);
  void RedirectInput(int fd) { in_ = fd; }
  void RedirectOutput(int fd) { out_ = fd; }
  void RedirectError(int fd) { err_ = fd; }
  static void Close(int *descriptor);
  void ClosePipe();
  static void ClosePipe(int pair[2]);

  int pid() const { return pid_; }
  int readEnd() const { return pipe_[0]; }
  int writeEnd() const { return pipe_[1]; }

 private:
  int pid_ = 0;
  [[maybe_unused]] int reserved1_ = 0;
  int pipe_[2] = {-1, -1};
  int in_ = -1, out_ = -1, err_ = -1;
  [[maybe_unused]] int reserved2_ = 0;
};

class pfSignal {
 public:
  pfSignal() = default;
  ~pfSignal() = default;
  void SetHandlerSIGINT(void (*)(int)) {}
  void SetHandlerSIGTERM(void (*)(int)) {}
  void SetHandlerSIGUSR1(void (*)(int)) {}
  void SetHandlerSIGUSR2(void (*)(int)) {}
  static void DefaultHandler(int) {}
  static void IgnoreHandler(int) {}
  static void SigintHandler(int) {}
  void WaitOnSignal() {}
};

extern pfSignal hsignal;

pfSignal *SetHandlerSIGINT(void (*handler)(int));
pfSignal *SetHandlerSIGTERM(void (*handler)(int));
pfSignal *SetHandlerSIGUSR1(void (*handler)(int));
pfSignal *SetHandlerSIGUSR2(void (*handler)(int));
void SetHandlerSIGPIPE();
void SetHandlerSIGCHLD();
int KillSIGTERM();

class pfDir {
 public:
  explicit pfDir(const char *path);
  ~pfDir();
  pfDir(const pfDir &) = delete;
  pfDir &operator=(const pfDir &) = delete;
  int OpenDir();
  // Next entry without "." and ".."; directories get a trailing "/". Valid
  // until the next call; null at the end, which also closes the stream.
  const char *ReadDir();
  void RewindDir();
  int CloseDir();
  static int Mkdir(const char *path, int mode);
  static int Rmdir(const char *path);
  static const char *BaseName(char *path);

 private:
  DIR *dir_ = nullptr;
  char path_[256] = {};
  char entry_[256] = {};
};

// h = h * 131 + byte over the unsigned bytes, modulo 0x10101010.
unsigned int Hash(const char *text);
int GetUser(char *out);
int AddToPathEnv(const char *dir);
int RemoveFromPathEnv(const char *dir);
