// The toolkit's shared OID constants: contents octets of each OBJECT
// IDENTIFIER, without tag and length (sizeof gives the length), and the
// digest AlgorithmIdentifiers as whole DER with NULL parameters. The
// attribute types the attributes objects use are defined beside them.
#pragma once

// Digests
extern const unsigned char ID_SHA1[5];  // 1.3.14.3.2.26
// Encodes as 60 86 48 01 65 03 04 02 01. The first two arcs share an octet, 2*40 + 16 = 96 = 60
// hex, and 840 = 6*128 + 72 takes two, 86 48, the top bit marking that more octets follow.
extern const unsigned char ID_SHA256[9];  // 2.16.840.1.101.3.4.2.1
// The bound belongs in the declaration: an extern array without one is an incomplete type, and
// sizeof on it would not compile. It must match the definition; a bound larger than the
// initializer would leave zero octets at the end.
extern const unsigned char ID_SHA384[9];  // 2.16.840.1.101.3.4.2.2
extern const unsigned char ID_SHA512[9];  // 2.16.840.1.101.3.4.2.3
// Eight octets: 2A for 1.2, 86 48 for 840, 86 F7 0D for 113549, then 02 02.
extern const unsigned char ID_MD2[8];  // 1.2.840.113549.2.2
// Differs from ID_MD2 in the last octet alone, so a compare has to cover the full length.
extern const unsigned char ID_MD5[8];  // 1.2.840.113549.2.5

// Digest AlgorithmIdentifiers: SEQUENCE { OID, NULL }.
extern const unsigned char SHA1_DA[11];
// 15 = 2 (SEQUENCE header) + 2 (OID header) + 9 (the OID) + 2 (NULL, 05 00). A change of OID
// length changes this bound and both inner length octets.
extern const unsigned char SHA256_DA[15];
extern const unsigned char SHA384_DA[15];
extern const unsigned char SHA512_DA[15];
// The same 6 octets of framing around an 8-octet OID: 6 + 8 = 14.
extern const unsigned char MD2_DA[14];
extern const unsigned char MD5_DA[14];

// X.509 extensions (2.5.29.n)
extern const unsigned char AUTHORITY_ID_OID[3];  // 2.5.29.35
// Three octets throughout this group: 2.5 gives 2*40 + 5 = 85 = 55 hex, 29 gives 1D, and the last
// arc, being below 128, fits in one. Here that makes 55 1D 09.
extern const unsigned char SUBJECT_DIRECTORY_ATTRIBUTES_OID[3];  // 2.5.29.9
extern const unsigned char SUBJECT_KEY_ID_OID[3];  // 2.5.29.14
extern const unsigned char KEY_USAGE_OID[3];  // 2.5.29.15
extern const unsigned char POLICY_SYNTAX_OID[3];  // 2.5.29.32
extern const unsigned char PRIVATE_KEY_USAGE_PERIOD_OID[3];  // 2.5.29.16
extern const unsigned char SUBJECT_ALT_NAME_OID[3];  // 2.5.29.17
extern const unsigned char ISSUER_ALT_NAME_OID[3];  // 2.5.29.18
extern const unsigned char BASIC_CONSTRAINT_OID[3];  // 2.5.29.19
extern const unsigned char CRL_NUMBER_OID[3];  // 2.5.29.20
extern const unsigned char ISSUING_DISTRIBUTION_POINT_OID[3];  // 2.5.29.28
extern const unsigned char NAME_CONSTRAINTS_OID[3];  // 2.5.29.30
extern const unsigned char CRL_DISTRIBUTION_POINTS_OID[3];  // 2.5.29.31
extern const unsigned char POLICY_MAPPINGS_OID[3];  // 2.5.29.33
extern const unsigned char POLICY_CONSTRAINTS_OID[3];  // 2.5.29.36
extern const unsigned char EXTENDED_KEY_USAGE_OID[3];  // 2.5.29.37
extern const unsigned char BASIC_ATTR_CONSTRAINTS_OID[3];  // 2.5.29.41
// This one, 24, 29 and 23 belong to single entries of a CRL, whereas CRL_NUMBER_OID and
// ISSUING_DISTRIBUTION_POINT_OID belong to the CRL as a whole.
extern const unsigned char REASON_CODE_OID[3];  // 2.5.29.21
extern const unsigned char INVALIDITY_DATE_OID[3];  // 2.5.29.24
extern const unsigned char CERTIFICATE_ISSUER_OID[3];  // 2.5.29.29
extern const unsigned char HOLD_INSTRUCTION_CODE_OID[3];  // 2.5.29.23
extern const unsigned char ACCEPTABLE_CERT_POLICIES_OID[3];  // 2.5.29.52
// Hold instructions (1.2.840.10040.2.n)
extern const unsigned char HOLD_INSTRUCTION_NONE_OID[7];  // 1.2.840.10040.2.1
// 10040 = 78*128 + 56 becomes CE 38, so the whole is 2A 86 48 CE 38 02 02, seven octets.
extern const unsigned char HOLD_INSTRUCTION_CALL_ISSUER_OID[7];  // 1.2.840.10040.2.2
extern const unsigned char HOLD_INSTRUCTION_REJECT_OID[7];  // 1.2.840.10040.2.3
// PKIX
extern const unsigned char AUTHORITY_INFO_ACCESS_OID[8];  // 1.3.6.1.5.5.7.1.1
// 1.3 folds into 2B (40 + 3 = 43) and the seven further arcs take one octet each, giving 8.
extern const unsigned char BIOMETRIC_INFO_OID[8];  // 1.3.6.1.5.5.7.1.2
extern const unsigned char QUALIFIED_CERT_STATEMENT_OID[8];  // 1.3.6.1.5.5.7.1.3
extern const unsigned char AA_CONTROLS_OID[8];  // 1.3.6.1.5.5.7.1.6
extern const unsigned char LOGO_TYPE_OID[8];  // 1.3.6.1.5.5.7.1.12
// One arc longer than its neighbours, hence 9: after 2B 06 01 05 05 07 come 30 01 06.
extern const unsigned char OCSP_ARCHIVE_CUTOFF_OID[9];  // 1.3.6.1.5.5.7.48.1.6
// SET, first generation (86 8D 6F, then the last octet)
extern const unsigned char SET_DATA[4];
// In 86 8D 6F the first two octets have the top bit set and the third has not, so the three form
// one number and the fourth octet starts a new one.
extern const unsigned char HASHED_ROOT_KEY_OID[4];
extern const unsigned char CERTIFICATE_TYPE_OID[4];
extern const unsigned char MERCHANT_DATA_OID[4];
extern const unsigned char CARD_CERT_REQUIRED_OID[4];
extern const unsigned char TUNNELING_OID[4];
extern const unsigned char SET_QUALIFIER_OID[4];
// SET, second generation (86 8D 6F 07, then one octet)
extern const unsigned char V2_HASHED_ROOT_KEY_OID[5];
// A four-octet OID 86 8D 6F 07 would be a prefix of these, so lengths must be compared as well as
// octets.
extern const unsigned char V2_CERTIFICATE_TYPE_OID[5];
extern const unsigned char V2_MERCHANT_DATA_OID[5];
extern const unsigned char V2_CARD_CERT_REQUIRED_OID[5];
extern const unsigned char V2_TUNNELING_OID[5];
extern const unsigned char V2_SET_QUALIFIER_OID[5];
// SET 1.0 (2.23.42.7.n)
extern const unsigned char V10_HASHED_ROOT_KEY_OID[4];  // 2.23.42.7.0
// 2.23 gives 2*40 + 23 = 103 = 67 hex, so this is 67 2A 07 01.
extern const unsigned char V10_CERTIFICATE_TYPE_OID[4];  // 2.23.42.7.1
extern const unsigned char V10_MERCHANT_DATA_OID[4];  // 2.23.42.7.2
extern const unsigned char V10_CARD_CERT_REQUIRED_OID[4];  // 2.23.42.7.3
extern const unsigned char V10_TUNNELING_OID[4];  // 2.23.42.7.4
extern const unsigned char V10_SET_EXTENSIONS_OID[4];  // 2.23.42.7.5
extern const unsigned char V10_SET_QUALIFIER_OID[4];  // 2.23.42.7.6
// Under arc 3, not 7, and one arc deeper: 67 2A 03 00 01. An arc of 0 still takes an octet.
extern const unsigned char V10_ADDITIONAL_POLICY_OID[5];  // 2.23.42.3.0.1
extern const unsigned char V10_HASHED_ROOT_KEY_THUMB_OID[5];  // 2.23.42.3.0.0
// Netscape
extern const unsigned char NETSCAPE_CERT_TYPE_OID[9];  // 2.16.840.1.113730.1.1
// PKCS #9 (1.2.840.113549.1.9.n)
extern const unsigned char AT_EMAIL_ADDRESS[9];  // 1.2.840.113549.1.9.1
// The PKCS #9 prefix 2A 86 48 86 F7 0D 01 09 is 8 octets, and the last arc adds one.
extern const unsigned char AT_UNSTRUCTURED_NAME[9];  // 1.2.840.113549.1.9.2
extern const unsigned char AT_CONTENT_TYPE[9];  // 1.2.840.113549.1.9.3
extern const unsigned char AT_MESSAGE_DIGEST[9];  // 1.2.840.113549.1.9.4
extern const unsigned char AT_SIGNING_TIME[9];  // 1.2.840.113549.1.9.5
extern const unsigned char AT_COUNTER_SIGNATURE[9];  // 1.2.840.113549.1.9.6
extern const unsigned char AT_CHALLENGE_PASSWORD[9];  // 1.2.840.113549.1.9.7
extern const unsigned char AT_UNSTRUCTURED_ADDRESS[9];  // 1.2.840.113549.1.9.8
extern const unsigned char AT_EXTENDED_CERTIFCATE_ATTRIBUTES[9];  // 1.2.840.113549.1.9.9
// The last arcs are not contiguous from here on (9, then 14, 20, 21), so they can't serve as an
// index into a table.
extern const unsigned char AT_EXTENSION_REQUEST_ATTRIBUTE[9];  // 1.2.840.113549.1.9.14
extern const unsigned char AT_FRIENDLY_NAME[9];  // 1.2.840.113549.1.9.20
extern const unsigned char AT_LOCAL_KEY_ID[9];  // 1.2.840.113549.1.9.21
// PKIX personal data (1.3.6.1.5.5.7.9.n)
extern const unsigned char AT_DATE_OF_BIRTH[8];  // 1.3.6.1.5.5.7.9.1
extern const unsigned char AT_PLACE_OF_BIRTH[8];  // 1.3.6.1.5.5.7.9.2
extern const unsigned char AT_GENDER[8];  // 1.3.6.1.5.5.7.9.3
extern const unsigned char AT_COUNTRY_OF_CITIZENSHIP[8];  // 1.3.6.1.5.5.7.9.4
extern const unsigned char AT_COUNTRY_OF_RESIDENCE[8];  // 1.3.6.1.5.5.7.9.5
// Other attributes
extern const unsigned char AT_IP_ADDRESS[10];  // 1.3.6.1.4.1.42.2.11.2.1
// 0.9 folds into 09, 2342 takes two octets (92 26), 19200300 takes four (89 93 F2 2C), and the
// last three arcs one each: 10 in all.
extern const unsigned char AT_USER_ID[10];  // 0.9.2342.19200300.100.1.1
extern const unsigned char AT_DOMAIN_NAME[10];  // 0.9.2342.19200300.100.1.37
extern const unsigned char AT_UNIQUE_ID[10];  // 0.9.2342.19200300.100.1.44
extern const unsigned char AT_SUPPORTED_ALGORITHMS_OID[3];  // 2.5.4.52
// 1.3.36 starts 2B 24, and 8, 3 and 13 add 08 03 0D.
extern const unsigned char ISIMTT_AT_CERTHASH_OID[5];  // 1.3.36.8.3.13
extern const unsigned char AT_ADMISSION_OID[5];  // 1.3.36.8.3.3
extern const unsigned char NAMING_AUTHORITIES_OID[5];  // 1.3.36.8.3.11
extern const unsigned char ID_KERBEROS_NAME[6];  // 1.3.6.1.5.2.2
// Qualified-certificate statements
extern const unsigned char ID_QCS_PKIX_QCSYNTAX_V1[8];  // 1.3.6.1.5.5.7.11.1
extern const unsigned char ID_QCS_PKIX_QCSYNTAX_V2[8];  // 1.3.6.1.5.5.7.11.2
// 0.4 folds into 04, and 1862 = 14*128 + 70 takes two octets, giving 04 00 8E 46 01 01.
extern const unsigned char ID_ETSI_QCS_QCCOMPLIANCE[6];  // 0.4.0.1862.1.1
extern const unsigned char ID_ETSI_QCS_QCLIMIT_VALUE[6];  // 0.4.0.1862.1.2
extern const unsigned char ID_ETSI_QCS_QCRETENTION_PERIOD[6];  // 0.4.0.1862.1.3
extern const unsigned char ID_ETSI_QCS_QCSSCD[6];  // 0.4.0.1862.1.4
// PKCS #12 PBE (1.2.840.113549.1.12.1.n)
extern const unsigned char ID_PBE_SHA1_128BIT_RC4[10];  // 1.2.840.113549.1.12.1.1
// The last arc alone tells the cipher and key size apart; the first nine octets are the same for
// all six schemes.
extern const unsigned char ID_PBE_SHA1_40BIT_RC4[10];  // 1.2.840.113549.1.12.1.2
extern const unsigned char ID_PBE_SHA1_3EDECBC[10];  // 1.2.840.113549.1.12.1.3
extern const unsigned char ID_PBE_SHA1_2EDECBC[10];  // 1.2.840.113549.1.12.1.4
extern const unsigned char ID_PBE_SHA1_128BIT_RC2CBC[10];  // 1.2.840.113549.1.12.1.5
extern const unsigned char ID_PBE_SHA1_AND_40BIT_RC2CBC[10];  // 1.2.840.113549.1.12.1.6
// TCPA
extern const unsigned char TCPA_SPEC_VERSION_OID[4];  // 2.23.133.1
// 133 is above 127 and takes two octets, 81 05, so this is 67 81 05 02 0A.
extern const unsigned char TCPA_AT_SECURITY_QUALITIES_OID[5];  // 2.23.133.2.10
extern const unsigned char TCPA_AT_TPM_PROTECT_PROF_OID[5];  // 2.23.133.2.11
extern const unsigned char TCPA_AT_SECURITY_TARGET_OID[5];  // 2.23.133.2.12
extern const unsigned char TCPA_AT_FOUND_PROTECT_PROF_OID[5];  // 2.23.133.2.13
extern const unsigned char TCPA_AT_FOUND_SECURITY_TARGET_OID[5];  // 2.23.133.2.14
// Other extensions
extern const unsigned char MS_CERT_TEMPLATE_OID[9];  // 1.3.6.1.4.1.311.21.7
// 113733 takes three octets, 86 F8 45, between 60 86 48 01 and 01 06 15.
extern const unsigned char TH_ENCRYPT_SECRET_OID[10];  // 2.16.840.1.113733.1.6.21
