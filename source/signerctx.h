// The signer context: what one signer cycle builds at its start (store,
// trust sets, the configured certificates and, in the HSM build, the HSM
// session) and releases at its clean-up, and glibContext, the process's
// global instance that a null context argument selects.
//
// A caller may run cycles on a context of its own: construct one (init()
// clears it), set configPath, ownsLibrary and the request lists, and pass
// it to the exports. glibContext has no lock: one thread at a time.
#pragma once

#include "include/thkq.h"
#include "toolkit/algorithms/hwctx.h"
#include "toolkit/sets/meyou.h"
#include "toolkit/store/dbase.h"
#include "toolkit/x509/fields.h"

class THPoolContext {
 public:
  virtual ~THPoolContext() = default;
};

class THSignerContext : public THPoolContext {
 public:
  THSignerContext() { init(); }
  // Releases nothing: that is the clean-up's job.
  ~THSignerContext() override = default;
  // Back to the cleared state (ownsLibrary and isGlobal stay); 0.
  int init();

  const char *configPath;          // null: the reader's default name
  unsigned char ownsLibrary = 0;   // starts and finalises the HSM library, no login
  unsigned char isGlobal = 0;      // glibContext, as the exports use it
  unsigned char *session;          // HSM build: the logged-in session
  HW_CTX hwCtx;                    // handed to the PKCS#7 engine
  int loggedIn;
  const THKQ_NAME *request;       // lists handed in are only read
  const THKQ_NAME *requestOverride;  // used instead of request when set
  MemoryObject signerSet;          // HSM build: a you set; software build: a me set
  YouSetObject recipientSet;       // public root and administrator certificate
  char encCertPath[512];           // administrator certificate file
  char caCertPath[512];            // CA certificate file
  CertObject raCert, adminCert, rootCert, caCert, privCaCert, privRootCert;
  CERT_FIELDS *raFields, *adminFields, *rootFields, *privRootFields, *caFields, *privCaFields;
  int raIndex;                     // the RA in signerSet
  int adminIndex;                  // the administrator in recipientSet
  DbaseContext database;
  ITEM rootSubject;                // views into rootCert / privRootCert
  ITEM privRootSubject;
  int isPrivate;                   // a private CA and root are configured
};

extern THSignerContext glibContext;

#if THKQ_SOFTWARE_KEY
// The key file's password, shared by every context: set by a signer start
// (or THKQ_SetPassword), wiped by every clean-up.
extern char privateKeyPwd[256];
#endif

// The context a null argument means: glibContext, marked global.
THSignerContext *SignerContextFor(THSignerContext *ctx);

// Releases the six certificates and their fields, both sets and the store
// (clean-up steps shared by both builds); absent parts are skipped. The
// store finalisation's status.
int ReleaseSignerParts(THSignerContext *ctx);

// The signer start and clean-up of this build. The start's failures leave
// what was built for the clean-up, which tolerates every half-built state.
// The clean-up answers 0 in the HSM build and the store finalisation's
// status in the software build.
int THKQ_InitSigner_orig(THSignerContext *ctx);
int THKQ_CleanupSigner_orig(THSignerContext *ctx);
