// Whole-file reads of the configured certificates and of the software-key
// build's key file: the file's bytes as one item, no text form.
#pragma once

#include "common/ttypes.h"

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
