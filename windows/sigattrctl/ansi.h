// Strings at the COM boundary: BSTRs in, NUL-terminated text in the system
// ANSI code page inside, new BSTRs out. A null BSTR is a null string (nullopt)
// and the other way round.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <optional>
#include <string>

using AnsiText = std::optional<std::string>;

// length wide characters in the ANSI code page (WC_COMPOSITECHECK |
// WC_DEFAULTCHAR), kept up to the first NUL; a null text gives nullopt. Fails
// with the conversion's error code.
HRESULT WideToAnsi(const wchar_t *text, size_t length, AnsiText *out);
inline HRESULT BstrToAnsi(BSTR text, AnsiText *out) { return WideToAnsi(text, SysStringLen(text), out); }

// A new BSTR of the text (MB_COMPOSITE), or null for a null text.
HRESULT AnsiToBstr(const AnsiText &text, BSTR *out);

// Overwrites the text before it is dropped (challenge phrases and the texts
// made from them).
void WipeText(AnsiText *text);

// GetLastError() as an HRESULT; a step that failed without setting it is
// E_FAIL, never success.
HRESULT LastErrorResult();
