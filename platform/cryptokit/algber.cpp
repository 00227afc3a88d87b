// AlgorithmIdentifier codecs of the algorithm objects (the _BER info types).
#include "platform/cryptokit/kitint.h"
#include "platform/cryptokit/oids.h"

namespace kit {

namespace {

// The whole encoding of NULL, used both to write parameters and to compare them octet for octet.
const std::uint8_t kNullParams[] = {0x05, 0x00};
const std::uint8_t kEmptySequence[] = {0x30, 0x00};

// An algorithm whose parameters carry no values, so that its OID and one rule describe it fully.
struct OidRow {
  Alg alg;
  std::span<const std::uint8_t> oid;
  // What SetFromBer accepts. EncodeBer leaves the parameters out for None and writes NULL for the
  // other two.
  enum Params { None, Null, NullOrNone } params;
};

// Looked up by Alg and not by OID, since some OIDs stand in two rows: an OID alone would not tell
// DsaPkix from DsaNull.
const OidRow kSimple[] = {
    {Alg::MD2, oid::kMd2, OidRow::NullOrNone},
    {Alg::MD5, oid::kMd5, OidRow::NullOrNone},
    {Alg::SHA1, oid::kSha1, OidRow::NullOrNone},
    {Alg::SHA256, oid::kSha256, OidRow::NullOrNone},
    {Alg::SHA384, oid::kSha384, OidRow::NullOrNone},
    {Alg::SHA512, oid::kSha512, OidRow::NullOrNone},
    {Alg::RsaMD2, oid::kMd2WithRsa, OidRow::NullOrNone},
    {Alg::RsaMD5, oid::kMd5WithRsa, OidRow::NullOrNone},
    {Alg::RsaSHA1, oid::kSha1WithRsa, OidRow::NullOrNone},
    {Alg::RsaSHA256, oid::kSha256WithRsa, OidRow::NullOrNone},
    {Alg::RsaSHA384, oid::kSha384WithRsa, OidRow::NullOrNone},
    {Alg::RsaSHA512, oid::kSha512WithRsa, OidRow::NullOrNone},
    {Alg::EcdsaSpec, oid::kEcdsaWithSha1, OidRow::None},
    {Alg::EcdsaSHA256, oid::kEcdsaWithSha256, OidRow::None},
    {Alg::EcdsaSHA384, oid::kEcdsaWithSha384, OidRow::None},
    // Two forms of one OID: without parameters (RFC 3279) and with NULL.
    {Alg::DsaPkix, oid::kDsaWithSha1, OidRow::None},
    {Alg::DsaNull, oid::kDsaWithSha1, OidRow::Null},
    {Alg::DsaOiw, oid::kOiwDsaWithSha1, OidRow::None},
    {Alg::RsaPkcsPub, oid::kRsaEncryption, OidRow::NullOrNone},
    {Alg::RsaPkcsPriv, oid::kRsaEncryption, OidRow::NullOrNone},
};

// Null tells the caller that the algorithm is not in the table; SetFromBer and EncodeBer then go
// on to their switches.
const OidRow *SimpleRow(Alg alg) {
  for (const auto &r : kSimple) {
    if (r.alg == alg) return &r;
  }
  return nullptr;
}

// An empty span means there is no HMAC OID for the digest. The digests listed here are also the
// ones SetFromBer tries, so the two must be kept in step.
std::span<const std::uint8_t> HmacOid(Alg d) {
  switch (d) {
    case Alg::SHA1: return oid::kHmacSha1;
    case Alg::SHA256: return oid::kHmacSha256;
    case Alg::SHA384: return oid::kHmacSha384;
    case Alg::SHA512: return oid::kHmacSha512;
    default: return {};
  }
}

std::span<const std::uint8_t> CipherOid(Alg a) {
  switch (a) {
    case Alg::DesCbc: return oid::kDesCbc;
    case Alg::Des3Cbc: return oid::kDes3Cbc;
    case Alg::Rc2Cbc: return oid::kRc2Cbc;
    case Alg::Aes128Cbc: return oid::kAes128Cbc;
    case Alg::Aes192Cbc: return oid::kAes192Cbc;
    case Alg::Aes256Cbc: return oid::kAes256Cbc;
    default: return {};
  }
}

std::span<const std::uint8_t> PbeOid(Alg a) {
  switch (a) {
    case Alg::PbeMD2Des: return oid::kPbeMd2Des;
    case Alg::PbeMD5Des: return oid::kPbeMd5Des;
    case Alg::PbeMD2Rc2: return oid::kPbeMd2Rc2;
    case Alg::PbeMD5Rc2: return oid::kPbeMd5Rc2;
    default: return {};
  }
}

// RFC 2268 RC2 parameter versions for the effective key sizes in use.
unsigned Rc2Version(unsigned bits) {
  // From 256 bits up the version is the bit count itself. 0 means there is no version for this
  // size, and EncodeBer refuses it.
  switch (bits) {
    case 40: return 160;
    case 64: return 120;
    case 128: return 58;
    default: return bits >= 256 ? bits : 0;
  }
}

// The inverse of Rc2Version, with sizes above 1024 bits refused; 0 again means unknown.
unsigned Rc2Bits(std::uint32_t version) {
  switch (version) {
    case 160: return 40;
    case 120: return 64;
    case 58: return 128;
    default: return version >= 256 && version <= 1024 ? version : 0;
  }
}

int ParseCipherParams(AlgObject *a, Alg alg, const DerReader &params) {
  // Reading consumes a reader, so the work is done on a copy of the caller's.
  DerReader p = params, iv;
  if (alg == Alg::Rc2Cbc) {
    DerReader seq;
    std::uint32_t version = 0;
    // RC2 parameters are either a SEQUENCE of version and IV or a bare IV. Trying the second form
    // counts on the failed read having left p where it was.
    if (p.ReadTlv(kTagSequence, &seq)) {
      if (!seq.ReadUint32(&version) || !seq.ReadTlv(kTagOctetString, &iv) || !seq.empty()) {
        return BE_WRONG_ENCODING;
      }
      a->rc2Bits = Rc2Bits(version);
      if (!a->rc2Bits) return BE_BAD_PARAMETERS;
    } else if (p.ReadTlv(kTagOctetString, &iv)) {
      a->rc2Bits = 32;  // RFC 2268: the IV alone means 32 effective bits
    } else {
      return BE_WRONG_ENCODING;
    }
    if (!p.empty()) return BE_WRONG_ENCODING;
  } else if (!p.ReadTlv(kTagOctetString, &iv) || !p.empty()) {
    return BE_WRONG_ENCODING;
  }
  // The IV is one cipher block: 16 octets for AES, 8 for DES, triple DES and RC2.
  std::size_t ivLen = alg == Alg::Aes128Cbc || alg == Alg::Aes192Cbc || alg == Alg::Aes256Cbc ? 16 : 8;
  if (iv.size() != ivLen) return BE_BAD_PARAMETERS;
  a->iv = ToSecure(iv.span());
  return 0;
}

// Writes what ParseCipherParams reads: the bare IV, or for RC2 a SEQUENCE with the version first.
// 128 effective bits give version 58, written as 02 01 3A.
Der CipherParams(const AlgObject *a) {
  Der iv = Tlv(kTagOctetString, a->iv);
  if (a->alg != Alg::Rc2Cbc) return iv;
  Der body = Uint32Integer(Rc2Version(a->rc2Bits));
  body.insert(body.end(), iv.begin(), iv.end());
  return Tlv(kTagSequence, body);
}

// PBKDF2-params ::= SEQUENCE { salt OCTET STRING, iterationCount INTEGER,
//   keyLength INTEGER OPTIONAL, prf AlgorithmIdentifier DEFAULT hmacWithSHA1 }
int ParsePbes2(AlgObject *a, const DerReader &params) {
  DerReader p = params, seq;
  if (!p.ReadTlv(kTagSequence, &seq) || !p.empty()) return BE_WRONG_ENCODING;
  DerReader kdfWhole, encWhole;
  // Asks for each whole element, header included, because ParseAlgorithmId takes the complete
  // SEQUENCE.
  if (!seq.ReadTlv(kTagSequence, nullptr, &kdfWhole) ||
      !seq.ReadTlv(kTagSequence, nullptr, &encWhole) || !seq.empty()) {
    return BE_WRONG_ENCODING;
  }
  AlgorithmId kdfId, encId;
  if (int s = ParseAlgorithmId(kdfWhole.span(), &kdfId)) return s;
  if (int s = ParseAlgorithmId(encWhole.span(), &encId)) return s;
  if (!Equal(kdfId.oid, oid::kPbkdf2)) return BE_BAD_PARAMETERS;
  DerReader kp = kdfId.params, ks, salt;
  if (!kp.ReadTlv(kTagSequence, &ks) || !kp.empty()) return BE_WRONG_ENCODING;
  std::uint32_t iterations = 0, keyLength = 0;
  // An empty salt and a zero iteration count are refused along with malformed fields.
  if (!ks.ReadTlv(kTagOctetString, &salt) || salt.empty() || !ks.ReadUint32(&iterations) ||
      iterations == 0) {
    return BE_WRONG_ENCODING;
  }
  std::uint8_t tag;
  // keyLength is optional and known by its tag: when the next element is not an INTEGER it stays 0
  // and the element is left for the prf.
  if (ks.PeekTag(&tag) && tag == kTagInteger && !ks.ReadUint32(&keyLength)) return BE_WRONG_ENCODING;
  // The default when the prf is absent; a prf read below may replace it.
  a->digest = Alg::SHA1;
  if (!ks.empty()) {
    DerReader prfWhole;
    if (!ks.ReadTlv(kTagSequence, nullptr, &prfWhole) || !ks.empty()) return BE_WRONG_ENCODING;
    AlgorithmId prf;
    if (int s = ParseAlgorithmId(prfWhole.span(), &prf)) return s;
    if (Equal(prf.oid, oid::kHmacSha256)) {
      a->digest = Alg::SHA256;
    } else if (!Equal(prf.oid, oid::kHmacSha1)) {
      return BE_BAD_PARAMETERS;
    }
    if (!prf.params.empty() && !Equal(prf.params, kNullParams)) return BE_BAD_PARAMETERS;
  }
  // Triple DES in CBC mode is the one cipher accepted, so a stated key length must be its 24
  // octets.
  if (!Equal(encId.oid, oid::kDes3Cbc)) return BE_BAD_PARAMETERS;
  if (keyLength != 0 && keyLength != 24) return BE_BAD_PARAMETERS;
  // ParseCipherParams writes into an AlgObject; a scratch one takes its output, and just the
  // checked IV is carried over.
  AlgObject tmp;
  if (int s = ParseCipherParams(&tmp, Alg::Des3Cbc, encId.params)) return s;
  a->iv = tmp.iv;
  a->salt = ToSecure(salt.span());
  a->iterations = iterations;
  a->keyLength = 24;
  return 0;
}

Der Pbes2Params(const AlgObject *a) {
  // The shape `openssl pkcs8 -topk8 -v2 des3 -v2prf hmacWithSHA256` writes:
  // no keyLength for a fixed-length cipher, the prf with NULL parameters.
  Der kdf = Tlv(kTagOctetString, a->salt);
  Der it = Uint32Integer(a->iterations);
  kdf.insert(kdf.end(), it.begin(), it.end());
  // DER leaves a DEFAULT value out, so SHA-1 is not written, and ParsePbes2 restores it from the
  // absence.
  if (a->digest != Alg::SHA1) {
    Der prf = AlgorithmIdDer(HmacOid(a->digest), kNullParams);
    kdf.insert(kdf.end(), prf.begin(), prf.end());
  }
  Der body = AlgorithmIdDer(oid::kPbkdf2, Tlv(kTagSequence, kdf));
  Der enc = AlgorithmIdDer(oid::kDes3Cbc, Tlv(kTagOctetString, a->iv));
  body.insert(body.end(), enc.begin(), enc.end());
  return Tlv(kTagSequence, body);
}

}  // namespace

// The caller names the algorithm and the encoding must agree with it: a different OID gives
// BE_WRONG_ALGORITHM_INFO. Table algorithms are checked by OID and parameter rule alone; the
// others also load values such as the IV, salt or digest into the object.
int SetFromBer(AlgObject *a, int id, Alg alg, std::span<const std::uint8_t> der) {
  (void)id;
  AlgorithmId ai;
  if (int s = ParseAlgorithmId(der, &ai)) return s;
  if (const OidRow *row = SimpleRow(alg)) {
    if (!Equal(ai.oid, row->oid)) return BE_WRONG_ALGORITHM_INFO;
    bool none = ai.params.empty(), null = Equal(ai.params, kNullParams);
    // For kDsaWithSha1 followed by 05 00, DsaNull accepts and DsaPkix refuses; without parameters
    // it is the other way round.
    bool ok = row->params == OidRow::None ? none : row->params == OidRow::Null ? null : none || null;
    if (!ok) return BE_WRONG_ALGORITHM_INFO;
    // For ECDSA the OID settles the hash, so it is recorded here for the object.
    if (alg == Alg::EcdsaSpec) a->digest = Alg::SHA1;
    if (alg == Alg::EcdsaSHA256) a->digest = Alg::SHA256;
    if (alg == Alg::EcdsaSHA384) a->digest = Alg::SHA384;
    return 0;
  }
  switch (alg) {
    case Alg::HMAC:
      // Alg::HMAC does not fix a digest; the OID does, so each candidate is tried and the match is
      // stored.
      for (Alg d : {Alg::SHA1, Alg::SHA256, Alg::SHA384, Alg::SHA512}) {
        if (Equal(ai.oid, HmacOid(d))) {
          if (!ai.params.empty() && !Equal(ai.params, kNullParams)) return BE_WRONG_ENCODING;
          a->digest = d;
          return 0;
        }
      }
      return BE_WRONG_ALGORITHM_INFO;
    case Alg::DesCbc:
    case Alg::Des3Cbc:
    case Alg::Rc2Cbc:
    case Alg::Aes128Cbc:
    case Alg::Aes192Cbc:
    case Alg::Aes256Cbc:
      if (!Equal(ai.oid, CipherOid(alg))) return BE_WRONG_ALGORITHM_INFO;
      return ParseCipherParams(a, alg, ai.params);
    case Alg::PbeMD2Des:
    case Alg::PbeMD5Des:
    case Alg::PbeMD2Rc2:
    case Alg::PbeMD5Rc2: {
      if (!Equal(ai.oid, PbeOid(alg))) return BE_WRONG_ALGORITHM_INFO;
      // PBEParameter ::= SEQUENCE { salt OCTET STRING (SIZE(8)), iterationCount INTEGER }
      DerReader p = ai.params, seq, salt;
      std::uint32_t count = 0;
      // The SEQUENCE must hold the salt and the count, in that order and with nothing after them.
      if (!p.ReadTlv(kTagSequence, &seq) || !p.empty() || !seq.ReadTlv(kTagOctetString, &salt) ||
          !seq.ReadUint32(&count) || !seq.empty()) {
        return BE_WRONG_ENCODING;
      }
      // The form was right but the values are not, hence a different error from the one above.
      if (salt.size() != 8 || count == 0) return BE_BAD_PARAMETERS;
      a->salt = ToSecure(salt.span());
      a->iterations = count;
      bool md2 = alg == Alg::PbeMD2Des || alg == Alg::PbeMD2Rc2;
      a->digest = md2 ? Alg::MD2 : Alg::MD5;
      // The parameters carry no RC2 key size; these two algorithms use 64 effective bits.
      if (alg == Alg::PbeMD2Rc2 || alg == Alg::PbeMD5Rc2) a->rc2Bits = 64;
      return 0;
    }
    case Alg::Pbes2:
      if (!Equal(ai.oid, oid::kPbes2)) return BE_WRONG_ALGORITHM_INFO;
      return ParsePbes2(a, ai.params);
    case Alg::OaepPub:
    case Alg::OaepPriv: {
      if (!Equal(ai.oid, oid::kRsaesOaep)) return BE_WRONG_ALGORITHM_INFO;
      // Only the defaults (SHA-1, MGF1 with SHA-1, empty label) are ours.
      if (!ai.params.empty() && !Equal(ai.params, kEmptySequence)) return BE_BAD_PARAMETERS;
      return 0;
    }
    default:
      return BE_WRONG_ALGORITHM_INFO;
  }
}

// The counterpart of SetFromBer, built from the object's fields. It always writes one form where
// the reader takes several, so re-encoding need not return the octets that were read.
int EncodeBer(AlgObject *a, int id, Der *out) {
  (void)id;
  if (const OidRow *row = SimpleRow(a->alg)) {
    std::span<const std::uint8_t> params;
    // A NullOrNone row is written with NULL even if it was read without parameters.
    if (row->params != OidRow::None) params = kNullParams;
    *out = AlgorithmIdDer(row->oid, params);
    return 0;
  }
  switch (a->alg) {
    case Alg::HMAC:
      // Checked first, as an empty OID would otherwise go into the encoding.
      if (HmacOid(a->digest).empty()) return BE_NOT_SUPPORTED;
      *out = AlgorithmIdDer(HmacOid(a->digest), kNullParams);
      return 0;
    case Alg::DesCbc:
    case Alg::Des3Cbc:
    case Alg::Rc2Cbc:
    case Alg::Aes128Cbc:
    case Alg::Aes192Cbc:
    case Alg::Aes256Cbc:
      // Rc2Version gives 0 for a size without a version, which must not be written as if it were
      // one.
      if (a->alg == Alg::Rc2Cbc && !Rc2Version(a->rc2Bits)) return BE_BAD_PARAMETERS;
      *out = AlgorithmIdDer(CipherOid(a->alg), CipherParams(a));
      return 0;
    case Alg::PbeMD2Des:
    case Alg::PbeMD5Des:
    case Alg::PbeMD2Rc2:
    case Alg::PbeMD5Rc2: {
      // Salt first and then the count, the order SetFromBer expects.
      Der body = Tlv(kTagOctetString, a->salt);
      Der it = Uint32Integer(a->iterations);
      body.insert(body.end(), it.begin(), it.end());
      *out = AlgorithmIdDer(PbeOid(a->alg), Tlv(kTagSequence, body));
      return 0;
    }
    case Alg::Pbes2:
      *out = AlgorithmIdDer(oid::kPbes2, Pbes2Params(a));
      return 0;
    // An empty SEQUENCE stands for all the defaults; SetFromBer also accepts absent parameters.
    case Alg::OaepPub:
    case Alg::OaepPriv:
      *out = AlgorithmIdDer(oid::kRsaesOaep, kEmptySequence);
      return 0;
    default:
      return BE_WRONG_ALGORITHM_INFO;
  }
}

// Writes NULL whatever the row's rule is. An algorithm outside the table gives an empty Der.
Der DigestAlgorithmId(Alg a) {
  const OidRow *row = SimpleRow(a);
  return row ? AlgorithmIdDer(row->oid, kNullParams) : Der();
}

namespace {

// Bytes a TLV with contents of this length takes.
std::size_t TlvSize(std::size_t len) {
  // One tag octet and one length octet. From 128 on, the length needs one further octet for each
  // octet of its value: 127 takes 129 in all, 200 takes 203 and 256 takes 260.
  std::size_t header = 2;
  for (std::size_t rest = len; len >= 0x80 && rest; rest >>= 8) ++header;
  return header + len;
}

}  // namespace

// Written into one block sized first: signing and verifying make one a call.
Der DigestInfo(Alg a, std::span<const std::uint8_t> digest) {
  const OidRow *row = SimpleRow(a);
  // Lengths precede contents in DER, so sizes are worked out from the inside. For SHA-256 with its
  // 9-octet OID, algLen is 11 + 2 = 13, bodyLen is 15 + 34 = 49, and the block is 51 octets.
  const std::size_t algLen = row ? TlvSize(row->oid.size()) + sizeof kNullParams : 0;
  const std::size_t bodyLen = (row ? TlvSize(algLen) : 0) + TlvSize(digest.size());
  Der out;
  out.reserve(TlvSize(bodyLen));
  out.push_back(kTagSequence);
  AppendLength(out, bodyLen);
  // Without a row the outer SEQUENCE holds the digest alone; this test must match the one used for
  // bodyLen, or the length already written would be wrong.
  if (row) {
    out.push_back(kTagSequence);
    AppendLength(out, algLen);
    AppendTlv(out, kTagOid, row->oid);
    AppendBytes(out, kNullParams);
  }
  AppendTlv(out, kTagOctetString, digest);
  return out;
}

}  // namespace kit
