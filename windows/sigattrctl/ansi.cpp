/*
 * Converts between counted wide text and optional ANSI strings in two calls, the first measuring
 * and the second filling a buffer of exactly that size. A null text and nullopt stand for each
 * other, while an empty text stays an empty string. Failed Windows conversions leave through
 * LastErrorResult.
 */
#include "ansi.h"

#include <climits>
#include <cstring>

HRESULT LastErrorResult() {
  DWORD code = GetLastError();
  if (code == 0) return E_FAIL;
  return HRESULT_FROM_WIN32(code);  // already an HRESULT when the top bit is set
}

void WipeText(AnsiText *text) {
  // SecureZeroMemory is not optimized away, as a plain memset just before the free could be.
  if (*text && !(*text)->empty()) SecureZeroMemory((*text)->data(), (*text)->size());
  text->reset();
}

HRESULT WideToAnsi(const wchar_t *text, size_t length, AnsiText *out) {
  if (!text) {
    out->reset();
    return S_OK;
  }
  // The conversion takes an int count, so a longer text is refused before the cast.
  if (length > INT_MAX) return E_INVALIDARG;
  int wide = static_cast<int>(length);
  std::string ansi;
  if (wide > 0) {
    const DWORD flags = WC_COMPOSITECHECK | WC_DEFAULTCHAR;
    int n = WideCharToMultiByte(CP_ACP, flags, text, wide, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return LastErrorResult();
    ansi.resize(static_cast<size_t>(n));
    if (WideCharToMultiByte(CP_ACP, flags, text, wide, ansi.data(), n, nullptr, nullptr) != n) {
      return LastErrorResult();
    }
    // An embedded NUL ends the result: five characters "ab", NUL, "cd" become "ab".
    ansi.resize(std::strlen(ansi.c_str()));
  }
  *out = std::move(ansi);
  return S_OK;
}

HRESULT AnsiToBstr(const AnsiText &text, BSTR *out) {
  *out = nullptr;
  if (!text) return S_OK;
  int length = static_cast<int>(text->size());
  int wide = 0;
  if (length > 0) {
    wide = MultiByteToWideChar(CP_ACP, MB_COMPOSITE, text->data(), length, nullptr, 0);
    if (wide <= 0) return LastErrorResult();
  }
  // With wide at 0 this gives an empty BSTR, not a null one.
  BSTR bstr = SysAllocStringLen(nullptr, static_cast<UINT>(wide));
  if (!bstr) return E_OUTOFMEMORY;
  if (wide > 0 && MultiByteToWideChar(CP_ACP, MB_COMPOSITE, text->data(), length, bstr, wide) != wide) {
    HRESULT hr = LastErrorResult();
    SysFreeString(bstr);
    return hr;
  }
  *out = bstr;
  return S_OK;
}
