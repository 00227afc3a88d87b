/*
 * enroll: an RA application in a page. It makes a fresh RSA key and a
 * PKCS#10 request for it, has the library sign and envelope the request,
 * posts it to the CA, decodes the CA's answer and prints the issued
 * certificate's subject, serial number and validity.
 *
 *   enroll <configuration file> <CA URL> [common name] [output prefix]
 *
 * With an output prefix the new key and certificate are written to
 * <prefix>.key.pem (mode 0600, never over an existing file) and
 * <prefix>.cert.der. The library's log (with the exchange's socket trace)
 * is appended to the file ENROLL_LOG names; without it the library logs
 * nothing. A failure names the call, its status and the status's meaning,
 * and where the log went. Built once per library: `enroll`
 * (libswkqsign, RA key in a key file) and `enroll_hsm` (libhwkqsign).
 * The key and request come from OpenSSL's libcrypto, as an end user's
 * browser or key tool would make them; everything else goes through the
 * THKQ_ calls.
 */
#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "thkq.h"

static const char *Find(const THKQ_NAME *list, const char *name) {
  for (; list && list->name; ++list)
    if (strcmp(list->name, name) == 0) return list->value;
  return NULL;
}

/* The status codes of thkq.h with their meaning there. */
static const struct {
  int code;
  const char *text;
} kStatusTexts[] = {
    {THKQ_E_INTERNAL, "memory, toolkit object, digest"},
    {THKQ_E_CERTIFICATE, "configured certificate missing or unusable"},
    {THKQ_E_ANSWER_SIGNER, "answer not verified or not opened"},
    {THKQ_E_CONFIG_PARTIAL, "configuration file read only in part"},
    {THKQ_E_LOGIN, "HSM login failed"},
    {THKQ_E_NOT_LOGGED_IN, "HSM signer not logged in"},
    {THKQ_E_CODING, "encoding or decoding failed"},
    {THKQ_E_NO_PUBLIC_KEY, "enrollment without \"public_key\""},
    {THKQ_E_ANSWER_ATTRIBUTE, "answer attribute missing or invalid"},
    {THKQ_E_HTTP, "connect, send or receive failed"},
    {THKQ_E_URL, "URL without \"/\" after the host, or with a space or control byte"},
    {THKQ_E_MISSING_ENTRY, "\"csr\", \"certOrCRL\" or \"cert_base64\" missing"},
    {THKQ_E_ISSUER_NAME, "\"issuerName\" missing or empty"},
    {THKQ_E_CERT_SERIAL, "\"certSerial\" missing or empty"},
    {THKQ_E_REASON, "\"reason\" missing"},
    {THKQ_E_CHALLENGE, "\"challenge\" missing"},
    {THKQ_E_TIME, "\"time\" missing"},
    {THKQ_E_BAD_REASON, "unknown revocation reason"},
    {THKQ_E_BAD_TIME, "time text without seven numbers"},
    {THKQ_E_BAD_SERIAL, "serial number not hexadecimal"},
    {THKQ_E_BAD_ISSUER, "issuer text not a distinguished name"},
    {THKQ_E_SLOT_ID, "HSM: CKR_SLOT_ID_INVALID"},
    {THKQ_E_PIN_INCORRECT, "HSM: CKR_PIN_INCORRECT"},
    {THKQ_E_TOKEN_NOT_PRESENT, "HSM: CKR_TOKEN_NOT_PRESENT"},
    {THKQ_E_TOKEN_GENERAL, "HSM: CKR_GENERAL_ERROR"},
    {THKQ_E_SIGNER_KEY, "signer key or certificate not found"},
    {THKQ_E_NO_RECIPIENT, "answer: no matching signer or recipient"},
    {THKQ_E_ANSWER_ENCODING, "answer: bad encoding"},
    {THKQ_E_CERT_EXPIRED, "a configured certificate has expired"},
    {THKQ_E_SIGNING, "HSM signing failed"},
    {THKQ_E_KEY_NOT_CONFIGURED, "key file or password not configured"},
    {THKQ_E_KEY_STORE, "the key cannot be stored"},
};

static const char *StatusText(int status) {
  for (size_t i = 0; i < sizeof kStatusTexts / sizeof kStatusTexts[0]; ++i)
    if (kStatusTexts[i].code == status) return kStatusTexts[i].text;
  return "not a status code of thkq.h";
}

/* Where the library's log lines go: the ENROLL_LOG file, or nowhere. */
static const char *logWhere = NULL;

static int Fail(const char *step, int status) {
  fflush(stdout); /* what was printed so far comes first, also into one file */
  fprintf(stderr, "enroll: %s failed with 0x%X (%s)\n", step, (unsigned)status,
          StatusText(status));
  if (logWhere)
    fprintf(stderr, "enroll: the library's log lines are in %s\n", logWhere);
  else
    fprintf(stderr, "enroll: the library's log was not kept: set ENROLL_LOG to a file to keep it\n");
  return 1;
}

/* Base64 (one line) of the DER of a new PKCS#10 request for a new RSA
 * key; the key goes to *key. NULL on failure. */
static char *NewRequest(const char *commonName, EVP_PKEY **key) {
  char *text = NULL;
  unsigned char *der = NULL;
  X509_REQ *req = X509_REQ_new();
  *key = EVP_RSA_gen(2048);
  X509_NAME *name = req ? X509_REQ_get_subject_name(req) : NULL;
  if (!*key || !name ||
      !X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, (const unsigned char *)commonName,
                                  -1, -1, 0) ||
      !X509_REQ_set_pubkey(req, *key) || !X509_REQ_sign(req, *key, EVP_sha256()))
    goto done;
  int len = i2d_X509_REQ(req, &der);
  if (len <= 0) goto done;
  text = malloc(4 * ((size_t)len + 2) / 3 + 1);
  if (text) EVP_EncodeBlock((unsigned char *)text, der, len);
done:
  OPENSSL_free(der);
  X509_REQ_free(req);
  return text;
}

static void PrintTime(const char *label, const char *seconds) {
  time_t t = (time_t)strtoull(seconds ? seconds : "0", NULL, 10);
  struct tm tm;
  char text[32] = "?";
  if (gmtime_r(&t, &tm)) strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  printf("%-10s %s (%s)\n", label, text, seconds ? seconds : "?");
}

/* The issued certificate's DER from its Base64, into <prefix>.cert.der. */
static void SaveCertificate(const char *prefix, const char *base64) {
  size_t len = strlen(base64);
  unsigned char *der = malloc(len);
  char path[4096];
  EVP_ENCODE_CTX *ctx = EVP_ENCODE_CTX_new();
  int n = 0, last = 0;
  if (!der || !ctx) goto done;
  EVP_DecodeInit(ctx);
  if (EVP_DecodeUpdate(ctx, der, &n, (const unsigned char *)base64, (int)len) < 0 ||
      EVP_DecodeFinal(ctx, der + n, &last) < 0)
    goto done;
  snprintf(path, sizeof path, "%s.cert.der", prefix);
  FILE *f = fopen(path, "wb");
  if (f) {
    fwrite(der, 1, (size_t)(n + last), f);
    fclose(f);
    printf("%-10s %s\n", "saved", path);
  }
done:
  EVP_ENCODE_CTX_free(ctx);
  free(der);
}

/* The key is not encrypted: only its owner may read the file, from the
 * moment it exists, and an existing file is never overwritten. 0 when
 * written. */
static int SaveKey(const char *prefix, EVP_PKEY *key) {
  char path[4096];
  snprintf(path, sizeof path, "%s.key.pem", prefix);
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    fprintf(stderr, "enroll: cannot create %s: %s\n", path, strerror(errno));
    return -1;
  }
  FILE *f = fdopen(fd, "w");
  if (!f) {
    close(fd);
    unlink(path);
    return -1;
  }
  int written = PEM_write_PrivateKey(f, key, NULL, NULL, 0, NULL, NULL) == 1;
  if (fclose(f) != 0 || !written) {
    fprintf(stderr, "enroll: cannot write %s\n", path);
    unlink(path);
    return -1;
  }
  printf("%-10s %s\n", "saved", path);
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 3 || argc > 5) {
    fprintf(stderr, "usage: %s <configuration file> <CA URL> [common name] [output prefix]\n",
            argv[0]);
    return 2;
  }
  const char *config = argv[1], *url = argv[2];
  const char *commonName = argc > 3 ? argv[3] : "Enrolled User";
  const char *prefix = argc > 4 ? argv[4] : NULL;
  const char *logPath = getenv("ENROLL_LOG");
  FILE *log = NULL;
  if (logPath && *logPath) {
    log = fopen(logPath, "a");
    if (log)
      logWhere = logPath;
    else
      fprintf(stderr, "enroll: cannot open the log %s: %s\n", logPath, strerror(errno));
  }
  THKQ_SetDebugLog(log, NULL);
  if (log) printf("%-10s %s\n", "log", logPath);

  EVP_PKEY *key = NULL;
  char *publicKey = NewRequest(commonName, &key);
  if (!publicKey) {
    fprintf(stderr, "enroll: cannot make a key and request\n");
    return 1;
  }
  THKQ_NAME request[] = {{"public_key", publicKey},
                         {"common_name", (char *)commonName},
                         {NULL, NULL}};
  THKQ_NAME *encoded = NULL, *exchanged = NULL, *decoded = NULL, *cert = NULL, *fields = NULL;
  int rc = 1, status;

  if ((status = THKQ_EncodePKCSReq(request, &encoded, NULL, config, NULL)) != 0) {
    rc = Fail("THKQ_EncodePKCSReq", status);
    goto done;
  }
  printf("%-10s %s\n", "request", Find(encoded, "transaction_id"));
  if ((status = THKQ_ExchangeMsg(url, NULL, 0, encoded, &exchanged)) != 0) {
    rc = Fail("THKQ_ExchangeMsg", status);
    goto done;
  }
  if ((status = THKQ_DecodeCertRep(exchanged, &decoded, NULL, config, NULL)) != 0) {
    rc = Fail("THKQ_DecodeCertRep", status);
    goto done;
  }
  /* The library reports the answer's transaction identifier and nonce; the
   * application matches them with its request. */
  const char *sentId = Find(encoded, "transaction_id"), *sentNonce = Find(encoded, "nonce");
  const char *gotId = Find(decoded, "transaction_id"), *gotNonce = Find(decoded, "nonce");
  if (!gotId || !gotNonce || strcmp(sentId, gotId) != 0 || strcmp(sentNonce, gotNonce) != 0) {
    fprintf(stderr, "enroll: the answer is not for this request\n");
    goto done;
  }
  const char *outcome = Find(decoded, "messageStatus");
  printf("%-10s %s\n", "answer", outcome ? outcome : "?");
  if (!outcome || strcmp(outcome, "Response_Success") != 0) {
    const char *code = Find(decoded, "error_status");
    if (code && *code) printf("%-10s %s\n", "failInfo", code);
    rc = 3;
    goto done;
  }
  const char *bundle = Find(decoded, "certOrCRL");
  THKQ_NAME extractRequest[] = {{"certOrCRL", (char *)(bundle ? bundle : "")}, {NULL, NULL}};
  if ((status = THKQ_ExtractCert(extractRequest, &cert)) != 0) {
    rc = Fail("THKQ_ExtractCert", status);
    goto done;
  }
  const char *der64 = Find(cert, "cert_base64");
  THKQ_NAME decodeRequest[] = {{"cert_base64", (char *)(der64 ? der64 : "")}, {NULL, NULL}};
  if ((status = THKQ_DecodeCert(decodeRequest, &fields)) != 0) {
    rc = Fail("THKQ_DecodeCert", status);
    goto done;
  }
  printf("%-10s %s\n", "subject", Find(fields, "subjectName"));
  printf("%-10s %s\n", "issuer", Find(fields, "issuerName"));
  printf("%-10s %s\n", "serial", Find(fields, "cert_serial"));
  PrintTime("notBefore", Find(fields, "notBefore"));
  PrintTime("notAfter", Find(fields, "notAfter"));
  if (prefix) {
    if (SaveKey(prefix, key) != 0) goto done;
    if (der64) SaveCertificate(prefix, der64);
  }
  rc = 0;
done:
  THKQ_FreeName(&encoded);
  THKQ_FreeName(&exchanged);
  THKQ_FreeName(&decoded);
  THKQ_FreeName(&cert);
  THKQ_FreeName(&fields);
  free(publicKey);
  EVP_PKEY_free(key);
  THKQ_SetDebugLog(NULL, NULL);
  if (log) fclose(log);
  return rc;
}
