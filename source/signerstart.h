// The steps of a signer start that both builds share: the store and the
// configuration, the configured certificates (read, checked, stored), and
// the recipient set. Each logs its failure and answers the API status; what
// was built stays in the context for the clean-up.
#pragma once

#include "source/signerconf.h"
#include "source/signerctx.h"

// Name text of the start in messages.
#define SIGNER_START_ROUTINE "THKQ_InitSigner"

// Creates the store, reads the configuration file of ctx->configPath into
// *config and checks it: a root certificate named (else THKQ_E_CERTIFICATE,
// also for an unreadable file), the private CA and root both or neither
// (THKQ_E_CERTIFICATE), the file read whole (THKQ_E_CONFIG_PARTIAL). Sets
// isPrivate, encCertPath and caCertPath.
int StartSignerConfig(THSignerContext *ctx, SignerConfig *config);

// Reads the RA, administrator, CA and root certificates (and the private CA
// and root of a private account), refuses any that has expired at `now`,
// takes the root subjects and inserts the certificates into the store.
int LoadSignerCertificates(THSignerContext *ctx, const SignerConfig *config, UINT4 now);

// Fills the (created) recipient set: the public root and the administrator
// certificate (adminIndex).
int MakeRecipientSet(THSignerContext *ctx);

// Adds the trusted root of the signer's chain (the private root for a
// private account) to a you set.
int AddSignerRoot(THSignerContext *ctx, YouSetObject set);
