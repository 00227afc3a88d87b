// Certificates as text for enrollment pages: the subject as HTML lines
// ("Common Name = Alice<br>"), the serial number in lower-case hex, the DER
// in Base64 and a script string literal of the input; and the first common
// name, organization or organizational unit of a subject or issuer.
//
// Name values reach a page: every value is converted to UTF-8 (BMPString
// and UniversalString included) and & < > " ' are written as character
// references. Outputs named Alloc are new T_malloc texts the caller frees;
// THString outputs are replaced only on success (when memory runs out while
// they are copied, some may be).
#pragma once

#include "common/ioctx.h"
#include "common/thstring.h"
#include "toolkit/names/name.h"
#include "toolkit/x509/cert.h"

// A bundle that carries no certificate.
enum { TK_NO_BUNDLE_CERT = 69 };

// 1 when the two OIDs (contents octets) have the same length and bytes.
int TypesEqual(const unsigned char *a, unsigned int aLen, const unsigned char *b,
               unsigned int bLen);

// One AVA as "label = value" (types without a label: " = value"). 285 for
// an index past the AVAs; 274 for a BMPString or UniversalString value that
// is not valid Unicode.
int GetPrintableStringLineAlloc(char **text, NameObject name, unsigned int index);
// Every AVA's line followed by "<br>", in AVA order; null (and 0) for a
// name without AVAs.
int GetHTMLPrintableNameAlloc(char **text, NameObject name);

// The first certificate of the PKCS#7 bundle read from the stream (Base64
// text with base64 set): its subject as HTML (html: a NUL-terminated text
// and its length; empty when the subject has no AVAs), its serial and its
// Base64 DER (lines of 64 characters, each ended by CR LF). 69 for a bundle
// without certificates; the Base64, bundle and certificate codes as they
// come.
int Base64PKCS7ToHTMLAlloc(ITEM *html, IO_CTX *in, int base64, THString *serial,
                           THString *certBase64);

// Base64PKCS7ToHTMLAlloc over the given bytes, and with base64 set the
// script literal: the input with each line end (CR LF, a lone CR or a lone
// LF) written as `" & _` CR `"`, and only Base64 characters kept, so that
// it can stand between quotes in a page script over several lines. Without
// base64 the literal is empty. 256 when a text cannot be allocated.
int BuildCertVars(const unsigned char *bytes, unsigned int len, int base64, THString *html,
                  THString *script, THString *serial, THString *certBase64);

// Serial hex and Base64 DER of a DER certificate.
int BuildRawCertVars(const unsigned char *der, unsigned int len, THString *serial,
                     THString *certBase64);
// Serial hex and the subject in the printable form (GetNamePrintableInfo)
// or as HTML lines, of a DER certificate.
int GetRawCertDetails(const unsigned char *der, unsigned int len, char **serial, char **subject);
int GetRawCertDetailsHTML(const unsigned char *der, unsigned int len, char **serial,
                          char **subject);

// The first commonName, organizationName or organizationalUnitName of a
// certificate's subject or issuer, or of a name: the value's bytes as they
// are and a NUL. The text is null (and the answer 0) when there is none.
int GetCommonNameAlloc(char **text, CertObject cert);
int GetOrganizationAlloc(char **text, CertObject cert);
int GetOrgUnitAlloc(char **text, CertObject cert);
int GetIssuerCommonNameAlloc(char **text, CertObject cert);
int GetIssuerOrganizationAlloc(char **text, CertObject cert);
int GetIssuerOrgUnitAlloc(char **text, CertObject cert);
int GetCommonNameAllocInternal(char **text, NameObject name);
int GetOrganizationAllocInternal(char **text, NameObject name);
int GetOrgUnitAllocInternal(char **text, NameObject name);
