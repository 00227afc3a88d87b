#include "source/certrewrite.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "source/kqlog.h"

namespace {

int Fail(const char *what, const std::string &path, int error) {
  KQ_LOG(TH_LOG_ERROR, "Cannot %s %s: %s.", what, path.c_str(), strerror(error));
  return -1;
}

bool WriteAll(int fd, const unsigned char *data, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// A new synced file beside target holding the bytes, with the mode given;
// its name goes to tmp. 0 or -1 (nothing left behind).
int WriteTemporary(std::string *tmp, const std::string &target, const unsigned char *data,
                   size_t len, mode_t mode) {
  std::string name = target + ".XXXXXX";
  int fd = mkstemp(name.data());
  if (fd < 0) return Fail("create a file beside", target, errno);
  bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, data, len) && fsync(fd) == 0;
  int error = errno;
  ok = close(fd) == 0 && ok;
  if (!ok) {
    unlink(name.c_str());
    return Fail("write", name, error ? error : EIO);
  }
  *tmp = name;
  return 0;
}

int ReadWhole(std::vector<unsigned char> *out, const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("read", path, errno);
  unsigned char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      close(fd);
      return Fail("read", path, error);
    }
    if (n == 0) break;
    out->insert(out->end(), buffer, buffer + n);
  }
  close(fd);
  return 0;
}

// Syncs the folder holding path, so that renames in it last.
void SyncFolderOf(const std::string &path) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

struct Pending {
  std::string path, backup, newFile, backupFile;
};

void RemoveTemporaries(std::vector<Pending> &pending) {
  for (Pending &p : pending) {
    if (!p.newFile.empty()) unlink(p.newFile.c_str());
    if (!p.backupFile.empty()) unlink(p.backupFile.c_str());
  }
}

}  // namespace

int ReplaceCertFiles(const CERT_FILE_UPDATE *updates, size_t count) {
  std::vector<Pending> pending(count);
  // Everything is written beside the targets before any target changes.
  for (size_t i = 0; i < count; ++i) {
    Pending &p = pending[i];
    p.path = updates[i].path;
    p.backup = p.path + ".bak";
    struct stat st {};
    std::vector<unsigned char> old;
    if (stat(p.path.c_str(), &st) != 0) {
      Fail("read", p.path, errno);
      RemoveTemporaries(pending);
      return -1;
    }
    if (ReadWhole(&old, p.path) != 0 ||
        WriteTemporary(&p.backupFile, p.backup, old.data(), old.size(), st.st_mode & 0777) != 0 ||
        WriteTemporary(&p.newFile, p.path, updates[i].der.data, updates[i].der.len,
                       st.st_mode & 0777) != 0) {
      RemoveTemporaries(pending);
      return -1;
    }
  }
  for (Pending &p : pending) {
    if (rename(p.backupFile.c_str(), p.backup.c_str()) != 0) {
      int error = errno;
      RemoveTemporaries(pending);
      return Fail("keep the old file as", p.backup, error);
    }
    p.backupFile.clear();
  }
  for (Pending &p : pending) {
    if (rename(p.newFile.c_str(), p.path.c_str()) != 0) {
      int error = errno;
      RemoveTemporaries(pending);
      return Fail("replace", p.path, error);
    }
    p.newFile.clear();
    SyncFolderOf(p.path);
  }
  return 0;
}
