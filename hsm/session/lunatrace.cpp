/*
 * Writes a text log of token calls for one session, with the open file kept in the session record.
 * LogFunction does nothing until LunaStartLogging has succeeded.
 */
#include "hsm/session/lunahandle.h"
#include "toolkit/objects/tkerrors.h"

CK_RV LunaStartLogging(const char *path, unsigned char *handle) {
  if (!path || !handle) return TK_NULL_ARGUMENT;
  // An earlier log is closed first, even if the new file then fails to open.
  LunaStopLogging(handle);
  LUNA_HANDLE *rec = LunaRecord(handle);
  FILE *file = fopen(path, "a");
  if (!file) return TK_IO_FAILURE;
  rec->logFile = file;
  rec->loggingOn = 1;
  fputs("Begin Logging:\n", file);
  fflush(file);
  return CKR_OK;
}

void LunaStopLogging(unsigned char *handle) {
  if (!handle) return;
  LUNA_HANDLE *rec = LunaRecord(handle);
  if (!rec->loggingOn || !rec->logFile) return;
  fputs("End Logging.\n", rec->logFile);
  fclose(rec->logFile);
  rec->logFile = nullptr;
  rec->loggingOn = 0;
}

void LogFunction(const char *text, unsigned char *handle) {
  if (!handle || !text) return;
  LUNA_HANDLE *rec = LunaRecord(handle);
  if (!rec->loggingOn || !rec->logFile) return;
  fprintf(rec->logFile, "%s\n", text);
  // Flushed at once, so the line survives a crash in the call it announces.
  fflush(rec->logFile);
}
