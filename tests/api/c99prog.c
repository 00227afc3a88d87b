/* A plain C99 caller of the library, built against thkq.h alone.
 * Usage: c99prog URL HOST|- PORT CSR
 * Posts CSR through THKQ_ExchangeMsg and prints the log lines it receives,
 * the status and the answer list, then frees the list. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "thkq.h"

static void PrintLog(TH_LOG_TYPE level, int line, const char *path, const char *reserved,
                     const char *format, ...) {
  va_list args;
  printf("log level=%d line>0=%d path=%d reserved=%s: ", (int)level, line > 0, path != NULL,
         reserved ? "set" : "null");
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  printf("\n");
}

int main(int argc, char **argv) {
  THKQ_NAME request[3];
  THKQ_NAME *answer = NULL;
  THKQ_NAME *entry;
  int status;

  if (argc != 5) {
    fprintf(stderr, "usage: %s URL HOST|- PORT CSR\n", argv[0]);
    return 2;
  }
  request[0].name = "connection_timer";
  request[0].value = "5";
  request[1].name = "csr";
  request[1].value = argv[4];
  request[2].name = NULL;
  request[2].value = NULL;

  THKQ_SetDebugLog(stderr, PrintLog);
  status = THKQ_ExchangeMsg(argv[1], argv[2][0] == '-' ? NULL : argv[2],
                            (unsigned int)strtoul(argv[3], NULL, 10), request, &answer);
  printf("status=0x%x\n", (unsigned)status);
  for (entry = answer; entry && entry->name; ++entry) printf("%s=%s\n", entry->name, entry->value);
  THKQ_FreeName(&answer);
  printf("freed=%d\n", answer == NULL);
  THKQ_SetDebugLog(NULL, NULL);
  return 0;
}
