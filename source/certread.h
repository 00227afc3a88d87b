// The fields of a configured certificate, read once at the signer start and
// quoted in its messages.
#pragma once

#include "common/ttypes.h"
#include "toolkit/x509/fields.h"

// A new certificate object loaded from the DER and its fields in a new
// T_malloc record (the record's handles belong to the object). 0;
// THKQ_E_CERTIFICATE when the bytes are not a certificate the toolkit can
// read; THKQ_E_INTERNAL otherwise. On failure both outputs are null.
int ReadCertFields(ITEM *der, CertObject *cert, CERT_FIELDS **fields);

// The serial number as upper-case hex, two digits a byte, in a new T_malloc
// text; null for absent fields or when memory runs out.
char *ReturnCertSerialNumber(const CERT_FIELDS *fields);
// The same text of a serial number's contents octets.
char *SerialNumberText(ITEM serial);
