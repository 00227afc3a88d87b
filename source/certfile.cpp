/*
 * Loads a whole regular file into one T_malloc block and wraps it for the certificate and key
 * readers. ReadRegularFile does the work and reports a failure only through *why, which leaves the
 * wording of the log line to its caller. ReadCertFromFile adds the size limit, turns an empty file
 * into a failure and moves the bytes into a heap ITEM. That ITEM and its bytes are two
 * allocations, which FreeFileItem releases together.
 */
#include "source/certfile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/tmem.h"
#include "source/kqlog.h"

namespace {

// Closes the descriptor on every return path of ReadRegularFile; a copy of it would close the same
// descriptor twice.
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
    // A signal came before any byte was read, so the same range is asked for again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    // Short reads are normal: for len 10, a read of 6 makes the next one ask for 4 bytes at out +
    // 6.
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int ReadRegularFile(const char *path, size_t maxSize, ITEM *out, FILE_READ_FAILURE *why) {
  *out = {nullptr, 0};
  auto fail = [why](FILE_READ_FAILURE::Step step, int error, size_t size = 0) {
    *why = {step, error, size};
    return -1;
  };
  Fd file;
  // Non-blocking: a FIFO named in the configuration must not hang the start.
  file.fd = path ? open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1;
  // With a null path open was not called and errno means nothing, hence EINVAL.
  if (file.fd < 0) return fail(FILE_READ_FAILURE::OPEN, path ? errno : EINVAL);
  struct stat st;
  // Asks the open descriptor, not the path, so the file checked is the file read even if the path
  // is replaced meanwhile.
  if (fstat(file.fd, &st) != 0) return fail(FILE_READ_FAILURE::READ, errno);
  if (!S_ISREG(st.st_mode))
    return fail(FILE_READ_FAILURE::READ, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  // The length must fit an ITEM as well as the limit.
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > maxSize ||
      st.st_size > 0xFFFFFFFFll)
    return fail(FILE_READ_FAILURE::READ, EFBIG);
  if (st.st_size == 0) return 0;
  auto len = static_cast<unsigned int>(st.st_size);
  POINTER data = T_malloc(len);
  if (!data) return fail(FILE_READ_FAILURE::MEMORY, ENOMEM, len);
  if (!ReadAll(file.fd, data, len)) {
    // Saved first, because freeing the block may change errno.
    int error = errno;
    T_SafeFree(data, len);
    return fail(FILE_READ_FAILURE::READ, error);
  }
  *out = {data, len};
  return 0;
}

ITEM *ReadCertFromFile(const char *path) {
  ITEM bytes{};
  FILE_READ_FAILURE why{};
  if (ReadRegularFile(path, CERT_FILE_MAX_SIZE, &bytes, &why) != 0) {
    if (why.step == FILE_READ_FAILURE::OPEN)
      KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] cannot open the certificate file %s, reason: %s.",
             why.error, path ? path : "(null)", strerror(why.error));
    else if (why.step == FILE_READ_FAILURE::MEMORY)
      KQ_LOG_NO_MEMORY(why.size);
    else
      LogReadFailure(path, why.error);
    return nullptr;
  }
  if (bytes.len == 0) {
    KQ_LOG(TH_LOG_ERROR, "[Status: 0x0] file length is 0 or negative.");
    return nullptr;
  }
  auto *item = reinterpret_cast<ITEM *>(T_malloc(sizeof(ITEM)));
  if (!item) {
    T_SafeFree(bytes.data, bytes.len);
    KQ_LOG_NO_MEMORY(sizeof(ITEM));
    return nullptr;
  }
  *item = bytes;
  return item;
}

ITEM *ReadSignerCertificate(const char *path) { return ReadCertFromFile(path); }

ITEM *ReadSignerPrivateKey(const char *path) { return ReadCertFromFile(path); }

void FreeFileItem(ITEM *item) {
  if (!item) return;
  // The bytes go first: their address and length are stored in the ITEM.
  T_SafeFree(item->data, item->len);
  T_free(reinterpret_cast<POINTER>(item));
}
