// Distribution points as the in-memory store keys CRLs by them. Internal to
// the store.
#pragma once

#include "toolkit/store/dbaseim.h"

// The issuing distribution point of a CRL in DER (dp->has 0 without one)
// and its nextUpdate. 300 for a point the store cannot key; the CRL's
// decoding failures as they are. dp->bytes is a T_malloc block.
int ReadCRLDistPoint(DbaseDistPoint *dp, UINT4 *nextUpdate, const ITEM &der);
void FreeDistPoint(DbaseDistPoint *dp);

// 0 with *match filled when a distribution point of the certificate names
// the record's point; 298 none; other failures as they are.
int MatchCRLRecordDistPoint(CDPMatch *match, const DbaseIMCRLRecord &record,
                            const unsigned char *recordBytes, const CRL_DISTRIBUTION_POINTS *cdps);
