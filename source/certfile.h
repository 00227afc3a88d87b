// Whole-file reads of the configured certificates and of the software-key
// build's key file: the file's bytes as one item, no text form. The
// signer configuration reader reads its file through the same core.
#pragma once

#include <stddef.h>

#include "common/ttypes.h"

// Why ReadRegularFile failed: the step and the system error number.
struct FILE_READ_FAILURE {
  enum Step { OPEN, READ, MEMORY } step;
  int error;    // EISDIR for a folder, EINVAL for any other file that is not
                // regular (FIFO, device), EFBIG above the limit
  size_t size;  // MEMORY: the bytes asked for
};

// The whole regular file at path into *out: bytes from T_malloc that the
// caller frees with T_SafeFree (an empty file gives {null, 0}). Only a
// regular file of at most maxSize bytes is read; a FIFO or device is
// refused without blocking. 0, or -1 with *why filled and nothing held;
// nothing is logged.
int ReadRegularFile(const char *path, size_t maxSize, ITEM *out, FILE_READ_FAILURE *why);

// Files longer than this are refused: certificates and key files are a few
// kilobytes.
enum { CERT_FILE_MAX_SIZE = 1 << 20 };

// A new ITEM (T_malloc) holding the whole regular file, or null after one
// log line: the file cannot be opened or read, is empty, or is longer than
// CERT_FILE_MAX_SIZE. The caller releases it with FreeFileItem.
ITEM *ReadCertFromFile(const char *path);
ITEM *ReadSignerCertificate(const char *path);
// The key file: release it with FreeFileItem, which wipes the bytes.
ITEM *ReadSignerPrivateKey(const char *path);

// Wipes and frees the bytes and the ITEM; null is ignored.
void FreeFileItem(ITEM *item);
