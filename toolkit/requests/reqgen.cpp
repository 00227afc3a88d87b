// Key-pair generation with a request for the new key: PKCS#10 (also with a
// subjectKeyIdentifier or [3] extensions), CRMF or EMV, and the private key
// handed to the caller's callback.
#include "common/tmem.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/requests/crmf.h"
#include "toolkit/requests/emv.h"
#include "toolkit/requests/pkcs10.h"
#include "toolkit/requests/reqshared.h"

namespace {

// Generates a key pair, encodes a request for it and hands the results to the caller's callbacks.
// The public functions pack their arguments into a CERT_REQUEST_SPEC, and the forms with an output
// callback pass through GenerateToOutput. GenerateKeyAndRequest does the work in a fixed order:
// key pair, optional subjectKeyIdentifier, request encoding, then the private key to its callback.
// The encodings are views into the key objects, so the KeyPair must stay alive until the last of
// these steps. DSA and EC parameter generation at the end use the same kit calls and error
// mapping.
const char kGenerating[] = "generating PKCS/CRMF certificate request";
// Context text for failures while generating the key of a request with extensions.
const char kGeneratingV3[] = "generating PKCS certificate request";

// A new key pair and its encodings (views into the key objects, which wipe
// them when destroyed).
struct KeyPair {
  // The owners destroy the kit keys when the pair goes out of scope, and from then on both ITEMs
  // below dangle. Do not copy an ITEM out of the pair to use it later.
  KeyOwner publicKey;
  KeyOwner privateKey;
  ITEM publicBER = {nullptr, 0};
  ITEM privateBER = {nullptr, 0};
};

// The kit's "method unavailable" is its own code; other kit failures take
// the caller's context.
int KitFailure(int kit, const char *context, ERROR_CTX *errorCtx) {
  if (kit == BE_METHOD_NOT_IN_CHOOSER)
    return PromoteError("key generation unavailable", 0, TK_KIT_METHOD_UNAVAILABLE, errorCtx);
  // Callers come here only with a non-zero kit code, so the result is meant to be returned as an
  // error.
  return PromoteBSAFE2Error(context, kit, TK_BAD_ARGUMENT, errorCtx);
}

// Starts from a zeroed spec, so the EC fields are null and the kind alone decides which fields
// count.
KEY_GEN_SPEC RSASpec(unsigned int modulusBits, int exponentChoice) {
  KEY_GEN_SPEC spec = {};
  spec.kind = KEYGEN_RSA;
  spec.modulusBits = modulusBits;
  spec.exponentChoice = exponentChoice;
  return spec;
}

// For the BER kinds of key info the kit returns a pointer to an ITEM. This copies its pointer and
// length only; the bytes stay with the key object. Other kinds of key info have other layouts and
// must not go through here.
ITEM KeyInfoItem(POINTER info) { return *reinterpret_cast<ITEM *>(info); }

// The switch picks the generator, its parameters and the two key encodings, and one common
// sequence of kit calls then serves both RSA and EC. The pair's ITEMs are set only once every call
// has succeeded.
int GenerateKeyPair(KeyPair *pair, const KEY_GEN_SPEC *spec, RandomObject random,
                    const char *context, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  if (!spec) return TK_NULL_ARGUMENT;
  // Big-endian exponents: 01 00 01 is 65536 + 1 = 65537, and 03 is 3. The arrays and both
  // parameter structures are declared at function level because info points at them until the kit
  // calls below are done.
  unsigned char f4[3] = {0x01, 0x00, 0x01}, three[1] = {0x03};
  A_RSA_KEY_GEN_PARAMS rsa = {};
  A_EC_NAMED_CURVE_PARAMS curve = {};
  B_INFO_TYPE publicKI = nullptr, privateKI = nullptr, generator = nullptr;
  POINTER info = nullptr;
  switch (spec->kind) {
    case KEYGEN_RSA:
      rsa.modulusBits = spec->modulusBits;
      // Any non-zero choice means 65537, so a caller must not pass the exponent itself: 3 would
      // also select 65537.
      rsa.publicExponent = spec->exponentChoice ? ITEM{f4, sizeof f4} : ITEM{three, sizeof three};
      generator = AI_RSAKeyGen;
      info = reinterpret_cast<POINTER>(&rsa);
      publicKI = KI_RSAPublicBER;
      privateKI = KI_PKCS_RSAPrivateBER;
      break;
    case KEYGEN_EC_PARAMETERS:  // explicit parameters: the kit answers 533
    case KEYGEN_EC_NAMED_CURVE:
      curve.curve = spec->curve;
      generator = AI_ECKeyGen;
      // The curve number reaches the kit only for a named curve. For the other kind info stays
      // null.
      info = spec->kind == KEYGEN_EC_NAMED_CURVE ? reinterpret_cast<POINTER>(&curve) : nullptr;
      publicKI = KI_ECPublicBER;
      privateKI = KI_ECPrivateBER;
      break;
    default:
      return PromoteError("key generation spec", 0, TK_NOT_SUPPORTED, errorCtx);
  }
  B_ALGORITHM_OBJ kitRandom = nullptr;
  // Done before any kit object exists, so a missing or unusable random object is reported with its
  // own code and not as a kit failure.
  if (int status = GetRandomAlgorithmObject(&kitRandom, random)) return status;
  AlgorithmOwner gen;
  // From here the first non-zero kit code skips all later calls. The owners release whatever was
  // created by then.
  int kit = B_CreateAlgorithmObject(&gen.h);
  if (!kit) kit = B_CreateKeyObject(&pair->publicKey.h);
  if (!kit) kit = B_CreateKeyObject(&pair->privateKey.h);
  if (!kit) kit = B_SetAlgorithmInfo(gen.h, generator, info);
  if (!kit) kit = B_GenerateInit(gen.h, nullptr, surrender);
  if (!kit) kit = B_GenerateKeypair(gen.h, pair->publicKey.h, pair->privateKey.h, kitRandom, surrender);
  POINTER publicInfo = nullptr, privateInfo = nullptr;
  // Fetched only after generation, as the key objects hold nothing before it. The encodings asked
  // for must fit the generator, which is why the switch sets all three together.
  if (!kit) kit = B_GetKeyInfo(&publicInfo, pair->publicKey.h, publicKI);
  if (!kit) kit = B_GetKeyInfo(&privateInfo, pair->privateKey.h, privateKI);
  // On failure the pair may hold key objects, but both ITEMs are still empty.
  if (kit) return KitFailure(kit, context, errorCtx);
  pair->publicBER = KeyInfoItem(publicInfo);
  pair->privateBER = KeyInfoItem(privateInfo);
  return 0;
}

// The private key (password-protected when a password is given) and the
// public key to the caller's callback.
int HandOverPrivateKey(const KeyPair &pair, const unsigned char *password,
                       unsigned int passwordLen, UINT4 pbeType,
                       const PRIVATE_KEY_CALLBACK *keyCallback, ERROR_CTX *errorCtx,
                       A_SURRENDER_CTX *surrender) {
  // Having no callback is not an error: the request is still produced, and the private key is
  // destroyed along with the pair.
  if (!keyCallback || !keyCallback->callback) return 0;
  // Holds the protected form of the key. Its size is the limit given to PasswordProtect, so a
  // longer result has to fail there.
  WipedBytes<PKCS10_PROTECTED_KEY_MAX> scratch;
  ITEM key = pair.privateBER;
  // The pointer decides, not the length: a non-null password of length zero still takes this path,
  // while a null one hands over the key unprotected.
  if (password) {
    unsigned int len = 0;
    // A failure returns before the callback runs, so an unprotected key is never handed over in
    // place of a protected one.
    if (int status = PasswordProtect(scratch.bytes, &len, sizeof scratch.bytes, key.data, key.len,
                                     password, passwordLen, pbeType, errorCtx, surrender))
      return status;
    key = ITEM{scratch.bytes, len};
  }
  // Both buffers are valid only during the call, so the callback must copy what it wants to keep.
  // Any non-zero answer becomes TK_STORE_CALLBACK, and the callback's own value is not passed on.
  if (keyCallback->callback(pair.publicBER.data, pair.publicBER.len, key.data, key.len,
                            keyCallback->userData))
    return PromoteError("private-key callback", 0, TK_STORE_CALLBACK, errorCtx);
  return 0;
}

// Takes over the request block and frees it whatever the callback answers. The callback therefore
// has to copy the bytes.
int HandOverRequest(const REQUEST_OUTPUT_CALLBACK *output, ITEM *request, ERROR_CTX *errorCtx) {
  int status = 0;
  if (output->callback(request->data, request->len, output->userData))
    status = PromoteError("request output callback", 0, TK_OUTPUT_CALLBACK, errorCtx);
  FreeBlock(request);
  return status;
}

// A request for a new key pair, handed to the output callback.
int GenerateToOutput(const REQUEST_OUTPUT_CALLBACK *output, const CERT_REQUEST_SPEC *r) {
  // Tested before the key is generated, so that a missing callback does not cost a generation
  // whose result could not be delivered.
  if (!output || !output->callback) return TK_NULL_ARGUMENT;
  ITEM request = {nullptr, 0};
  int status = GenerateKeyAndRequest(r, &request);
  // The private key has already gone to its callback by the time the output callback runs. If the
  // output callback then refuses the request, the caller is left with a stored key and an error.
  // After a failed generation there is nothing to free here.
  return status ? status : HandOverRequest(output, &request, r->errorCtx);
}

// The request's encoding by format; attributes may be the SKI's copy.
int EncodeRequest(const CERT_REQUEST_SPEC *r, const KeyPair &pair, AttributesObject attributes,
                  ITEM *request) {
  // GenerateKeyAndRequest has already limited the format to 1 to 3, so the default branch means
  // EMV only.
  switch (r->format) {
    case REQUEST_FORMAT_PKCS10: {
      // A shallow copy, because the caller's record is const and only the attributes differ. The
      // pointers inside are shared and not owned.
      CERT_REQUEST_SPEC withAttributes = *r;
      withAttributes.attributes = attributes;
      return EncodeSignedPKCSRequest(&withAttributes, &pair.publicBER, pair.privateKey.h, request);
    }
    case REQUEST_FORMAT_CRMF:
      return EncodeCRMFRequestAlloc(request,
                                    static_cast<const CRMF_REQUEST_HOLDER *>(r->formatRequest),
                                    &pair.publicBER, pair.privateKey.h, r->random, r->errorCtx,
                                    r->surrender);
    default:
      // The EMV encoder gets no request block: its outputs go into the caller's record.
      return EncodeEMVRequestAlloc(static_cast<EMV_REQUEST_RECORD *>(r->formatRequest),
                                   &pair.publicBER, pair.privateKey.h, r->random, r->errorCtx,
                                   r->surrender);
  }
}

// A PKCS#10 request for a new EC key pair as ecSpec gives it, handed to the output
// callback; r->random must be an EC random object.
int GenerateECRequest(const REQUEST_OUTPUT_CALLBACK *output, const EC_REQUEST_SPEC *ecSpec,
                      const CERT_REQUEST_SPEC *r) {
  if (!output || !output->callback || !ecSpec || !r || !r->random) return TK_NULL_ARGUMENT;
  int isEC = 0;
  if (int status = IsECRandomObject(r->random, &isEC, r->errorCtx)) return status;
  // An EC request needs an EC random object, and another kind is refused before any parameters or
  // keys are made.
  if (!isEC) return RANDOM_E_NOT_EC;
  KEY_GEN_SPEC spec = {};
  // Declared outside the switch so that the parameters live until GenerateToOutput has finished,
  // since spec only borrows the handle.
  AlgorithmOwner parameters;
  switch (ecSpec->kind) {
    case EC_REQUEST_NAMED_CURVE:
      spec.kind = KEYGEN_EC_NAMED_CURVE;
      spec.curve = ecSpec->curve;
      break;
    case EC_REQUEST_PARAMETERS_BER:
    case EC_REQUEST_GENERATE:
      // A failure ends the request here with the code as given, before key generation is tried.
      if (int status = GetECParamAlloc(&parameters.h, ecSpec, r->random, r->surrender))
        return status;
      spec.kind = KEYGEN_EC_PARAMETERS;
      spec.ecParameters = parameters.h;
      spec.acceleratorTable = ecSpec->acceleratorTable;
      break;
    default:
      return PromoteError("EC request spec", 0, TK_BAD_ARGUMENT, r->errorCtx);
  }
  CERT_REQUEST_SPEC withKey = *r;
  // Points at the local spec, which is fine because the record copy is not used after this
  // function returns.
  withKey.keySpec = &spec;
  return GenerateToOutput(output, &withKey);
}

}  // namespace

int GenerateKeyAndRequest(const CERT_REQUEST_SPEC *r, ITEM *request) {
  // Cleared ahead of every check, so even a null record leaves the caller with an empty block.
  if (request) *request = ITEM{nullptr, 0};
  if (!r) return TK_NULL_ARGUMENT;
  ERROR_CTX *errorCtx = r->errorCtx;
  const int format = r->format;
  // Formats 1 to 3 pass, while 0, as in a zeroed record, and 4 are refused before a key is
  // generated.
  if (format < REQUEST_FORMAT_PKCS10 || format > REQUEST_FORMAT_EMV)
    return PromoteError("request format", 0, TK_NOT_SUPPORTED, errorCtx);
  // Only the EMV format may come without a request block, as it answers through its own record.
  if (format != REQUEST_FORMAT_EMV && !request) return TK_NULL_ARGUMENT;
  // Stays in scope to the end of the function, because the steps below all read its views or
  // handles.
  KeyPair pair;
  if (int status = GenerateKeyPair(&pair, r->keySpec, r->random,
                                   r->withExtensions ? kGeneratingV3 : kGenerating, errorCtx,
                                   r->surrender))
    return status;

  // Owns the attributes made for the subjectKeyIdentifier and releases them on return. It must
  // outlive EncodeRequest, which only borrows them.
  AttributesOwner copied;
  AttributesObject attrs = r->attributes;
  int status = 0;
  // The identifier is computed from the new public key, so this cannot happen before generation.
  // The form with extensions skips it even when skiMethod is set.
  if (r->skiMethod && !r->withExtensions) {
    // The handle starts null, so a new object is created and the caller's attributes are copied
    // into it. They stay unchanged for the next request.
    status = CopyAndAddSKIToAttributesAlloc(&copied.h, r->attributes, &pair.publicBER,
                                            r->skiMethod, r->skiParameter, errorCtx);
    // Also assigned after a failure, but the status test below then keeps attrs from being used.
    attrs = copied.h;
  }
  if (!status) status = EncodeRequest(r, pair, attrs, request);
  // The key is handed over only after its request was encoded, so a failed encoding never leaves
  // the caller storing a key without a request.
  if (!status)
    status = HandOverPrivateKey(pair, r->password, r->passwordLen, r->pbeType, r->keyCallback,
                                errorCtx, r->surrender);
  // Also covers a refusal by the private-key callback: the finished request is dropped, since its
  // key was not accepted.
  if (status) {
    if (request) FreeBlock(request);
    auto *emv = static_cast<EMV_REQUEST_RECORD *>(r->formatRequest);
    // formatRequest is a different type for CRMF, so the cast pointer may be dereferenced only
    // after this test of the format.
    if (format == REQUEST_FORMAT_EMV && emv) {
      FreeBlock(&emv->request);
      FreeBlock(&emv->signature);
    }
  }
  return status;
}

int GenerateCertificateRequest(ITEM *request, unsigned char *digest, unsigned int *digestLen,
                               NameObject subject, UINT4 version, int signatureType,
                               const KEY_GEN_SPEC *spec, AttributesObject attributes,
                               const unsigned char *password, unsigned int passwordLen,
                               UINT4 pbeType, int format, void *formatRequest, int skiMethod,
                               UINT4 skiParameter, RandomObject random,
                               const PRIVATE_KEY_CALLBACK *keyCallback, ERROR_CTX *errorCtx,
                               A_SURRENDER_CTX *surrender) {
  // The extension fields are left zero, so this form cannot produce a request with [3] extensions.
  // A caller needing that fills the record itself or uses the V3 function.
  const CERT_REQUEST_SPEC r = {
      .keySpec = spec, .format = format, .formatRequest = formatRequest, .subject = subject,
      .version = version, .signatureType = signatureType, .attributes = attributes,
      .skiMethod = skiMethod, .skiParameter = skiParameter, .digest = digest,
      .digestLen = digestLen, .password = password, .passwordLen = passwordLen,
      .pbeType = pbeType, .keyCallback = keyCallback, .random = random, .errorCtx = errorCtx,
      .surrender = surrender};
  return GenerateKeyAndRequest(&r, request);
}

int GeneratePKCS_RSARequest(const REQUEST_OUTPUT_CALLBACK *output, unsigned char *digest,
                            unsigned int *digestLen, NameObject subject, UINT4 version,
                            int signatureType, unsigned int modulusBits, int exponentChoice,
                            AttributesObject attributes, const unsigned char *password,
                            unsigned int passwordLen, UINT4 pbeType, RandomObject random,
                            const PRIVATE_KEY_CALLBACK *keyCallback, ERROR_CTX *errorCtx,
                            A_SURRENDER_CTX *surrender) {
  // The two zeros are skiMethod and skiParameter: method 0 adds no subjectKeyIdentifier.
  return GeneratePKCS_RSARequestWithSKI(output, digest, digestLen, subject, version, signatureType,
                                        modulusBits, exponentChoice, attributes, password,
                                        passwordLen, pbeType, 0, 0, random, keyCallback, errorCtx,
                                        surrender);
}

int GeneratePKCS_RSARequestWithSKI(const REQUEST_OUTPUT_CALLBACK *output, unsigned char *digest,
                                   unsigned int *digestLen, NameObject subject, UINT4 version,
                                   int signatureType, unsigned int modulusBits,
                                   int exponentChoice, AttributesObject attributes,
                                   const unsigned char *password, unsigned int passwordLen,
                                   UINT4 pbeType, int skiMethod, UINT4 skiParameter,
                                   RandomObject random, const PRIVATE_KEY_CALLBACK *keyCallback,
                                   ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  // Lives on this stack frame. The record keeps its address, which holds because GenerateToOutput
  // finishes before the return.
  const KEY_GEN_SPEC spec = RSASpec(modulusBits, exponentChoice);
  const CERT_REQUEST_SPEC r = {
      .keySpec = &spec, .format = REQUEST_FORMAT_PKCS10, .subject = subject, .version = version,
      .signatureType = signatureType, .attributes = attributes, .skiMethod = skiMethod,
      .skiParameter = skiParameter, .digest = digest, .digestLen = digestLen,
      .password = password, .passwordLen = passwordLen, .pbeType = pbeType,
      .keyCallback = keyCallback, .random = random, .errorCtx = errorCtx, .surrender = surrender};
  return GenerateToOutput(output, &r);
}

int GeneratePKCS_ECRequest(const REQUEST_OUTPUT_CALLBACK *output, unsigned char *digest,
                           unsigned int *digestLen, NameObject subject, UINT4 version,
                           int signatureType, const EC_REQUEST_SPEC *ecSpec,
                           AttributesObject attributes, const unsigned char *password,
                           unsigned int passwordLen, UINT4 pbeType, int skiMethod,
                           UINT4 skiParameter, RandomObject random,
                           const PRIVATE_KEY_CALLBACK *keyCallback, ERROR_CTX *errorCtx,
                           A_SURRENDER_CTX *surrender) {
  // keySpec is left null on purpose: GenerateECRequest derives it from ecSpec and sets it in its
  // own copy of the record.
  const CERT_REQUEST_SPEC r = {
      .format = REQUEST_FORMAT_PKCS10, .subject = subject, .version = version,
      .signatureType = signatureType, .attributes = attributes, .skiMethod = skiMethod,
      .skiParameter = skiParameter, .digest = digest, .digestLen = digestLen,
      .password = password, .passwordLen = passwordLen, .pbeType = pbeType,
      .keyCallback = keyCallback, .random = random, .errorCtx = errorCtx, .surrender = surrender};
  return GenerateECRequest(output, ecSpec, &r);
}

int GeneratePKCS_RSARequestV3(const REQUEST_OUTPUT_CALLBACK *output, unsigned char *digest,
                              unsigned int *digestLen, NameObject subject, UINT4 version,
                              int signatureType, unsigned int modulusBits, int exponentChoice,
                              AttributesObject attributes, ExtensionsListObject extensions,
                              const unsigned char *password, unsigned int passwordLen,
                              UINT4 pbeType, RandomObject random,
                              const PRIVATE_KEY_CALLBACK *keyCallback, ERROR_CTX *errorCtx,
                              A_SURRENDER_CTX *surrender) {
  const KEY_GEN_SPEC spec = RSASpec(modulusBits, exponentChoice);
  // Sets no subjectKeyIdentifier fields. The random object serves the key generation here, while
  // the signature is made without it.
  const CERT_REQUEST_SPEC r = {
      .keySpec = &spec, .format = REQUEST_FORMAT_PKCS10, .withExtensions = 1,
      .subject = subject, .version = version, .signatureType = signatureType,
      .attributes = attributes, .extensions = extensions, .digest = digest,
      .digestLen = digestLen, .password = password, .passwordLen = passwordLen,
      .pbeType = pbeType, .keyCallback = keyCallback, .random = random, .errorCtx = errorCtx,
      .surrender = surrender};
  return GenerateToOutput(output, &r);
}

// Generates into a second algorithm object, then copies the three numbers out of it, so the
// results do not depend on any kit object after the return.
int GenerateDSAParameterAlloc(ITEM *p, ITEM *q, ITEM *g, unsigned int primeBits,
                              RandomObject random, POINTER, A_SURRENDER_CTX *surrender) {
  if (!p || !q || !g) return TK_NULL_ARGUMENT;
  *p = *q = *g = ITEM{nullptr, 0};
  B_ALGORITHM_OBJ kitRandom = nullptr;
  if (int status = GetRandomAlgorithmObject(&kitRandom, random)) return status;
  AlgorithmOwner generator, made;
  // Only the length of p is given to the kit; the length of q is not a parameter here.
  A_DSA_PARAM_GEN_PARAMS bits = {primeBits};
  int kit = B_CreateAlgorithmObject(&generator.h);
  if (!kit) kit = B_CreateAlgorithmObject(&made.h);
  if (!kit) kit = B_SetAlgorithmInfo(generator.h, AI_DSAParamGen, reinterpret_cast<POINTER>(&bits));
  if (!kit) kit = B_GenerateInit(generator.h, nullptr, surrender);
  if (!kit) kit = B_GenerateParameters(generator.h, made.h, kitRandom, surrender);
  POINTER info = nullptr;
  // Returns a view into the made object, which is valid only while its owner is in scope. That is
  // why the values are copied below.
  if (!kit) kit = B_GetAlgorithmInfo(&info, made.h, AI_DSAKeyGen);
  // There is no error context among the parameters, so only the code reaches the caller.
  if (kit) return KitFailure(kit, "generating DSA parameters", nullptr);
  const auto *params = reinterpret_cast<const A_DSA_PARAMS *>(info);
  int status = T_ItemAllocAndCopy(p, &params->prime);
  if (!status) status = T_ItemAllocAndCopy(q, &params->subPrime);
  if (!status) status = T_ItemAllocAndCopy(g, &params->base);
  // All three or none: if copying q fails after p was copied, p is freed again, and the caller has
  // nothing to clean up after an error.
  if (status) {
    for (ITEM *out : {p, q, g}) FreeBlock(out);
  }
  return status;
}

int GetECParamAlloc(B_ALGORITHM_OBJ *parameters, const EC_REQUEST_SPEC *ecSpec,
                    RandomObject random, A_SURRENDER_CTX *surrender) {
  if (!parameters || !ecSpec) return TK_NULL_ARGUMENT;
  *parameters = nullptr;
  // The owners release both objects on each early return, including the one for a bad random
  // object.
  AlgorithmOwner made, generator;
  int kit = B_CreateAlgorithmObject(&made.h);
  // The result of the creation above is tested inside the cases, so an unknown kind gives
  // TK_BAD_ARGUMENT whether or not the creation worked.
  switch (ecSpec->kind) {
    case EC_REQUEST_PARAMETERS_BER:
      if (!kit)
        kit = B_SetAlgorithmInfo(made.h, AI_ECParameters,
                                 reinterpret_cast<POINTER>(const_cast<ITEM *>(&ecSpec->parametersBER)));
      break;
    case EC_REQUEST_GENERATE: {
      B_ALGORITHM_OBJ kitRandom = nullptr;
      // Random is needed only for this kind. Parameters given as BER never look at it, so it may
      // be null there.
      if (int status = GetRandomAlgorithmObject(&kitRandom, random)) return status;
      if (!kit) kit = B_CreateAlgorithmObject(&generator.h);
      if (!kit) kit = B_GenerateParameters(generator.h, made.h, kitRandom, surrender);
      break;
    }
    default:
      return TK_BAD_ARGUMENT;
  }
  if (kit) return KitFailure(kit, "getting EC parameters", nullptr);
  *parameters = made.h;
  // Ownership passes to the caller. Without clearing the handle the owner would destroy the object
  // on return and leave the caller with a dead one.
  made.h = nullptr;
  return 0;
}
