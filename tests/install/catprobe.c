/*
 * catprobe: has the installed library sign a request whose key is a bare
 * SubjectPublicKeyInfo. The library first tries the browser key form, which
 * fails, and looks that status up in its error-text catalogue (its log line
 * is a DEBUG one that the default level drops). This program stands in for
 * the C library's catopen and catgets, passes each call on, and writes what
 * the library opened and read to its log (argument 3), so a test can see the
 * catalogue the installed library finds by itself.
 *
 *   catprobe <configuration file> <public key, Base64 DER> <log file>
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <nl_types.h>
#include <stdio.h>

#include "thkq.h"

static FILE *probeLog;

nl_catd catopen(const char *name, int flag) {
  nl_catd (*next)(const char *, int) = (nl_catd(*)(const char *, int))dlsym(RTLD_NEXT, "catopen");
  nl_catd catd = next(name, flag);
  fprintf(probeLog, "catalogue %s %s\n", name, catd == (nl_catd)-1 ? "missing" : "opened");
  return catd;
}

char *catgets(nl_catd catd, int set, int message, const char *text) {
  char *(*next)(nl_catd, int, int, const char *) =
      (char *(*)(nl_catd, int, int, const char *))dlsym(RTLD_NEXT, "catgets");
  char *found = next(catd, set, message, text);
  fprintf(probeLog, "text %d %d %s\n", set, message, found);
  return found;
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s <configuration file> <public key> <log file>\n", argv[0]);
    return 2;
  }
  probeLog = fopen(argv[3], "a");
  if (!probeLog) return 2;
  THKQ_SetDebugLog(probeLog, NULL);
  THKQ_NAME request[] = {{"public_key", argv[2]}, {"common_name", "Catalogue Probe"}, {NULL, NULL}};
  THKQ_NAME *encoded = NULL;
  int status = THKQ_EncodePKCSReq(request, &encoded, NULL, argv[1], NULL);
  fprintf(probeLog, "THKQ_EncodePKCSReq 0x%X\n", (unsigned)status);
  THKQ_FreeName(&encoded);
  THKQ_SetDebugLog(NULL, NULL);
  fclose(probeLog);
  return status == 0 ? 0 : 1;
}
