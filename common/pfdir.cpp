#include "common/pf.h"

#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

pfDir::pfDir(const char *path) {
  std::snprintf(path_, sizeof path_, "%s", path ? path : "");
}

pfDir::~pfDir() { CloseDir(); }

int pfDir::OpenDir() {
  CloseDir();
  dir_ = opendir(path_);
  return dir_ ? 0 : -1;
}

const char *pfDir::ReadDir() {
  if (!dir_) return nullptr;
  for (;;) {
    dirent *e = readdir(dir_);
    if (!e) {
      CloseDir();
      return nullptr;
    }
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    char full[1024];
    std::snprintf(full, sizeof full, "%s%s%s", path_, "/", e->d_name);
    struct stat st;
    int rc;
    do {
      rc = stat(full, &st);
    } while (rc != 0 && errno == EINTR);
    // A 255-byte directory name has no room for its "/": it is returned
    // without it rather than cut short.
    size_t len = std::strlen(e->d_name);
    std::memcpy(entry_, e->d_name, len + 1);
    if (rc == 0 && S_ISDIR(st.st_mode) && len + 1 < sizeof entry_) {
      entry_[len] = '/';
      entry_[len + 1] = '\0';
    }
    return entry_;
  }
}

void pfDir::RewindDir() {
  if (dir_) rewinddir(dir_);
}

int pfDir::CloseDir() {
  if (dir_) {
    closedir(dir_);
    dir_ = nullptr;
  }
  std::memset(entry_, 0, sizeof entry_);
  return 0;
}

// Sets the mode with chmod rather than clearing the process umask, which
// would race with every other thread creating files.
int pfDir::Mkdir(const char *path, int mode) {
  int rc = mkdir(path, static_cast<mode_t>(mode));
  if (rc != 0) return rc;
  return chmod(path, static_cast<mode_t>(mode));
}

int pfDir::Rmdir(const char *path) { return rmdir(path); }

const char *pfDir::BaseName(char *path) { return __xpg_basename(path); }
