// The kit's objects in the one ownership vocabulary (common/ownership.h: Owned,
// OwnedBlock, WipedBlock, WipedBytes); the toolkit's owners are declared
// beside their Destroy calls (CertOwner, NameOwner, ...).
#pragma once

#include "common/ownership.h"
#include "platform/cryptokit/cryptokit.h"

// The kit's objects.
using AlgorithmOwner = Owned<B_ALGORITHM_OBJ, B_DestroyAlgorithmObject>;
using KeyOwner = Owned<B_KEY_OBJ, B_DestroyKeyObject>;
