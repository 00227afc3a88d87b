// ENTRY: one decoded form entry, shared by the dictionary and the web-form
// utilities.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  char *name;
  char *value;
  void *reserved;  // not used by the library
} ENTRY;

#ifdef __cplusplus
}
#endif
