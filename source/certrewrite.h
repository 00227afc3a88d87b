// Rewriting configured certificate files when an answer renews them: each
// new file is written and synced beside its path first, the old file is
// kept as path + ".bak", then the new one is renamed into place, so a
// crash or a failure never leaves a path without a whole certificate. The
// new files keep the old one's mode, and its owner and group where the
// process may give them (else a WARNING); temporaries a crash left behind
// (path.thkq-tmp.XXXXXX, path.bak.thkq-tmp.XXXXXX, unchanged for ten
// minutes) go at the next renewal of that path; a folder that cannot be
// synced is an ERROR line.
#pragma once

#include <stddef.h>

#include "common/ttypes.h"

typedef struct CERT_FILE_UPDATE {
  const char *path;
  ITEM der;  // the new file's bytes
} CERT_FILE_UPDATE;

// Replaces every file of the list. A failure before the first file is
// renamed into place leaves every listed file as it was (a ".bak" may
// already hold a copy of it); one after (a rename refused) leaves the files
// renamed so far, each with its ".bak".
// 0, or -1 after one log line naming the path and the reason (a folder
// that cannot be synced after the renames is logged but still answers 0).
int ReplaceCertFiles(const CERT_FILE_UPDATE *updates, size_t count);
