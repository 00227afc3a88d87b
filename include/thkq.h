/*
 * THKQ request-signing API: the C interface of libhwkqsign.so (RA key in an
 * HSM) and libswkqsign.so (RA key in a password-protected key file).
 *
 * Every request and every answer is a list of name/value texts ended by an
 * entry whose name is null. Lists handed in are only read; every list the
 * library returns is released with THKQ_FreeName. Every function answers 0
 * on success or one of the THKQ_E... codes below.
 *
 * Programs that use libswkqsign.so define THKQ_SOFTWARE_KEY to 1 before
 * including this header (it changes THKQ_SetPassword).
 *
 * Threads: the library starts none, and may be called from several.
 * - A null context means the library's one global signer context. Calls
 *   that use it take turns: each of the six cycle exports (THKQ_Encode...,
 *   THKQ_DecodeCertRep) holds it from its signer start to its clean-up;
 *   THKQ_InitSigner(path, NULL) holds it for the calling thread until the
 *   same thread's THKQ_CleanupSigner(NULL), which must follow (also after a
 *   failed start); THKQ_SetPassword (software build) waits for it too.
 *   Other threads' calls meanwhile wait; the holding thread may itself run
 *   cycle exports.
 * - THKQ_ExchangeMsg, THKQ_ExtractCert, THKQ_DecodeCert and THKQ_FreeName
 *   (each list freed once) may run at once on any number of threads, also
 *   while a cycle runs.
 * - THKQ_SetDebugLog changes process-wide state: call it before other
 *   threads use the library, or while no other call runs.
 */
#ifndef THKQ_H
#define THKQ_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define THKQ_API __attribute__((visibility("default")))
#define THKQ_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#else
#define THKQ_API
#define THKQ_PRINTF_LIKE(f, a)
#endif

/* One entry of a request or answer list. */
typedef struct THKQ_NAME {
  char *name;  /* key, compared exactly; null ends the list */
  char *value; /* text; binary data travels as Base64 or hex */
} THKQ_NAME;

/* Level of a log message. */
typedef enum TH_LOG_TYPE {
  TH_LOG_EMERGENCY = 0,
  TH_LOG_ALERT = 1,
  TH_LOG_CRITICAL = 2,
  TH_LOG_ERROR = 3,
  TH_LOG_WARNING = 4,
  TH_LOG_NOTICE = 5,
  TH_LOG_INFO = 6,
  TH_LOG_DEBUG = 7
} TH_LOG_TYPE;

/* Log function: level, source line and path of the call site inside the
 * library, a reserved text (always null), then a printf format and its
 * arguments. */
typedef void (*TH_KQ_LOG_FN)(TH_LOG_TYPE level, int line, const char *path,
                             const char *reserved, const char *format, ...)
    THKQ_PRINTF_LIKE(5, 6);

/* One signer's state; a null context means the library's global one. */
#ifdef __cplusplus
class THSignerContext;
#else
typedef struct THSignerContext THSignerContext;
#endif

/* Status codes. */
#define THKQ_OK 0
#define THKQ_E_INTERNAL 0xA005          /* memory, toolkit object, digest */
#define THKQ_E_CERTIFICATE 0xA006       /* configured certificate missing or unusable */
#define THKQ_E_ANSWER_SIGNER 0xA007     /* answer not verified or not opened */
#define THKQ_E_CONFIG_PARTIAL 0xA008    /* configuration file read only in part */
#define THKQ_E_LOGIN 0xA009             /* HSM login failed */
#define THKQ_E_NOT_LOGGED_IN 0xA00A     /* HSM signer not logged in */
#define THKQ_E_CODING 0xA00B            /* encoding or decoding failed */
#define THKQ_E_NO_PUBLIC_KEY 0xA00C     /* enrollment without "public_key" */
#define THKQ_E_ANSWER_ATTRIBUTE 0xA00D  /* answer attribute missing or invalid */
#define THKQ_E_HTTP 0xA010              /* connect, send or receive failed */
#define THKQ_E_URL 0xA011               /* URL without "/" after the host, or with a space or control byte */
#define THKQ_E_MISSING_ENTRY 0xA012     /* "csr", "certOrCRL" or "cert_base64" missing */
#define THKQ_E_ISSUER_NAME 0xA014       /* "issuerName" missing or empty */
#define THKQ_E_CERT_SERIAL 0xA015       /* "certSerial" missing or empty */
#define THKQ_E_REASON 0xA016            /* "reason" missing */
#define THKQ_E_CHALLENGE 0xA017         /* "challenge" missing */
#define THKQ_E_TIME 0xA019              /* "time" missing */
#define THKQ_E_BAD_REASON 0xA01A        /* unknown revocation reason */
#define THKQ_E_BAD_TIME 0xA01B          /* time text without seven numbers */
#define THKQ_E_BAD_SERIAL 0xA01C        /* serial number not hexadecimal */
#define THKQ_E_BAD_ISSUER 0xA01D        /* issuer text not a distinguished name */
#define THKQ_E_SLOT_ID 0xA020           /* HSM: CKR_SLOT_ID_INVALID */
#define THKQ_E_PIN_INCORRECT 0xA021     /* HSM: CKR_PIN_INCORRECT */
#define THKQ_E_TOKEN_NOT_PRESENT 0xA022 /* HSM: CKR_TOKEN_NOT_PRESENT */
#define THKQ_E_TOKEN_GENERAL 0xA023     /* HSM: CKR_GENERAL_ERROR */
#define THKQ_E_SIGNER_KEY 0xA024        /* signer key or certificate not found */
#define THKQ_E_NO_RECIPIENT 0xA025      /* answer: no matching signer or recipient */
#define THKQ_E_ANSWER_ENCODING 0xA026   /* answer: bad encoding */
#define THKQ_E_CERT_EXPIRED 0xA027      /* a configured certificate has expired */
#define THKQ_E_SIGNING 0xA028           /* HSM signing failed */
#define THKQ_E_KEY_NOT_CONFIGURED 0xA067 /* key file or password not configured */
#define THKQ_E_KEY_STORE 0xA06D         /* the key cannot be stored */

/* Log stream and log function of the library. A null function keeps the
 * current one; a null stream silences the default function. */
THKQ_API void THKQ_SetDebugLog(FILE *log, TH_KQ_LOG_FN fn);

/* A start on a context that was started and not cleaned up cleans it up
 * first (WARNING line). */
THKQ_API int THKQ_InitSigner(const char *configPath, THSignerContext *ctx);
THKQ_API int THKQ_CleanupSigner(THSignerContext *ctx);
#if defined(THKQ_SOFTWARE_KEY) && THKQ_SOFTWARE_KEY
THKQ_API int THKQ_SetPassword(const char *password);
#else
THKQ_API int THKQ_SetPassword(void);
#endif

/* Frees a list the library returned and nulls the caller's pointer. */
THKQ_API void THKQ_FreeName(THKQ_NAME **list);

/* Posts the request's "csr" (Base64) to the CA and answers {"operation",
 * "encryptedText"}. With a null host the URL is split into host and path.
 * Uses no signer context: calls may run on several threads at once. */
THKQ_API int THKQ_ExchangeMsg(const char *url, const char *host, unsigned int port,
                              const THKQ_NAME *request, THKQ_NAME **answer);

THKQ_API int THKQ_ExtractCert(const THKQ_NAME *request, THKQ_NAME **answer);
THKQ_API int THKQ_DecodeCert(const THKQ_NAME *request, THKQ_NAME **answer);

/* Each runs a whole signer cycle; "reserved" is never read. The five
 * encoders refuse a null answer pointer with THKQ_E_INTERNAL;
 * THKQ_DecodeCertRep then decodes and drops the list. */
THKQ_API int THKQ_EncodePKCSReq(const THKQ_NAME *request, THKQ_NAME **answer, void *reserved,
                                const char *configPath, THSignerContext *ctx);
THKQ_API int THKQ_EncodeGetCRL(const THKQ_NAME *request, THKQ_NAME **answer, void *reserved,
                               const char *configPath, THSignerContext *ctx);
THKQ_API int THKQ_EncodeGetCert(const THKQ_NAME *request, THKQ_NAME **answer, void *reserved,
                                const char *configPath, THSignerContext *ctx);
THKQ_API int THKQ_EncodeRevReq(const THKQ_NAME *request, THKQ_NAME **answer, void *reserved,
                               const char *configPath, THSignerContext *ctx);
THKQ_API int THKQ_EncodePassThru(const THKQ_NAME *request, THKQ_NAME **answer, void *reserved,
                                 const char *configPath, THSignerContext *ctx);
THKQ_API int THKQ_DecodeCertRep(const THKQ_NAME *request, THKQ_NAME **answer, void *reserved,
                                const char *configPath, THSignerContext *ctx);

#ifdef __cplusplus
}
#endif

#endif /* THKQ_H */
