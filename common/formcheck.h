// Web-form field checks: dates typed as month/day/year, and file names made
// from user text.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// "m/d/y" (two-digit years: below 70 are 20xx, else 19xx) to seconds since
// 1970 at 00:00:00 UTC. 1 for a real calendar date from 1970-01-01 to
// 2106-02-07, else 0 (seconds untouched).
int IsValidDate(const char *text, unsigned *seconds);

// 1 for A-Z, a-z, 0-9.
int IsDOSFileNameChar(const char *c);
// Up to 8 letters and digits of text ("default" when none), then up to four
// bytes of extension (fewer when it ends sooner), then a NUL: at most 13
// bytes in name. Returns name.
char *MakeFileNameFromStringAndExtension(char *name, const char *text, const char *extension);

#ifdef __cplusplus
}
#endif
