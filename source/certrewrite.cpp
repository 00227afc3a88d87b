#include "source/certrewrite.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "source/kqlog.h"

namespace {

// Between a file's name and mkstemp's letters: marks the temporaries as
// ours, so that leftovers are told from the user's own files.
constexpr std::string_view kTemporaryMark = ".thkq-tmp.";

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

// The new file takes the old one's owner and group where the process may
// give them; where it may not, the file stays the process's and says so.
void KeepOwner(int fd, const std::string &target, const std::string &oldPath,
               const struct stat &old) {
  struct stat now {};
  if (fstat(fd, &now) == 0 && now.st_uid == old.st_uid && now.st_gid == old.st_gid) return;
  if (fchown(fd, old.st_uid, old.st_gid) == 0) return;
  int error = errno;
  KQ_LOG(TH_LOG_WARNING, "Cannot give %s the owner and group of %s (%u:%u): %s; it is %u:%u.",
         target.c_str(), oldPath.c_str(), static_cast<unsigned>(old.st_uid),
         static_cast<unsigned>(old.st_gid), strerror(error), static_cast<unsigned>(now.st_uid),
         static_cast<unsigned>(now.st_gid));
}

// A new synced file beside target holding the bytes, with the mode, owner
// and group of `old`; its name goes to tmp. 0 or -1 (nothing left behind).
int WriteTemporary(std::string *tmp, const std::string &target, const unsigned char *data,
                   size_t len, const std::string &oldPath, const struct stat &old) {
  std::string name = target + std::string(kTemporaryMark) + "XXXXXX";
  int fd = mkstemp(name.data());
  if (fd < 0) return Fail("create a file beside", target, errno);
  KeepOwner(fd, target, oldPath, old);
  bool ok = fchmod(fd, old.st_mode & 0777) == 0 && WriteAll(fd, data, len) && fsync(fd) == 0;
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

std::string FolderOf(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Syncs the folder holding path, so that renames in it last. A failure is
// logged: the files are in place, but a crash may still undo the renames.
void SyncFolderOf(const std::string &path) {
  std::string folder = FolderOf(path);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool ok = fd >= 0 && fsync(fd) == 0;
  int error = errno;
  if (fd >= 0) close(fd);
  if (!ok)
    KQ_LOG(TH_LOG_ERROR, "Cannot sync the folder %s after replacing %s: %s.", folder.c_str(),
           path.c_str(), strerror(error));
}

// A temporary of our own naming: the name, kTemporaryMark and mkstemp's
// six letters or digits.
bool IsTemporaryOf(std::string_view entry, std::string_view base) {
  const size_t head = base.size() + kTemporaryMark.size();
  if (entry.size() != head + 6 || !entry.starts_with(base) ||
      entry.substr(base.size(), kTemporaryMark.size()) != kTemporaryMark)
    return false;
  for (char c : entry.substr(head))
    if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9'))
      return false;
  return true;
}

// Removes what an interrupted earlier renewal of path left behind: regular
// files of our naming beside path and its ".bak" that nothing has changed for
// kStaleSeconds (so another process's renewal in progress keeps its own).
void RemoveStaleTemporaries(const std::string &path) {
  constexpr time_t kStaleSeconds = 600;
  std::string folder = FolderOf(path);
  size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string backup = base + ".bak";
  DIR *dir = opendir(folder.c_str());
  if (!dir) return;
  time_t now = time(nullptr);
  while (struct dirent *e = readdir(dir)) {
    std::string_view name = e->d_name;
    if (!IsTemporaryOf(name, base) && !IsTemporaryOf(name, backup)) continue;
    struct stat st {};
    if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        now - st.st_mtime < kStaleSeconds)
      continue;
    std::string stale = folder + "/" + e->d_name;
    if (unlinkat(dirfd(dir), e->d_name, 0) == 0)
      KQ_LOG(TH_LOG_NOTICE, "Removed %s, left behind by an interrupted renewal.", stale.c_str());
  }
  closedir(dir);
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
    RemoveStaleTemporaries(p.path);
    if (ReadWhole(&old, p.path) != 0 ||
        WriteTemporary(&p.backupFile, p.backup, old.data(), old.size(), p.path, st) != 0 ||
        WriteTemporary(&p.newFile, p.path, updates[i].der.data, updates[i].der.len, p.path,
                       st) != 0) {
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
