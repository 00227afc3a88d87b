// Everything the process remembers between calls, forgotten at once, so
// that tests and benchmarks can start as a process that has just started:
// built chains (chainmemo.h), the node caches, verified signatures and
// shared CRLs (toolkit/chaintrees), decoded certificates and the
// AlgorithmIdentifiers met (toolkit/x509, toolkit/algorithms), the digest
// memos (toolkit/algorithms) and the kit's keys, their contexts and its
// PBKDF2 results (platform/cryptokit). The per-thread memos are the calling
// thread's. Internal: never exported.
#pragma once

// False while a chain tree is alive: its nodes stay (everything else goes).
bool ClearProcessCaches(void);
