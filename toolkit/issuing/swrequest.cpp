// A key pair and its PKCS#10 request, made in software.
#include "toolkit/algorithms/algid.h"
#include "toolkit/issuing/swsign.h"

int SoftwareGenerateIARequest(const REQUEST_OUTPUT_CALLBACK *output, NameObject subject,
                              unsigned int modulusBits, const unsigned char *password,
                              unsigned int passwordLen, RandomObject random,
                              const PRIVATE_KEY_CALLBACK *keyCallback, ERROR_CTX *errorCtx,
                              A_SURRENDER_CTX *surrender) {
  if (!output || !output->callback) return TK_OUTPUT_CALLBACK;
  if (!subject) return TK_BAD_NAME_OBJECT;
  if (!keyCallback || !keyCallback->callback) return TK_STORE_CALLBACK;
  ITEM der{};
  if (int rc = GetNameDER(&der.data, &der.len, subject, errorCtx)) return rc;
  // MD2 signatures and MD2-with-DES key protection are long broken: the
  // request is signed with SHA-256 and the key protected with PBES2.
  return GeneratePKCS_RSARequest(output, nullptr, nullptr, subject, 0, SIG_SHA256_RSA,
                                 modulusBits, 1, nullptr, password, passwordLen,
                                 PBE_PKCS5_V2_SHA256_3DES, random, keyCallback, errorCtx,
                                 surrender);
}
