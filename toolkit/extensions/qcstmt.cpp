// Qualified-certificate statements and biometric information (RFC 3739).
#include "toolkit/extensions/qcstmt.h"

#include "common/tmem.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/names/strtype.h"

// ---- statementInfo codecs -----------------------------------------------------------------

// SemanticsInformation ::= SEQUENCE {
//   semanticsIdentifier OBJECT IDENTIFIER OPTIONAL,
//   nameRegistrationAuthorities NameRegistrationAuthorities OPTIONAL }
const ASN_TEMPLATE QC_STATEMENT_1_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_OID | ASN_OPTIONAL, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 1, nullptr},
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 2, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

int GetDERFromQCStatement1Alloc(ITEM *der, const void *info) {
  const auto *s = static_cast<const QC_SEMANTICS_INFO *>(info);
  *der = ITEM{};
  if (!s) return TK_BAD_SEMANTICS_INFO;
  // The pointer and the count must agree. Null names with a count of 2 gives 1 != 0 and is
  // refused; both empty or both set passes.
  if (!s->names != !s->nameCount) return TK_EMPTY_GENERAL_NAME;
  if (!s->semanticsIdentifier.data != !s->semanticsIdentifier.len) return TK_BAD_SEMANTICS_INFO;
  // Both fields are optional, but at least one must be present.
  if (EmptyItem(s->semanticsIdentifier) && !s->nameCount) return TK_BAD_SEMANTICS_INFO;
  ITEM names{};
  if (s->nameCount)
    if (int rc = GetGeneralNamesDERAlloc(&names, s->names, s->nameCount)) return rc;
  ITEM id = s->semanticsIdentifier;
  // A null slot leaves that optional field out. The names go in as a finished element because the
  // template treats them as ANY.
  void *slots[3] = {nullptr, EmptyItem(id) ? nullptr : &id, s->nameCount ? &names : nullptr};
  int rc = T_BEREncodeAlloc(der, QC_STATEMENT_1_TEMPLATE, slots);
  FreeItemData(&names);
  return rc;
}

// On success *info owns one allocation with its names and identifier, to be released by
// FreeQCStatement1. On failure *info stays null.
int GetQCStatement1FromDERAlloc(void **info, const ITEM *der) {
  *info = nullptr;
  auto *s = reinterpret_cast<QC_SEMANTICS_INFO *>(T_malloc(sizeof(QC_SEMANTICS_INFO)));
  if (!s) return TK_NO_MEMORY;
  // Zeroed so that FreeQCStatement1 can be called on a half-filled structure from the failure path
  // below.
  T_memset(reinterpret_cast<POINTER>(s), 0, sizeof *s);
  ITEM id{}, names{};
  void *slots[3] = {nullptr, &id, &names};
  int rc = T_BERDecode(nullptr, QC_STATEMENT_1_TEMPLATE, slots, der->data, der->len);
  // Encoding errors become the statement's own code, while others, such as lack of memory, are
  // passed on unchanged.
  if (rc == TK_BAD_ENCODING) rc = TK_BAD_SEMANTICS_INFO;
  if (!rc && EmptyItem(id) && EmptyItem(names)) rc = TK_BAD_SEMANTICS_INFO;
  if (!rc && !EmptyItem(names)) {
    rc = GetGeneralNamesStructAlloc(&s->names, &s->nameCount, &names);
    if (rc == TK_BAD_ENCODING) rc = TK_BAD_SEMANTICS_INFO;
  }
  // The decoded id belongs to the input, but FreeQCStatement1 frees the identifier's bytes, so the
  // structure needs a copy of its own.
  if (!rc && !EmptyItem(id)) rc = CopyITEM(&s->semanticsIdentifier, &id);
  if (rc) {
    FreeQCStatement1(s);
    return rc;
  }
  *info = s;
  return 0;
}

void FreeQCStatement1(void *info) {
  auto *s = static_cast<QC_SEMANTICS_INFO *>(info);
  if (!s) return;
  // The name count is read from the structure, so the structure itself must be freed last.
  FreeGeneralNameStruct(&s->names, s->nameCount);
  FreeItemData(&s->semanticsIdentifier);
  T_free(reinterpret_cast<POINTER>(s));
}

// MonetaryValue ::= SEQUENCE {
//   currency Iso4217CurrencyCode, amount INTEGER, exponent INTEGER }
// Iso4217CurrencyCode ::= CHOICE { alphabetic PrintableString (SIZE 3), numeric INTEGER (1..999) }
const ASN_TEMPLATE QC_MONETARY_VALUE_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},
    {ASN_ANY, nullptr, nullptr, 1, nullptr},
    {ASN_TAG_INTEGER, cryptoC_ASN_GetUINT4, cryptoC_ASN_SetUINT4, 2, nullptr},
    {ASN_TAG_INTEGER, cryptoC_ASN_GetUINT2, cryptoC_ASN_SetUINT2, 3, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};
// The numeric form of the currency, kept as a separate template because the main one takes the
// currency as ANY and leaves the CHOICE to the code.
const ASN_TEMPLATE QC_NUMERIC_CURRENCY_TEMPLATE[] = {
    {ASN_TAG_INTEGER, cryptoC_ASN_GetUINT4, cryptoC_ASN_SetUINT4, 1, nullptr},
};

namespace {

// Tests the currency for both encoding and decoding. A numeric code must be 1 to 999, an
// alphabetic one exactly three PrintableString characters, and any other kind is refused.
bool CurrencyOk(const QC_MONETARY_VALUE &m) {
  if (m.currencyKind == QC_CURRENCY_NUMERIC)
    return m.currency.numeric >= 1 && m.currency.numeric <= 999;
  if (m.currencyKind != QC_CURRENCY_ALPHABETIC) return false;
  // Filled by the call but not used; only the yes or no answer matters.
  unsigned int count = 0;
  return T_IsPrintableString(&count, reinterpret_cast<const unsigned char *>(m.currency.alphabetic),
                              3);
}

}  // namespace

int GetDERFromQCMonetaryValueAlloc(ITEM *der, const void *info) {
  *der = ITEM{};
  const auto *m = static_cast<const QC_MONETARY_VALUE *>(info);
  if (!m || !CurrencyOk(*m)) return TK_BAD_MONETARY_VALUE;
  ITEM currency{};
  int rc;
  // The currency is a CHOICE, so it is first encoded alone under its own tag. Numeric 978 becomes
  // 02 02 03 D2; the letters EUR become 13 03 45 55 52.
  if (m->currencyKind == QC_CURRENCY_NUMERIC) {
    UINT4 code = m->currency.numeric;
    void *cs[2] = {nullptr, &code};
    rc = T_BEREncodeAlloc(&currency, QC_NUMERIC_CURRENCY_TEMPLATE, cs);
  } else {
    rc = T_BEREncodeAnyAlloc(&currency, reinterpret_cast<const unsigned char *>(m->currency.alphabetic),
                             3, 0x13);
  }
  if (rc) return rc;
  // Local copies, because the slots need non-const pointers and the caller's structure is const.
  UINT4 amount = m->amount;
  UINT2 exponent = m->exponent;
  void *slots[4] = {nullptr, &currency, &amount, &exponent};
  rc = T_BEREncodeAlloc(der, QC_MONETARY_VALUE_TEMPLATE, slots);
  // The finished value no longer needs the separately encoded currency, so it is freed whether or
  // not the encoding worked.
  FreeItemData(&currency);
  return rc;
}

int GetQCMonetaryValueFromDERAlloc(void **info, const ITEM *der) {
  *info = nullptr;
  auto *m = reinterpret_cast<QC_MONETARY_VALUE *>(T_malloc(sizeof(QC_MONETARY_VALUE)));
  if (!m) return TK_NO_MEMORY;
  T_memset(reinterpret_cast<POINTER>(m), 0, sizeof *m);
  ITEM currency{};
  void *slots[4] = {nullptr, &currency, &m->amount, &m->exponent};
  int rc = T_BERDecode(nullptr, QC_MONETARY_VALUE_TEMPLATE, slots, der->data, der->len);
  // The identifier octet of the captured element selects the form: 0x02 is an INTEGER, and
  // anything else must be a PrintableString (0x13).
  if (!rc && T_BERIdentifier(&currency) == 0x02) {
    void *cs[2] = {nullptr, &m->currency.numeric};
    rc = T_BERDecode(nullptr, QC_NUMERIC_CURRENCY_TEMPLATE, cs, currency.data, currency.len);
    m->currencyKind = QC_CURRENCY_NUMERIC;
  } else if (!rc) {
    ITEM text{};
    // The length must be exactly 3 before the copy below, which always takes three bytes.
    if (T_BERDecodeAny(&text, 0x13, &currency) || text.len != 3) {
      rc = TK_BAD_MONETARY_VALUE;
    } else {
      T_memcpy(reinterpret_cast<POINTER>(m->currency.alphabetic), text.data, 3);
      m->currencyKind = QC_CURRENCY_ALPHABETIC;
    }
  }
  // rc is tested first, so the currency is judged only after a complete decode. This is where a
  // numeric code such as 0 or 1000 is refused.
  if (rc || !CurrencyOk(*m)) {
    // The structure holds no pointers, so a single free releases everything.
    T_free(reinterpret_cast<POINTER>(m));
    return rc == TK_NO_MEMORY ? rc : TK_BAD_MONETARY_VALUE;
  }
  *info = m;
  return 0;
}

void FreeQCMonetaryValue(void *info) { T_free(static_cast<POINTER>(info)); }

// RetentionPeriod ::= INTEGER (held in 16 bits)
const ASN_TEMPLATE QC_RETENTION_PERIOD_TEMPLATE[] = {
    {ASN_TAG_INTEGER, cryptoC_ASN_GetUINT2, cryptoC_ASN_SetUINT2, 1, nullptr},
};

int GetDERFromQCRetensionPeriodAlloc(ITEM *der, const void *info) {
  *der = ITEM{};
  if (!info) return TK_BAD_RETENTION_PERIOD;
  // info must point to a UINT2; it is copied so that the slot can take a non-const pointer.
  UINT2 years = *static_cast<const UINT2 *>(info);
  void *slots[2] = {nullptr, &years};
  return T_BEREncodeAlloc(der, QC_RETENTION_PERIOD_TEMPLATE, slots);
}

int GetQCRetensionPeriodFromDERAlloc(void **info, const ITEM *der) {
  *info = nullptr;
  auto *years = reinterpret_cast<UINT2 *>(T_malloc(sizeof(UINT2)));
  if (!years) return TK_NO_MEMORY;
  void *slots[2] = {nullptr, years};
  // Any decoding failure is reported as a bad retention period, whatever code the decoder gave.
  if (T_BERDecode(nullptr, QC_RETENTION_PERIOD_TEMPLATE, slots, der->data, der->len)) {
    T_free(reinterpret_cast<POINTER>(years));
    return TK_BAD_RETENTION_PERIOD;
  }
  *info = years;
  return 0;
}

void FreeQCRetensionPeriod(void *info) { T_free(static_cast<POINTER>(info)); }

int GetDERFromQCUnknownStatementAlloc(ITEM *der, const void *info) {
  *der = ITEM{};
  if (!info) return TK_BAD_QC_STATEMENT;
  // An unrecognised statement's info is an ITEM that already holds a complete encoded element, so
  // its bytes are copied without being parsed.
  return CopyITEM(der, static_cast<const ITEM *>(info));
}

// Keeps the raw element, header included, in an allocated ITEM with its own bytes. Decoding and
// encoding again therefore gives back the same info.
int GetQCUnknownStatementFromDERAlloc(void **info, const ITEM *der) {
  *info = nullptr;
  auto *copy = reinterpret_cast<ITEM *>(T_malloc(sizeof(ITEM)));
  if (!copy) return TK_NO_MEMORY;
  if (int rc = CopyITEM(copy, der)) {
    T_free(reinterpret_cast<POINTER>(copy));
    return rc;
  }
  *info = copy;
  return 0;
}

void FreeQCUnknownStatement(void *info) {
  auto *i = static_cast<ITEM *>(info);
  if (!i) return;
  // The bytes were copied separately from the ITEM that points to them, so they are freed first.
  FreeItemData(i);
  T_free(reinterpret_cast<POINTER>(i));
}

// One row per statementId. QC_INFO_ALLOWED alone makes the info mandatory, QC_INFO_OPTIONAL alone
// means it must be absent, and both together accept either. Rows that allow info need all three
// functions. The last row, with a null OID, serves unrecognised ids and must stay last, because
// RowFor returns it by position.
const QC_STATEMENT_INFO_ROW QC_STATEMENT_INFO_TABLE[MAX_QC_STATEMENT_INFO_TABLE] = {
    {ID_QCS_PKIX_QCSYNTAX_V1, sizeof ID_QCS_PKIX_QCSYNTAX_V1, QC_INFO_ALLOWED, FreeQCStatement1,
     GetDERFromQCStatement1Alloc, GetQCStatement1FromDERAlloc},
    {ID_QCS_PKIX_QCSYNTAX_V2, sizeof ID_QCS_PKIX_QCSYNTAX_V2, QC_INFO_ALLOWED, FreeQCStatement1,
     GetDERFromQCStatement1Alloc, GetQCStatement1FromDERAlloc},
    {ID_ETSI_QCS_QCCOMPLIANCE, sizeof ID_ETSI_QCS_QCCOMPLIANCE, QC_INFO_OPTIONAL, nullptr, nullptr,
     nullptr},
    {ID_ETSI_QCS_QCLIMIT_VALUE, sizeof ID_ETSI_QCS_QCLIMIT_VALUE, QC_INFO_ALLOWED,
     FreeQCMonetaryValue, GetDERFromQCMonetaryValueAlloc, GetQCMonetaryValueFromDERAlloc},
    {ID_ETSI_QCS_QCRETENTION_PERIOD, sizeof ID_ETSI_QCS_QCRETENTION_PERIOD, QC_INFO_ALLOWED,
     FreeQCRetensionPeriod, GetDERFromQCRetensionPeriodAlloc, GetQCRetensionPeriodFromDERAlloc},
    {ID_ETSI_QCS_QCSSCD, sizeof ID_ETSI_QCS_QCSSCD, QC_INFO_OPTIONAL, nullptr, nullptr, nullptr},
    {nullptr, 0, QC_INFO_ALLOWED | QC_INFO_OPTIONAL, FreeQCUnknownStatement,
     GetDERFromQCUnknownStatementAlloc, GetQCUnknownStatementFromDERAlloc},
};

namespace {

const QC_STATEMENT_INFO_ROW &RowFor(const ITEM &id) {
  // Stops before the last row, whose null OID must not be compared.
  for (int i = 0; i < MAX_QC_STATEMENT_INFO_TABLE - 1; i++) {
    const QC_STATEMENT_INFO_ROW &r = QC_STATEMENT_INFO_TABLE[i];
    // The length test comes first, so the byte comparison never reads past either OID.
    if (r.oidLen == id.len && !T_memcmp(r.oid, id.data, id.len)) return r;
  }
  return QC_STATEMENT_INFO_TABLE[MAX_QC_STATEMENT_INFO_TABLE - 1];
}

// QCStatement ::= SEQUENCE { statementId OBJECT IDENTIFIER, statementInfo ANY OPTIONAL }
const ASN_TEMPLATE QC_STATEMENT_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_OID, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 1, nullptr},
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 2, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Encodes each statement into its own part, then joins the parts in list order under one SEQUENCE.
// der and statements must not be null.
int GetQCStatementsDERAlloc(ITEM *der, const QC_STATEMENTS *statements) {
  *der = ITEM{};
  // Value-initialised to empty items, so the cleanup at the end can walk every part even when the
  // loop stopped early.
  std::vector<ITEM> parts(statements->count);
  int rc = 0;
  for (unsigned int i = 0; i < statements->count && !rc; i++) {
    const QC_STATEMENT &s = statements->statements[i];
    if (EmptyItem(s.statementId)) {
      rc = TK_BAD_QC_STATEMENT;
      break;
    }
    const QC_STATEMENT_INFO_ROW &row = RowFor(s.statementId);
    // Info the row does not allow is refused, and so is missing info the row does not mark
    // optional. A compliance statement with info fails the first test; a limit value without info
    // fails the second.
    if ((s.info && !(row.flags & QC_INFO_ALLOWED)) || (!s.info && !(row.flags & QC_INFO_OPTIONAL))) {
      rc = TK_BAD_QC_STATEMENT;
      break;
    }
    ITEM info{};
    // The flag test above guarantees an encoder here, because each row that allows info has one.
    // The encoder also decides what type s.info must point to.
    if (s.info && (rc = row.encoder(&info, s.info))) break;
    ITEM id = s.statementId;
    // A null slot leaves statementInfo out of the SEQUENCE.
    void *slots[3] = {nullptr, &id, s.info ? &info : nullptr};
    rc = T_BEREncodeAlloc(&parts[i], QC_STATEMENT_TEMPLATE, slots);
    FreeItemData(&info);
  }
  if (!rc) rc = ConcatElements(der, parts, 0x30);
  for (ITEM &p : parts) FreeItemData(&p);
  return rc;
}

// Builds the array one statement at a time; each appended statement owns its id and info. An empty
// SEQUENCE is accepted and gives a count of 0.
int GetQCStatementFromDERAlloc(QC_STATEMENTS *statements, const ITEM *der) {
  T_memset(reinterpret_cast<POINTER>(statements), 0, sizeof *statements);
  std::vector<ITEM> members;
  if (int rc = SplitMembers(&members, *der, 0x30)) return rc;
  int rc = 0;
  for (const ITEM &m : members) {
    ITEM id{}, info{};
    void *slots[3] = {nullptr, &id, &info};
    if ((rc = T_BERDecode(nullptr, QC_STATEMENT_TEMPLATE, slots, m.data, m.len))) break;
    const QC_STATEMENT_INFO_ROW &row = RowFor(id);
    // The field is optional in the template, so an item that is still empty means the statement
    // carried no info.
    bool hasInfo = !EmptyItem(info);
    if ((hasInfo && !(row.flags & QC_INFO_ALLOWED)) || (!hasInfo && !(row.flags & QC_INFO_OPTIONAL)) ||
        (hasInfo && !row.decoder)) {
      rc = TK_BAD_QC_STATEMENT;
      break;
    }
    QC_STATEMENT s{};
    // The decoded id points into the input, while FreeQCStatementsExtension frees it, so it must
    // be a copy.
    if ((rc = CopyITEM(&s.statementId, &id))) break;
    if (hasInfo && (rc = row.decoder(&s.info, &info))) {
      // The statement is not in the array yet, so the final cleanup would miss its id. The decoder
      // has already released its own work and left s.info null.
      FreeItemData(&s.statementId);
      break;
    }
    // A larger block is allocated and filled before the old one is freed. If the allocation fails,
    // the statements gathered so far are still intact for the cleanup to release.
    auto *grown = reinterpret_cast<QC_STATEMENT *>(
        T_malloc((statements->count + 1) * sizeof(QC_STATEMENT)));
    if (!grown) {
      // Info and id are released by hand because this statement never reached the array.
      if (s.info && row.free) row.free(s.info);
      FreeItemData(&s.statementId);
      rc = TK_NO_MEMORY;
      break;
    }
    if (statements->count)
      T_memcpy(reinterpret_cast<POINTER>(grown), reinterpret_cast<CPOINTER>(statements->statements),
               statements->count * sizeof(QC_STATEMENT));
    T_free(reinterpret_cast<POINTER>(statements->statements));
    statements->statements = grown;
    // A shallow copy hands the id and info over to the array; from here the final cleanup is
    // responsible for them.
    statements->statements[statements->count++] = s;
  }
  if (rc) {
    // Frees the statements already appended and zeroes the structure, so the caller gets all
    // statements or none.
    FreeQCStatementsExtension(statements);
    if (rc == TK_BAD_ENCODING) rc = TK_BAD_QC_STATEMENT;
  }
  return rc;
}

void FreeQCStatementsExtension(QC_STATEMENTS *statements) {
  if (!statements) return;
  for (unsigned int i = 0; statements->statements && i < statements->count; i++) {
    QC_STATEMENT &s = statements->statements[i];
    // The row is found again from the stored id, because the info pointer has no type of its own.
    // Changing statementId after decoding would therefore select the wrong free function.
    const QC_STATEMENT_INFO_ROW &row = RowFor(s.statementId);
    // Statements without info have nothing to free here, and their row may have no free function.
    if (s.info && row.free) row.free(s.info);
    FreeItemData(&s.statementId);
  }
  T_free(reinterpret_cast<POINTER>(statements->statements));
  T_memset(reinterpret_cast<POINTER>(statements), 0, sizeof *statements);
}

int SetQCStatementsExtension(ExtensionObject ext, const QC_STATEMENTS *statements, UINT4 critical,
                             const EXTENSION_CHECK *check) {
  // The array pointer and the count must both be set or both be empty; one without the other is
  // refused.
  if (!statements || !statements->statements != !statements->count) return TK_BAD_ARGUMENT;
  ITEM der{};
  if (int rc = GetQCStatementsDERAlloc(&der, statements)) return rc;
  // The check callback is given an array and count pair, not the QC_STATEMENTS structure, so a
  // callback has to cast its value to this type.
  EXTENSION_ARRAY_PAIR pair = {statements->statements,
                             statements->count};
  if (int rc = RunExtensionCheck(check, &pair)) {
    FreeItemData(&der);
    return rc;
  }
  return StoreExtensionValue(ext, &der, QUALIFIED_CERT_STATEMENT_OID,
                             sizeof QUALIFIED_CERT_STATEMENT_OID, critical);
}

int GetQCStatementsExtensionAlloc(QC_STATEMENTS *statements, UINT4 *critical, ExtensionObject ext,
                                  const EXTENSION_CHECK *check) {
  if (!statements) return TK_BAD_ARGUMENT;
  T_memset(reinterpret_cast<POINTER>(statements), 0, sizeof *statements);
  ITEM value{};
  if (int rc = ReadExtensionValue(&value, critical, ext)) return rc;
  // The statements own copies of their ids and info, so FreeQCStatementsExtension is needed to
  // release them after success.
  if (int rc = GetQCStatementFromDERAlloc(statements, &value)) return rc;
  EXTENSION_ARRAY_PAIR pair = {statements->statements,
                             statements->count};
  return RunExtensionCheck(check, &pair);
}

// ---- Biometric information ------------------------------------------------------------------

// BiometricData ::= SEQUENCE {
//   typeOfBiometricData TypeOfBiometricData,   -- CHOICE { INTEGER, OBJECT IDENTIFIER }
//   hashAlgorithm AlgorithmIdentifier, biometricDataHash OCTET STRING,
//   sourceDataUri IA5String OPTIONAL }
// (one member of BIOMETRIC_DATA_TEMPLATE)
const ASN_TEMPLATE BIOMETRIC_DATA_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "sequenceOfBiometricData"},
    {ASN_ANY, nullptr, nullptr, 1, "predefBiometricType"},
    {ASN_ANY, nullptr, nullptr, 2, nullptr},
    {ASN_TAG_OCTET_STRING, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 3,
     "biometricDataHash"},
    {ASN_TAG_IA5_STRING | ASN_OPTIONAL, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 4,
     "sourceDataURI"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};
// The INTEGER form of the biometric type. The main template takes the type as ANY, so this form is
// encoded and decoded separately.
const ASN_TEMPLATE BIOMETRIC_PREDEFINED_TEMPLATE[] = {
    {ASN_TAG_INTEGER, cryptoC_ASN_GetUINT4, cryptoC_ASN_SetUINT4, 1, nullptr},
};

int GetBiometricDERAlloc(ITEM *der, const BIOMETRIC_INFO *info) {
  *der = ITEM{};
  std::vector<ITEM> parts(info->count);
  int rc = 0;
  for (unsigned int i = 0; i < info->count && !rc; i++) {
    // A shallow local copy gives the slots non-const pointers; the bytes still belong to the
    // caller and are not freed here.
    BIOMETRIC_DATA d = info->data[i];
    ITEM type{};
    if (d.typeKind == BIOMETRIC_PREDEFINED) {
      // The predefined types accepted are 0 and 1, and the decoder applies the same limit.
      if (d.type.predefined > 1) {
        rc = TK_BAD_BIOMETRIC_DATA;
        break;
      }
      UINT4 v = d.type.predefined;
      void *ts[2] = {nullptr, &v};
      rc = T_BEREncodeAlloc(&type, BIOMETRIC_PREDEFINED_TEMPLATE, ts);
    } else if (d.typeKind == BIOMETRIC_OID && !EmptyItem(d.type.oid)) {
      // The OID is held as contents only, so tag 0x06 and the length are added before it goes into
      // the ANY field.
      rc = T_BEREncodeAnyAlloc(&type, d.type.oid.data, d.type.oid.len, 0x06);
    } else {
      rc = TK_BAD_BIOMETRIC_DATA;
    }
    // The hash and its algorithm are mandatory. hashAlgorithm must already be a complete encoded
    // element, because it is inserted as ANY.
    if (!rc && (EmptyItem(d.biometricDataHash) || EmptyItem(d.hashAlgorithm))) rc = TK_BAD_BIOMETRIC_DATA;
    if (!rc) {
      // An empty URI is passed as a null slot, which omits the optional field.
      void *slots[5] = {nullptr, &type, &d.hashAlgorithm, &d.biometricDataHash,
                        EmptyItem(d.sourceDataUri) ? nullptr : &d.sourceDataUri};
      rc = T_BEREncodeAlloc(&parts[i], BIOMETRIC_DATA_TEMPLATE, slots);
    }
    // Releases the encoded type for this entry whether or not the entry could be encoded.
    FreeItemData(&type);
  }
  if (!rc) rc = ConcatElements(der, parts, 0x30);
  for (ITEM &p : parts) FreeItemData(&p);
  return rc;
}

namespace {

// An element that carries both forms of typeOfBiometricData (a CHOICE):
// the INTEGER or OID is followed by another of them.
bool HasSecondBiometricType(const ITEM &member) {
  std::vector<ITEM> fields;
  // A member that cannot be split or has fewer than two fields is not judged here; the template
  // decode that follows deals with it.
  if (SplitMembers(&fields, member, 0x30) || fields.size() < 2) return false;
  auto isType = [](const ITEM &e) {
    const unsigned int tag = T_BERIdentifier(&e);
    return tag == 0x02 || tag == 0x06;
  };
  // A valid member has its hash algorithm, a SEQUENCE, in second place. One starting 02 01 00 06
  // ... has two types and is refused.
  return isType(fields[0]) && isType(fields[1]);
}

}  // namespace

// Decodes into a single array whose items point into der, so der must outlive the result. Unlike
// the statements decoder, it refuses an empty SEQUENCE.
int GetBiometricFromDERAlloc(BIOMETRIC_INFO *info, const ITEM *der) {
  T_memset(reinterpret_cast<POINTER>(info), 0, sizeof *info);
  std::vector<ITEM> members;
  if (int rc = SplitMembers(&members, *der, 0x30)) return rc;
  if (members.empty()) return TK_BAD_ENCODING;
  // Room for all members is reserved at once; info->count rises only as entries are completed.
  info->data = reinterpret_cast<BIOMETRIC_DATA *>(T_malloc(
      static_cast<unsigned>(members.size() * sizeof(BIOMETRIC_DATA))));
  if (!info->data) return TK_NO_MEMORY;
  int rc = 0;
  for (const ITEM &m : members) {
    BIOMETRIC_DATA d{};
    ITEM type{};
    void *slots[5] = {nullptr, &type, &d.hashAlgorithm, &d.biometricDataHash, &d.sourceDataUri};
    // Tested before the template decode, because both leading fields are ANY there: an OID in
    // second place would be taken as the hash algorithm, and the error would not name the
    // biometric data.
    if (HasSecondBiometricType(m)) {
      rc = TK_BAD_BIOMETRIC_DATA;
      break;
    }
    if ((rc = T_BERDecode(nullptr, BIOMETRIC_DATA_TEMPLATE, slots, m.data, m.len))) break;
    // The type was captured with its header, so its first octet tells which form of the CHOICE it
    // is.
    const unsigned int typeTag = T_BERIdentifier(&type);
    if (typeTag == 0x02) {
      void *ts[2] = {nullptr, &d.type.predefined};
      if (T_BERDecode(nullptr, BIOMETRIC_PREDEFINED_TEMPLATE, ts, type.data, type.len) ||
          d.type.predefined > 1) {
        rc = TK_BAD_BIOMETRIC_DATA;
        break;
      }
      d.typeKind = BIOMETRIC_PREDEFINED;
    } else if (typeTag == 0x06) {
      // Replaces the complete element with the OID's contents, the form that GetBiometricDERAlloc
      // expects when encoding.
      if (T_BERDecodeAny(&d.type.oid, 0x06, &type) || !d.type.oid.len) {
        rc = TK_BAD_BIOMETRIC_DATA;
        break;
      }
      d.typeKind = BIOMETRIC_OID;
    } else {
      rc = TK_BAD_BIOMETRIC_DATA;
      break;
    }
    // The template accepts any element as the algorithm, so the SEQUENCE tag is required here; an
    // empty hash is refused too.
    if (T_BERIdentifier(&d.hashAlgorithm) != 0x30 || EmptyItem(d.biometricDataHash)) {
      rc = TK_BAD_BIOMETRIC_DATA;
      break;
    }
    info->data[info->count++] = d;
  }
  if (rc) FreeBiometricDataExtension(info);
  return rc;
}

void FreeBiometricDataExtension(BIOMETRIC_INFO *info) {
  if (!info) return;
  // Frees just the array, because decoded entries only point into the value they were read from.
  T_free(reinterpret_cast<POINTER>(info->data));
  T_memset(reinterpret_cast<POINTER>(info), 0, sizeof *info);
}

int SetBiometricDataExtension(ExtensionObject ext, const BIOMETRIC_INFO *info, UINT4 critical,
                              const EXTENSION_CHECK *check) {
  // At least one entry is required, matching the decoder's refusal of an empty SEQUENCE.
  if (!info || !info->data || !info->count) return TK_BAD_ARGUMENT;
  ITEM der{};
  if (int rc = GetBiometricDERAlloc(&der, info)) return rc;
  // As with the statements, the callback receives an array and count pair rather than the
  // BIOMETRIC_INFO.
  EXTENSION_ARRAY_PAIR pair = {info->data, info->count};
  if (int rc = RunExtensionCheck(check, &pair)) {
    FreeItemData(&der);
    return rc;
  }
  return StoreExtensionValue(ext, &der, BIOMETRIC_INFO_OID, sizeof BIOMETRIC_INFO_OID, critical);
}

int GetBiometricDataExtensionAlloc(BIOMETRIC_INFO *info, UINT4 *critical, ExtensionObject ext,
                                   const EXTENSION_CHECK *check) {
  if (!info) return TK_BAD_ARGUMENT;
  T_memset(reinterpret_cast<POINTER>(info), 0, sizeof *info);
  ITEM value{};
  if (int rc = ReadExtensionValue(&value, critical, ext)) return rc;
  // The entries point into the extension's stored value, so the extension object must outlive them
  // even though the array has its own free function.
  if (int rc = GetBiometricFromDERAlloc(info, &value)) return rc;
  EXTENSION_ARRAY_PAIR pair = {info->data, info->count};
  return RunExtensionCheck(check, &pair);
}
