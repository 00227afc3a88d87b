#include "source/certfile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/tmem.h"
#include "source/kqlog.h"

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

void LogReadFailure(const char *path, int err) {
  KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] cannot read file %s, reason: %s.", err, path, strerror(err));
}

// Reads exactly len bytes; false with errno set (EIO when the file shrank).
bool ReadAll(int fd, unsigned char *out, size_t len) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = read(fd, out + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

ITEM *ReadCertFromFile(const char *path) {
  Fd file;
  // Non-blocking: a FIFO named in the configuration must not hang the start.
  file.fd = path ? open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1;
  if (file.fd < 0) {
    int err = path ? errno : EINVAL;
    KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] cannot open the certificate file %s, reason: %s.", err,
           path ? path : "(null)", strerror(err));
    return nullptr;
  }
  struct stat st;
  if (fstat(file.fd, &st) != 0) {
    LogReadFailure(path, errno);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    LogReadFailure(path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    return nullptr;
  }
  if (st.st_size <= 0) {
    KQ_LOG(TH_LOG_ERROR, "[Status: 0x0] file length is 0 or negative.");
    return nullptr;
  }
  if (st.st_size > CERT_FILE_MAX_SIZE) {
    LogReadFailure(path, EFBIG);
    return nullptr;
  }
  auto len = static_cast<unsigned int>(st.st_size);
  auto *item = reinterpret_cast<ITEM *>(T_malloc(sizeof(ITEM)));
  POINTER data = T_malloc(len);
  if (!item || !data) {
    T_free(data);
    T_free(reinterpret_cast<POINTER>(item));
    KQ_LOG_NO_MEMORY(len);
    return nullptr;
  }
  if (!ReadAll(file.fd, data, len)) {
    LogReadFailure(path, errno);
    T_SafeFree(data, len);
    T_free(reinterpret_cast<POINTER>(item));
    return nullptr;
  }
  item->data = data;
  item->len = len;
  return item;
}

ITEM *ReadSignerCertificate(const char *path) { return ReadCertFromFile(path); }

ITEM *ReadSignerPrivateKey(const char *path) { return ReadCertFromFile(path); }

void FreeFileItem(ITEM *item) {
  if (!item) return;
  T_SafeFree(item->data, item->len);
  T_free(reinterpret_cast<POINTER>(item));
}
