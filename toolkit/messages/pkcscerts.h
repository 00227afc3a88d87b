// Certificates-only messages: a signedData without signers carrying
// certificates (each with its chain as the you set and the store build it)
// and CRLs, and the Netscape certificate sequence; written with the PKCS#7
// preparation engine and read with the reception engine, whose checks decide
// what is stored.
#pragma once

#include "common/ioctx.h"
#include "toolkit/sets/meyou.h"
#include "toolkit/store/dbase.h"
#include "toolkit/x509/cert.h"
#include "toolkit/x509/crl.h"

// Each needs an output stream (else 310). A certificate without a chain
// (268) is carried alone, with a warning.
int PreparePKCSCertsMessage(IO_CTX *out, CertObject cert, YouSetObject you, DbaseContext *ctx,
                            ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
// The same with indefinite lengths.
int PrepareIndefiniteLenPKCSCertsMessage(IO_CTX *out, CertObject cert, YouSetObject you,
                                         DbaseContext *ctx, ERROR_CTX *errorCtx,
                                         A_SURRENDER_CTX *surrender);
// The chains of every certificate of the list (270 for an empty list).
int PreparePKCSCertsListMessage(IO_CTX *out, CertListObject list, YouSetObject you,
                                DbaseContext *ctx, ERROR_CTX *errorCtx,
                                A_SURRENDER_CTX *surrender);
int PreparePKCS_NSCertSeqMessage(IO_CTX *out, CertObject cert, YouSetObject you,
                                 DbaseContext *ctx, ERROR_CTX *errorCtx,
                                 A_SURRENDER_CTX *surrender);
// signedData carrying the one CRL; version must be 1 (321).
int PreparePKCS_CRLMessage(IO_CTX *out, int version, CRLObject crl, ERROR_CTX *errorCtx);

// Receivers: a null stream gives 310, a null you set 322, a null store 275.
// A PKCS#7 message (or, rewound, a Netscape certificate sequence): its
// certificates and CRLs stored after their checks.
int ReceivePKCSCertsAndCRLs(IO_CTX *in, YouSetObject you, DbaseContext *ctx, ERROR_CTX *errorCtx,
                            A_SURRENDER_CTX *surrender);
int ReceivePKCSNSCertsSeq(YouSetObject you, IO_CTX *in, DbaseContext *ctx, ERROR_CTX *errorCtx,
                          A_SURRENDER_CTX *surrender);
// Every certificate stored unchecked, never as trusted (CRLs only when the
// you set receives trusted CRLs).
int ReceiveAllPKCSCerts(IO_CTX *in, YouSetObject you, DbaseContext *ctx, ERROR_CTX *errorCtx,
                        A_SURRENDER_CTX *surrender);
