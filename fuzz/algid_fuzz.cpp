// Decoders of algorithm identifiers, signed values, PBE packages and ECDSA
// signatures on hostile input. Where a decode succeeds, its re-encoding must
// decode to the same parts.
// seeds: x509 asn1parse
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/tmem.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/algorithms/signedval.h"
#include "toolkit/objects/itemutil.h"

namespace {

// Aborting ends the run as a crash, so a broken property is reported even in builds where assert
// is compiled out.
void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The limit also keeps the narrowing of size to unsigned below exact.
  if (size > 1 << 20) return 0;
  ITEM in = {const_cast<uint8_t *>(data), static_cast<unsigned>(size)};

  SIGNATURE_ALGORITHM_ID id;
  if (GetSigAlgFromDER(&id, &in) == 0) {
    ITEM der = {};
    // An identifier that decoded may still be refused here; only an encoding that was produced has
    // to decode again.
    if (SetSigAlgToDER(&der, &id) == 0) {
      SIGNATURE_ALGORITHM_ID again;
      Check(GetSigAlgFromDER(&again, &der) == 0);
      Check(T_ItemEqual(&again.algorithm, &id.algorithm));
      T_free(der.data);
    }
  }
  ITEM replaced = {};
  if (ReplaceSpecialSignOIDAlloc(&replaced, &in) == 0) T_free(replaced.data);

  B_ALGORITHM_OBJ alg = nullptr;
  if (B_CreateAlgorithmObject(&alg) == 0) {
    SetSignatureAlgorithmFromID(alg, &in, nullptr);
    B_DestroyAlgorithmObject(&alg);
  }

  ITEM inner = {};
  if (GetSignedInnerDER(&inner, &in) == 0) {
    // The inner part must lie wholly within the input buffer, which is also why it is not freed.
    Check(inner.data >= in.data && inner.data + inner.len <= in.data + in.len);
  }

  ITEM oid = {}, salt = {}, encrypted = {};
  UINT4 count = 0;
  DecodePBEPackage(&oid, &salt, &count, &encrypted, &in);

  ITEM raw = {};
  if (DecodeECCSignatureAlloc(&raw, &in, 0) == 0) {
    ITEM der = {};
    if (EncodeECCSignatureAlloc(&der, &raw) == 0) {
      ITEM back = {};
      // DER integers drop leading zeros, so the second decode is given half the raw length as its
      // width: 64 raw bytes pass 32. Without it, short values could come back at another length
      // and fail the comparison.
      Check(DecodeECCSignatureAlloc(&back, &der, raw.len / 2) == 0);
      Check(T_ItemEqual(&back, &raw));
      T_free(back.data);
      T_free(der.data);
    }
    T_free(raw.data);
  }
  return 0;
}
