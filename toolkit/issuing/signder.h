// Signed-DER assembly: wraps a to-be-signed DER and its signature into the
// SIGNED { toBeSigned, AlgorithmIdentifier, BIT STRING } shape that
// certificates, CRLs, attribute certificates and requests share. The signer
// (an HSM or the software tools) computes the signature; these calls only
// assemble. Outputs are new T_malloc blocks the caller frees with T_free; on
// any failure the out ITEM is left as it was.
#pragma once

#include "common/ttypes.h"

// signature: the bytes that go into the BIT STRING (RSA: the signature
// block; DSA and ECDSA: the DER Dss-Sig-Value / Ecdsa-Sig-Value). number: a
// signature number of the toolkit's map (7, 8, 13-17, 23-27); another one
// answers 317. The AlgorithmIdentifier is the crypto kit's DER of it.
int AddDERSignatureAlloc(ITEM *out, const ITEM *toBeSigned, const ITEM *signature, int number);
// signature raw: r then s, 20 bytes each (else 286).
int AddDSADERSignatureAlloc(ITEM *out, const ITEM *toBeSigned, const ITEM *signature,
                            int number);
// signature raw: r then s, two halves of equal length.
int AddECDERSignatureAlloc(ITEM *out, const ITEM *toBeSigned, const ITEM *signature,
                           int number);
