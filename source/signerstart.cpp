/*
 * Turns a configuration file into the certificates, store entries and roots that both builds start
 * from. StartSignerConfig must run first, since it opens the store and settles isPrivate;
 * LoadSignerCertificates then fills the context's objects, fields and root subjects, and
 * AddSignerRoot and MakeRecipientSet draw on those. The first failure ends a step and nothing is
 * undone here: whatever already hangs on the context is left to ReleaseSignerParts.
 */
#include "source/signerstart.h"

#include <string.h>

#include "common/tmem.h"
#include "source/certread.h"
#include "source/certfile.h"
#include "source/kqlog.h"
#include "toolkit/sets/meyouaccess.h"

namespace {

constexpr const char *kRoutine = SIGNER_START_ROUTINE;
// Same text as the defaults in SignerConfig, compared exactly: "None" in the file would count as a
// path.
constexpr const char *kNone = "none";

// Reads one configured certificate into its object and fields and checks
// that it has not expired.
int LoadCertificate(const char *path, const char *label, UINT4 now, CertObject *cert,
                    CERT_FIELDS **fields) {
  ITEM *der = ReadCertFromFile(path);
  if (!der) return THKQ_E_CERTIFICATE;  // the reader logged why
  int status = ReadCertFields(der, cert, fields);
  // Freed before the status is looked at, so both outcomes release the file's bytes.
  FreeFileItem(der);
  if (status != 0) {
    KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] Failed to read fields from %s certificate [serial no:%s].",
           static_cast<unsigned>(status), label, "<null>");
    return status;
  }
  // A certificate still passes in its last second: with notAfter 1000 it is accepted at now 1000
  // and refused at 1001.
  if ((*fields)->notAfter < now) {
    char *serial = ReturnCertSerialNumber(*fields);
    KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] %s certificate [serial no:%s] is already expired.",
           THKQ_E_CERT_EXPIRED, label, serial ? serial : "<null>");
    T_free(reinterpret_cast<POINTER>(serial));
    return THKQ_E_CERT_EXPIRED;
  }
  return 0;
}

// The item ends up pointing into the certificate, so it must not be freed and is valid only while
// that certificate lives; a failure leaves it empty rather than half set.
int SubjectDer(ITEM *out, const CERT_FIELDS *fields) {
  int status = GetNameDER(&out->data, &out->len, fields->subject, &logCtx);
  if (status != 0) {
    KQ_LOG_STEP(status, "GetNameDER", kRoutine);
    *out = {nullptr, 0};
    return THKQ_E_INTERNAL;
  }
  return 0;
}

// The configured certificates are the caller's trust: stored as trusted, so
// that an old CA without extensions may still issue and no answer replaces
// them.
int Insert(THSignerContext *ctx, CertObject cert) {
  int status = InsertCertEtc(cert, DBASE_FROM_STORE, &ctx->database, &logCtx);
  if (status != 0) {
    KQ_LOG_STEP(status, "InsertCertEtc", kRoutine);
    return THKQ_E_INTERNAL;
  }
  return 0;
}

int AddRoot(YouSetObject set, const ITEM &subject, const CERT_FIELDS *fields) {
  ROOT_HANDLE key = nullptr;
  int status = AddYouRoot(&key, set, subject.data, subject.len, fields->subjectPublicKeyInfo.data,
                          fields->subjectPublicKeyInfo.len);
  if (status != 0) {
    KQ_LOG_STEP(status, "AddYouRoot", kRoutine);
    return THKQ_E_INTERNAL;
  }
  return 0;
}

}  // namespace

int StartSignerConfig(THSignerContext *ctx, SignerConfig *config) {
  InitDbaseContext(&ctx->database);
  int status = DefaultDbaseInit(&ctx->database.handle, &logCtx);
  if (status != 0) {
    KQ_LOG_STEP(status, "DefaultDbaseInit", kRoutine);
    return THKQ_E_INTERNAL;
  }
  // The status is held back until the checks below are done. A file that cannot be opened leaves
  // rootCert at "none" and so ends as THKQ_E_CERTIFICATE; THKQ_E_CONFIG_PARTIAL is reached only
  // when a root was named before the reading failed.
  int readStatus = ReadSignerConfig(ctx->configPath, config);
  if (strcmp(config->rootCert, kNone) == 0) {
    KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] You didn't specify the KRT5 root cert.",
           THKQ_E_CERTIFICATE);
    return THKQ_E_CERTIFICATE;
  }
  bool privateCa = strcmp(config->privcaCert, kNone) != 0;
  bool privateRoot = strcmp(config->privRootCert, kNone) != 0;
  // One without the other is refused: a private CA path with the private root left at "none"
  // compares true with false.
  if (privateCa != privateRoot) {
    KQ_LOG(TH_LOG_ERROR,
           "[Status: 0x%x] If this is a private account and its RA is signed by private root, "
           "you need to specify both private Admin CA and private root.",
           THKQ_E_CERTIFICATE);
    return THKQ_E_CERTIFICATE;
  }
  ctx->isPrivate = privateCa && privateRoot;
  // Values are at most 255 characters: they fit.
  strcpy(ctx->encCertPath, config->encCert);
  strcpy(ctx->caCertPath, config->caCert);
  if (readStatus != 0) {
    KQ_LOG_STEP(readStatus, "ReadConfigFile", kRoutine);
    return THKQ_E_CONFIG_PARTIAL;
  }
  return 0;
}

int LoadSignerCertificates(THSignerContext *ctx, const SignerConfig *config, UINT4 now) {
  const struct {
    const char *path;
    const char *label;
    CertObject *cert;
    CERT_FIELDS **fields;
  } publicCerts[] = {
      {config->certfile, "RA", &ctx->raCert, &ctx->raFields},
      {config->encCert, "RA Encryption", &ctx->adminCert, &ctx->adminFields},
      {config->caCert, "CA", &ctx->caCert, &ctx->caFields},
      {config->rootCert, "Root", &ctx->rootCert, &ctx->rootFields},
  };
  // The order decides which error is answered when several files are bad: an expired RA
  // certificate hides a missing root file.
  for (const auto &c : publicCerts) {
    int status = LoadCertificate(c.path, c.label, now, c.cert, c.fields);
    if (status != 0) return status;
  }
  int status = SubjectDer(&ctx->rootSubject, ctx->rootFields);
  if (status != 0) return status;
  if (ctx->isPrivate) {
    status = LoadCertificate(config->privcaCert, "Private CA", now, &ctx->privCaCert,
                             &ctx->privCaFields);
    if (status == 0)
      status = LoadCertificate(config->privRootCert, "Private CA", now, &ctx->privRootCert,
                               &ctx->privRootFields);
    if (status == 0) status = SubjectDer(&ctx->privRootSubject, ctx->privRootFields);
    if (status == 0) status = Insert(ctx, ctx->privRootCert);
    if (status == 0) status = Insert(ctx, ctx->privCaCert);
    if (status != 0) return status;
  }
  // Reached only after every configured certificate was read and found unexpired; a private
  // account stores these four as well as its own two.
  for (CertObject cert : {ctx->rootCert, ctx->caCert, ctx->raCert, ctx->adminCert}) {
    status = Insert(ctx, cert);
    if (status != 0) return status;
  }
  return 0;
}

int AddSignerRoot(THSignerContext *ctx, YouSetObject set) {
  return ctx->isPrivate ? AddRoot(set, ctx->privRootSubject, ctx->privRootFields)
                        : AddRoot(set, ctx->rootSubject, ctx->rootFields);
}

// Uses the public root even for a private account, unlike AddSignerRoot. The administrator is
// named by subject and looked up through the store, so LoadSignerCertificates must have inserted
// it before.
int MakeRecipientSet(THSignerContext *ctx) {
  int status = AddRoot(ctx->recipientSet, ctx->rootSubject, ctx->rootFields);
  if (status != 0) return status;
  unsigned int index = 0;
  status = AddYouBySubject(&index, ctx->recipientSet, ctx->adminFields->subject, &ctx->database,
                           &logCtx, nullptr);
  if (status != 0) {
    KQ_LOG_STEP(status, "AddYouBySubject", kRoutine);
    return THKQ_E_INTERNAL;
  }
  ctx->adminIndex = static_cast<int>(index);
  return 0;
}
