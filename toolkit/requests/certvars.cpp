// The display texts of a certificate: from the first certificate of a PKCS#7
// bundle (BuildCertVars, the API's certificate extraction) or from a DER
// certificate.
#include <string.h>

#include <new>
#include <string>

#include "common/base64.h"
#include "common/ownership.h"
#include "common/tmem.h"
#include "toolkit/messages/memioctx.h"
#include "toolkit/names/prtname.h"
#include "toolkit/objects/b64stream.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/requests/certbundle.h"
#include "toolkit/requests/certdisplay.h"
#include "toolkit/x509/fields.h"

namespace {

// Serial hex (a new text) and, where asked, the Base64 DER (a new block)
// and the subject (owned by the certificate) of a certificate.
int CertTexts(CertObject cert, char **serial, ITEM *certBase64, NameObject *subject) {
  // The subject handed back at the end is a handle taken from the fields and not a copy, so a
  // caller must keep the certificate alive for as long as it uses the name.
  CERT_FIELDS fields{};
  if (int rc = GetCertFields(&fields, cert, nullptr)) return rc;
  if (int rc = SerialNumberToHexAlloc(serial, &fields.serialNumber)) return rc;
  if (certBase64) {
    ITEM der = {};
    int rc = GetCertDER(&der, cert, nullptr);
    if (!rc && Base64Alloc(certBase64, der.data, der.len)) rc = TK_NO_MEMORY;
    if (rc) {
      // The serial was made before the Base64 step, so a failure here has to take it back. It is
      // also set to null, because the callers keep it in an owner that would otherwise release it
      // a second time.
      T_free(reinterpret_cast<POINTER>(*serial));
      *serial = nullptr;
      return rc;
    }
  }
  if (subject) *subject = fields.subject;
  return 0;
}

// A certificate object loaded from DER.
int LoadCert(CertOwner *guard, const unsigned char *der, unsigned int len) {
  // The guard owns the object from its creation on, so a DER that does not parse needs no cleanup
  // here.
  if (!der) return TK_NULL_ARGUMENT;
  if (int rc = CreateCertObject(&guard->h)) return rc;
  const ITEM item = {const_cast<unsigned char *>(der), len};
  return SetCertBER(guard->h, &item, nullptr);
}

// A T_malloc copy with its NUL: "abc" takes 4 bytes. The text must not be null, since strlen reads
// it at once.
int CopyAlloc(char **out, const char *text) {
  size_t n = strlen(text) + 1;
  *out = reinterpret_cast<char *>(T_malloc(static_cast<unsigned int>(n)));
  if (!*out) return TK_NO_MEMORY;
  memcpy(*out, text, n);
  return 0;
}

bool IsBase64Character(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

// Each line end becomes `" & _` CR `"`; anything else outside the Base64
// alphabet is left out, so nothing of the input can end the literal.
std::string ScriptLiteral(const unsigned char *text, unsigned int len) {
  // Closes the literal, joins and continues the line in Basic syntax, and opens the next literal.
  // The outermost quotes are not part of the result. For example AB CR LF CD becomes AB" & _ CR
  // "CD.
  static const char kContinue[] = "\" & _\r\"";
  std::string out;
  // Room for the usual growth: a 64-character line with CR LF goes from 66 to 71 bytes, within the
  // extra eighth. Shorter lines only make the string grow again.
  out.reserve(len + len / 8 + 8);
  for (unsigned int i = 0; i < len; ++i) {
    const unsigned char c = text[i];
    if (c == '\r' || c == '\n') {
      out.append(kContinue);
      // CR LF counts as one line end; without the skip the LF would add a second, empty piece.
      if (c == '\r' && i + 1 < len && text[i + 1] == '\n') ++i;
    } else if (IsBase64Character(c)) {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace

// On success html is a new block that the caller releases. The two strings are assigned last,
// after the conversions have run on locals, so an earlier failure leaves them as they were and
// html empty.
int Base64PKCS7ToHTMLAlloc(ITEM *html, IO_CTX *in, int base64, THString *serial,
                           THString *certBase64) {
  if (!html || !in || !serial || !certBase64) return TK_NULL_ARGUMENT;
  *html = {};
  BASE64_STREAM filter;
  Base64StreamConstructor(&filter, in);
  // The filter is constructed whether or not base64 is set, so its guard stands unconditionally;
  // only the read below chooses between filter and raw stream.
  Owned<BASE64_STREAM *, Base64StreamDestructor> filterGuard(&filter);
  CertListOwner list;
  if (int rc = CreateCertListObject(&list.h)) return rc;

  int rc = ReadBundleCerts(list.h, base64 ? &filter.io : in, nullptr);
  // The filter's detail says why its stream failed (bad Base64 above all).
  if (rc == TK_IO_FAILURE && base64 && filter.lastError) rc = filter.lastError;
  if (rc) return rc;
  unsigned int count = 0;
  if ((rc = GetCertListCount(&count, list.h))) return rc;
  if (!count) return TK_NO_BUNDLE_CERT;
  CertObject first = nullptr;
  // The certificate belongs to the list, and the subject taken from it below belongs to the
  // certificate; list therefore has to outlive both uses.
  if ((rc = GetCertListCert(&first, nullptr, list.h, 0))) return rc;

  OwnedText hex, subjectHtml;
  OwnedBlock b64;
  NameObject subject = nullptr;
  if ((rc = CertTexts(first, &hex.h, &b64.item, &subject))) return rc;
  if ((rc = GetHTMLPrintableNameAlloc(&subjectHtml.h, subject))) return rc;
  try {
    THString serialText(hex.h);
    THString base64Text;
    base64Text.CopyItem(&b64.item);
    *serial = serialText;
    *certBase64 = base64Text;
  } catch (const std::bad_alloc &) {
    return TK_NO_MEMORY;
  }
  if (subjectHtml.h) {
    // The length leaves out the NUL: "CN=A" gives 4. The text then moves to the caller, and
    // clearing the owner keeps it from being freed on return. With no text, html stays empty and
    // the call still succeeds.
    html->len = static_cast<unsigned int>(strlen(subjectHtml.h));
    html->data = reinterpret_cast<unsigned char *>(subjectHtml.h);
    subjectHtml.h = nullptr;
  }
  return 0;
}

int BuildCertVars(const unsigned char *bytes, unsigned int len, int base64, THString *html,
                  THString *script, THString *serial, THString *certBase64) {
  if (!bytes || !html || !script || !serial || !certBase64) return TK_NULL_ARGUMENT;
  struct MemStream {
    // Zeroed at the start because the destructor also runs when CreateMemIOContext fails.
    IO_CTX io = {};
    ~MemStream() { DestroyMemIOContext(&io, 0); }
  } in;
  const ITEM input = {const_cast<unsigned char *>(bytes), len};
  if (int rc = CreateMemIOContext(&in.io, &input)) return rc;
  try {
    OwnedBlock subject;
    THString serialText, base64Text, htmlText, literal;
    if (int rc = Base64PKCS7ToHTMLAlloc(&subject.item, &in.io, base64, &serialText, &base64Text))
      return rc;
    htmlText.CopyItem(&subject.item);
    // The script literal repeats the caller's own Base64 input, not the extracted certificate. For
    // binary input it stays a default THString.
    if (base64) literal = THString(ScriptLiteral(bytes, len).c_str());
    *html = htmlText;
    *script = literal;
    *serial = serialText;
    *certBase64 = base64Text;
  } catch (const std::bad_alloc &) {
    return TK_NO_MEMORY;
  }
  return 0;
}

int BuildRawCertVars(const unsigned char *der, unsigned int len, THString *serial,
                     THString *certBase64) {
  if (!serial || !certBase64) return TK_NULL_ARGUMENT;
  // A null der is refused inside LoadCert, so only the outputs are checked above.
  CertOwner cert;
  if (int rc = LoadCert(&cert, der, len)) return rc;
  OwnedText hex;
  OwnedBlock b64;
  if (int rc = CertTexts(cert.h, &hex.h, &b64.item, nullptr)) return rc;
  try {
    THString serialText(hex.h), base64Text;
    base64Text.CopyItem(&b64.item);
    *serial = serialText;
    *certBase64 = base64Text;
  } catch (const std::bad_alloc &) {
    return TK_NO_MEMORY;
  }
  return 0;
}

namespace {

// Serial hex and a subject text made by `subjectText` from the name.
template <typename SubjectText>
int RawDetails(const unsigned char *der, unsigned int len, char **serial, char **subject,
               SubjectText subjectText) {
  // Both outputs are cleared before anything can fail and set together at the end, so a caller
  // gets either both texts or two nulls. The certificate guard keeps the name valid while
  // subjectText runs.
  if (!serial || !subject) return TK_NULL_ARGUMENT;
  *serial = nullptr;
  *subject = nullptr;
  CertOwner cert;
  if (int rc = LoadCert(&cert, der, len)) return rc;
  OwnedText hex, text;
  NameObject name = nullptr;
  if (int rc = CertTexts(cert.h, &hex.h, nullptr, &name)) return rc;
  if (int rc = subjectText(&text.h, name)) return rc;
  *serial = hex.h;
  *subject = text.h;
  // The texts are the caller's now; the owners must let go of them before they are destroyed.
  hex.h = text.h = nullptr;
  return 0;
}

}  // namespace

int GetRawCertDetails(const unsigned char *der, unsigned int len, char **serial, char **subject) {
  return RawDetails(der, len, serial, subject, [](char **text, NameObject name) {
    const char *printable = nullptr;
    if (int rc = GetNamePrintableInfo(&printable, name, nullptr)) return rc;
    // The printable text is not this function's own, and the certificate behind the name is gone
    // once RawDetails returns, hence the copy.
    return CopyAlloc(text, printable);
  });
}

int GetRawCertDetailsHTML(const unsigned char *der, unsigned int len, char **serial,
                          char **subject) {
  // This maker already allocates its text, so it is passed as it is, without a copy.
  return RawDetails(der, len, serial, subject, GetHTMLPrintableNameAlloc);
}
