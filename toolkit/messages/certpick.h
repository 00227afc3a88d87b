// Choosing the one stored certificate of a subject that may sign
// certificates or encrypt, judged by its usage and by its SET chain status.
#pragma once

#include "toolkit/chains/certselect.h"
#include "toolkit/sets/meyou.h"

enum { TK_SEVERAL_CERTS = 341 };

// Deletes from the list every certificate whose SET chain status (read
// through a moment in the you set) is not good. A failure stops the pass;
// what was deleted stays deleted.
int PruneNonValidCerts(CertListObject list, YouSetObject set, DbaseContext *ctx);
// The subject's one stored certificate of the kind (1 encryption, 2
// certificate signing) with a good chain, loaded into cert: 298 none, 341
// several (cert is then left alone), 340 another kind.
int GetSpecifiedCert(CertObject cert, NameObject subject, int kind, YouSetObject set,
                     DbaseContext *ctx);
int GetCertSigningCert(CertObject cert, NameObject subject, YouSetObject set, DbaseContext *ctx);
int GetEncryptionCert(CertObject cert, NameObject subject, YouSetObject set, DbaseContext *ctx);
