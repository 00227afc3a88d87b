// CRMF templates and their element handlers.
#include "common/tmem.h"
#include "toolkit/objects/berhandlers.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/objects/tmplentries.h"
#include "toolkit/requests/crmfslots.h"
#include "toolkit/requests/reqshared.h"
#include "toolkit/x509/fields.h"

namespace {

// The slot value arrives untyped. Entries that use this cast must have the record itself in their
// slot, as DecodeCRMFCertRequestAlloc sets it up.
CRMF_REQUEST *Request(void *slotValue) { return static_cast<CRMF_REQUEST *>(slotValue); }

// The contents of an implicitly tagged element wrapped as a SEQUENCE again
// (a new block).
int Resequenced(ITEM *out, const ASN_DECODE_RECORD *record) {
  // The reverse of what the encoder does with SequenceContents. An implicit tag replaces the
  // SEQUENCE tag, so A2 03 02 01 05 has the contents 02 01 05 and comes back as 30 03 02 01 05.
  // The functions that read an algorithm identifier, key or extension list need that outer tag.
  // The caller releases the block.
  return T_BEREncodeAnyAlloc(out, record->contents.data, record->contents.len, 0x30);
}

// Takes the whole element, tag included: the explicit tag sits in a separate template entry, so
// the Name still has its own SEQUENCE and needs no rewrapping. An existing object is reused when
// the element comes again. If the bytes are refused, the object stays in the record and is
// released with it.
int GetName(ASN_DECODE_RECORD *record, NameObject *name) {
  if (!*name) {
    if (int status = CreateNameObject(name)) return status;
  }
  return SetNameBER(*name, record->element.data, record->element.len, nullptr);
}

// The flag is set only after the time was read. It is what tells an absent time from a time of 0,
// and the check of the validity order relies on it.
int GetTime(ASN_DECODE_RECORD *record, UINT4 *seconds, CRMF_REQUEST *request, UINT2 flag) {
  if (int status = OldBERGetUTCTime(record, seconds)) return status;
  request->presentFields |= flag;
  return 0;
}

// The template calls handlers with a record and one slot value only, so each time needs its own
// small function to choose field and flag.
int BERGetNotBefore(ASN_DECODE_RECORD *record, void *request) {
  return GetTime(record, &Request(request)->notBefore, Request(request), CRMF_NOT_BEFORE);
}

// Sets the other half of the pair; DecodeCRMFCertRequestAlloc compares the two once the whole
// template has been read.
int BERGetNotAfter(ASN_DECODE_RECORD *record, void *request) {
  return GetTime(record, &Request(request)->notAfter, Request(request), CRMF_NOT_AFTER);
}

}  // namespace

// RFC 4211 5, line by line.
const ASN_TEMPLATE CRMF_CERT_REQ_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "CertRequest"},                // SEQUENCE {
    {ASN_TAG_INTEGER, BERGetLargeInteger, cryptoC_ASN_SetNonNegativeInteger,  //  certReqId INTEGER,
     CRMF_SLOT_CERT_REQ_ID, "certReqId"},
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "certTemplate"},               //  certTemplate SEQUENCE {
    {ASN_IMPLICIT(0) | ASN_OPTIONAL, BERGetCertVersion,                    //   version [0] INTEGER
     cryptoC_ASN_SetUINT2, CRMF_SLOT_VERSION, "Version"},                  //     OPTIONAL,
    {ASN_IMPLICIT(1) | ASN_OPTIONAL, BERGetSerialNumberAlloc,              //   serialNumber [1]
     BERSetOptNonNegativeInteger, CRMF_SLOT_SERIAL, "SerialNumber"},       //     INTEGER OPTIONAL,
    {ASN_IMPLICIT_LIST(2) | ASN_OPTIONAL, BERGetCertSignAlgID,             //   signingAlg [2]
     cryptoC_ASN_SetContents, CRMF_SLOT_SIGNING_ALG, "SignAlgInfo"},       //     AlgorithmIdentifier
    {ASN_TAG_OID, nullptr, nullptr, 0, "SignAlgOID"},                      //     OPTIONAL,
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 0, "Signature"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_EXPLICIT(3) | ASN_OPTIONAL, nullptr, nullptr,                     //   issuer [3] Name
     CRMF_SLOT_ISSUER_WRAPPER, "IssuerName"},
    TMPL_NAME_ENTRIES(ASN_TAG_SEQUENCE | ASN_OF, BERGetCertIssuerName,         //   OPTIONAL,
                      nullptr, CRMF_SLOT_ISSUER, "crmfCertReqIssuerName"),
    {ASN_IMPLICIT_LIST(4) | ASN_OPTIONAL, nullptr, nullptr, 0, "validity"},  //   validity [4] {
    {ASN_EXPLICIT(0) | ASN_OPTIONAL, nullptr, nullptr, 0, nullptr},        //    notBefore [0] Time
    {ASN_TAG_UTC_TIME, BERGetNotBefore, OldBERSetUTCTime, CRMF_SLOT_NOT_BEFORE,  //      OPTIONAL,
     "ValidityStart"},
    {ASN_EXPLICIT(1) | ASN_OPTIONAL, nullptr, nullptr, 0, nullptr},        //    notAfter [1] Time
    {ASN_TAG_UTC_TIME, BERGetNotAfter, OldBERSetUTCTime, CRMF_SLOT_NOT_AFTER,  //      OPTIONAL
     "ValidityEnd"},
    {ASN_END, nullptr, nullptr, 0, nullptr},                               //   } OPTIONAL,
    {ASN_EXPLICIT(5) | ASN_OPTIONAL, nullptr, nullptr,                     //   subject [5] Name
     CRMF_SLOT_SUBJECT_WRAPPER, nullptr},
    TMPL_NAME_ENTRIES(ASN_TAG_SEQUENCE | ASN_OF, BERGetCertSubjectName,          //   OPTIONAL,
                      nullptr, CRMF_SLOT_SUBJECT, "crmfCertReqSubjectName"),
    TMPL_PUBLIC_KEY_INFO_ENTRIES(ASN_IMPLICIT_LIST(6) | ASN_OPTIONAL,      //   publicKey [6]
                                 BERGetPublicKeyAlloc, cryptoC_ASN_SetContents,  // SPKI
                                 CRMF_SLOT_PUBLIC_KEY, "crmfCertReqPublicKey"),  //     OPTIONAL,
    {ASN_IMPLICIT(7) | ASN_OPTIONAL, nullptr, nullptr, 0, "issuerUID"},    //   issuerUID [7] OPTIONAL,
    {ASN_IMPLICIT(8) | ASN_OPTIONAL, nullptr, nullptr, 0, "subjectUID"},   //   subjectUID [8] OPTIONAL,
    {ASN_IMPLICIT_OF(9) | ASN_IMPLICIT_CONSTRUCTED | ASN_OPTIONAL,         //   extensions [9]
     BERGetCertExtensions, BERSetMembersFromContents,                      //     SEQUENCE OF Extension
     CRMF_SLOT_EXTENSIONS, "Extensions"},
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},                      //     OPTIONAL
    {ASN_TAG_OID, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_BOOLEAN | ASN_OPTIONAL, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_OCTET_STRING, nullptr, nullptr, 0, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},                               //  },
    {ASN_TAG_SEQUENCE | ASN_OF | ASN_OPTIONAL, nullptr, BERIsNewRegInfos,  //  controls SEQUENCE OF
     CRMF_SLOT_CONTROLS, "Controls"},
    {ASN_TAG_SEQUENCE, BERGetNewRegInfo, nullptr, CRMF_SLOT_CONTROL, "Control"},  //   { type OID,
    {ASN_TAG_OID | ASN_OPTIONAL, cryptoC_ASN_GetContents,                  //     value ANY }
     cryptoC_ASN_SetContents, CRMF_SLOT_CONTROL_OID, "ControlOID"},        //   OPTIONAL
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, CRMF_SLOT_CONTROL_VALUE, "ControlValue"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},                               // }
};

// The CertRequest is taken whole here and decoded through the template
// above.
const ASN_TEMPLATE CRMF_CERT_MSG_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "CertReqMsg"},                 // SEQUENCE {
    {ASN_ANY, nullptr, nullptr, CRMF_SLOT_CERT_REQUEST, "certRequest"},    //  certRequest,
    {ASN_IMPLICIT(0) | ASN_OPTIONAL, BERPOPNotSupported, nullptr,          //  popo CHOICE {
     CRMF_SLOT_POP_UNSUPPORTED, "raVerified"},                             //   raVerified [0] NULL,
    {ASN_IMPLICIT_LIST(1) | ASN_OPTIONAL, nullptr, nullptr, 0, "signature"},  //   signature [1] {
    {ASN_IMPLICIT_LIST(0) | ASN_OPTIONAL, nullptr, nullptr,                //    poposkInput [0]
     CRMF_SLOT_POPOSK_INPUT, "poposkInput"},
    {ASN_ANY, nullptr, nullptr, 0, "authInfo"},                            //      OPTIONAL,
    {ASN_ANY, nullptr, nullptr, 0, "publicKey"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
    TMPL_ALGORITHM_ENTRIES(ASN_TAG_SEQUENCE, BERGetPOPSignAlg, nullptr,    //    algorithmIdentifier,
                           CRMF_SLOT_POP_ALGORITHM, "algorithmIdentifier"),
    {ASN_TAG_BIT_STRING, cryptoC_ASN_GetBitString,                         //    signature BIT STRING
     cryptoC_ASN_SetBitString, CRMF_SLOT_POP_SIGNATURE, "signature"},      //   },
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_EXPLICIT(2) | ASN_OPTIONAL, BERPOPNotSupported, nullptr,          //   keyEncipherment [2],
     CRMF_SLOT_POP_UNSUPPORTED, "keyEncipherment"},
    {ASN_ANY, nullptr, nullptr, 0, nullptr},
    {ASN_EXPLICIT(3) | ASN_OPTIONAL, BERPOPNotSupported, nullptr,          //   keyAgreement [3]
     CRMF_SLOT_POP_UNSUPPORTED, "keyAgreement"},                           //  } OPTIONAL,
    {ASN_ANY, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_SEQUENCE | ASN_OF | ASN_OPTIONAL, nullptr, BERIsNewRegInfos,  //  regInfo SEQUENCE OF
     CRMF_SLOT_REG_INFOS, "regInfo"},
    {ASN_TAG_SEQUENCE, BERGetNewRegInfo, nullptr, CRMF_SLOT_REG_INFO, nullptr},  //   { type OID,
    {ASN_TAG_OID | ASN_OPTIONAL, cryptoC_ASN_GetContents,                  //     value ANY }
     cryptoC_ASN_SetContents, CRMF_SLOT_REG_INFO_OID, nullptr},            //   OPTIONAL
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, CRMF_SLOT_REG_INFO_VALUE, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},                               // }
};

// An item without data writes nothing and reports success, which leaves the optional serial number
// out. Otherwise the tag is passed through, so the number goes out under the tag of the template
// entry.
int BERSetOptNonNegativeInteger(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *item) {
  if (!static_cast<const ITEM *>(item)->data) return 0;
  return cryptoC_ASN_SetNonNegativeInteger(ctx, tag, unused, item);
}

// Called for each next member of controls or regInfo while encoding. It puts the entry at the
// cursor's index into oid and value, which the member entries then write through their own slots.
// With two attribute types the calls at index 0 and 1 deliver entries, and the call at index 2
// ends the list. A null object ends it at once. The index must be 0 at the start of each encoding.
int BERIsNewRegInfos(ASN_ENCODE_CTX *, unsigned int, void *, void *cursor) {
  auto *c = static_cast<CRMF_ATTRIBUTE_CURSOR *>(cursor);
  AttributesObject obj = c->attributes ? *c->attributes : nullptr;
  unsigned int count = 0;
  if (!obj || GetAttributeTypeCount(&count, obj, nullptr) || c->index >= count)
    return ASN_NO_MORE_MEMBERS;
  unsigned char *oid = nullptr, *value = nullptr;
  unsigned int oidLen = 0, valueLen = 0;
  int status = GetAttributeType(&oid, &oidLen, obj, c->index, nullptr);
  // Value index 0: just the first value of each type is written, so further values of a type do
  // not reach the encoding.
  if (!status) status = GetAttributeValueDER(&value, &valueLen, obj, oid, oidLen, 0, nullptr);
  if (status) return status;
  // These point to what the attributes object returned and are not released here; the object has
  // to stay unchanged while the encoder runs.
  c->oid = ITEM{oid, oidLen};
  c->value = ITEM{value, valueLen};
  // Moved on only after both lookups have succeeded.
  c->index++;
  return 0;
}

// Decoding side of the cursor: it expects the OID and value entries of this member to have filled
// oid and value already, and moves them into the attributes object.
int BERGetNewRegInfo(ASN_DECODE_RECORD *, void *cursor) {
  auto *c = static_cast<CRMF_ATTRIBUTE_CURSOR *>(cursor);
  ITEM oid = c->oid, value = c->value;
  // Emptied before the checks, so that a following entry that lacks its OID or value is refused
  // and does not inherit those of this one.
  c->oid = c->value = ITEM{nullptr, 0};
  if (!oid.data || !oid.len) return TK_BAD_STRING_CHARS;
  if (!value.data) return TK_BAD_NAME_SYNTAX;
  // The object is created with the first entry, so a message without controls or regInfo leaves a
  // null handle. That is also what the encoder takes as an empty list.
  if (!*c->attributes) {
    if (int status = CreateAttributesObject(c->attributes)) return status;
  }
  return AddAttributeValueBER(*c->attributes, oid.data, oid.len, value.data, value.len, nullptr);
}

// Whatever keeps the number from being read as a UINT2 is reported as a version mismatch. The
// value is stored as encoded, so 0 stands for v1 and 2 for v3. BERGetCertExtensions later depends
// on both the value and the flag.
int BERGetCertVersion(ASN_DECODE_RECORD *record, void *request) {
  UINT2 version = 0;
  if (cryptoC_ASN_GetUINT2(record, &version)) return TK_VERSION_MISMATCH;
  Request(request)->version = version;
  Request(request)->presentFields |= CRMF_VERSION;
  return 0;
}

int BERGetLargeInteger(ASN_DECODE_RECORD *record, void *item) {
  ITEM magnitude = {nullptr, 0};
  if (cryptoC_ASN_GetCanonicalInteger(record, &magnitude)) return TK_BAD_ARGUMENT;
  // Copied because the decoded bytes belong to the input, which may be gone before the record is:
  // DecodeCRMFRequestAlloc releases its recoded block on return.
  return CopyITEM(static_cast<ITEM *>(item), &magnitude);
}

// Builds the new serial completely before touching the record, so a failure leaves the earlier
// state in place. It takes two blocks, the ITEM and its bytes, and FreeCRMFRequest releases both.
int BERGetSerialNumberAlloc(ASN_DECODE_RECORD *record, void *request) {
  CRMF_REQUEST *r = Request(request);
  auto *serial = reinterpret_cast<ITEM *>(T_malloc(sizeof(ITEM)));
  if (!serial) return TK_NO_MEMORY;
  *serial = ITEM{nullptr, 0};
  // Called directly and not through the template; the fresh ITEM stands in for the slot value. On
  // failure only the ITEM itself is freed here.
  if (int status = BERGetLargeInteger(record, serial)) {
    T_free(reinterpret_cast<POINTER>(serial));
    return status;
  }
  if (r->serialNumber) {  // a repeated element: keep the last
    T_free(r->serialNumber->data);
    T_free(reinterpret_cast<POINTER>(r->serialNumber));
  }
  r->serialNumber = serial;
  r->presentFields |= CRMF_SERIAL_NUMBER;
  return 0;
}

// The flag follows the name, so a record flagged CRMF_ISSUER always got its object from a
// successful decode here.
int BERGetCertIssuerName(ASN_DECODE_RECORD *record, void *request) {
  if (int status = GetName(record, &Request(request)->issuer)) return status;
  Request(request)->presentFields |= CRMF_ISSUER;
  return 0;
}

// Same order as for the issuer: a refused name leaves the flag unset, though the object may
// already exist.
int BERGetCertSubjectName(ASN_DECODE_RECORD *record, void *request) {
  if (int status = GetName(record, &Request(request)->subject)) return status;
  Request(request)->presentFields |= CRMF_SUBJECT;
  return 0;
}

// Stores the key as a complete SubjectPublicKeyInfo again, the form SetPublicKeyBER is given when
// the proof of possession is checked. The record owns the block.
int BERGetPublicKeyAlloc(ASN_DECODE_RECORD *record, void *request) {
  CRMF_REQUEST *r = Request(request);
  ITEM key = {nullptr, 0};
  if (int status = Resequenced(&key, record)) return status;
  // The former key is released only now that the new one exists, so a repeated element neither
  // leaks nor leaves the record without a key.
  T_free(r->publicKey.data);
  r->publicKey = key;
  r->presentFields |= CRMF_PUBLIC_KEY;
  return 0;
}

int BERGetCertExtensions(ASN_DECODE_RECORD *record, void *request) {
  CRMF_REQUEST *r = Request(request);
  // X.509 allows extensions only in v3, and 0 means v1. The version entry precedes this one in the
  // template, so its flag is already known here. A request that names no version passes.
  if ((r->presentFields & CRMF_VERSION) && r->version == 0)
    return TK_VERSION_MISMATCH;
  ITEM sequence = {nullptr, 0};
  if (int status = Resequenced(&sequence, record)) return status;
  // The list is created straight into the same field, so an earlier one has to go first or its
  // handle would be overwritten.
  DestroyExtensionsListObject(&r->extensions);
  int status = CreateExtensionsListFromBER(&r->extensions, &sequence);
  // Released before the status is looked at, so that both outcomes free the rewrapped copy.
  T_free(sequence.data);
  if (status) return status;
  // Extensions ::= SEQUENCE SIZE (1..MAX) OF Extension (RFC 5280 4.1): an
  // empty one is no list the record could write back.
  unsigned int count = 0;
  if ((status = GetExtensionsListCount(&count, r->extensions)) || count == 0) {
    // An empty element A9 00 is rewrapped as 30 00 and gives a count of 0. The list is dropped and
    // the decode fails with TK_BAD_ARGUMENT; a failed count keeps its own code.
    DestroyExtensionsListObject(&r->extensions);
    return status ? status : TK_BAD_ARGUMENT;
  }
  // Set last, so the flag stands only with a list of at least one extension, which the encoder can
  // write again.
  r->presentFields |= CRMF_EXTENSIONS;
  return 0;
}

// The record keeps only the signature number, not the identifier's bytes. An algorithm that
// GetSignatureTypeFromID does not map therefore fails the whole decode. The encoder goes the other
// way and builds the identifier from the number.
int BERGetCertSignAlgID(ASN_DECODE_RECORD *record, void *request) {
  ITEM algId = {nullptr, 0};
  if (int status = Resequenced(&algId, record)) return status;
  int number = 0;
  int status = GetSignatureTypeFromID(&number, &algId, nullptr);
  // The rewrapped identifier served just for the lookup and is freed whether or not it was
  // recognized.
  T_free(algId.data);
  if (status) return status;
  Request(request)->signingAlg = number;
  Request(request)->presentFields |= CRMF_SIGNING_ALG;
  return 0;
}

// The identifier has its own SEQUENCE tag here, so the element is used as it stands. Only the
// pointer is kept, and the decoded block must outlive the verification. A set algorithm also tells
// DecodeCRMFRequestAlloc that the message carries a signature.
int BERGetPOPSignAlg(ASN_DECODE_RECORD *record, void *pop) {
  auto *p = static_cast<CRMF_POP *>(pop);
  p->algorithm = record->element;
  return GetSignatureTypeFromID(&p->signatureType, &record->element, nullptr);
}

// Shared by raVerified, keyEncipherment and keyAgreement. It runs only where the slot for
// unsupported proofs is set, which the first decoding pass does and the second does not. Its code
// is not one that DecodeFailure promotes, so the caller sees it unchanged.
int BERPOPNotSupported(ASN_DECODE_RECORD *, void *) { return TK_POP_NOT_SUPPORTED; }
