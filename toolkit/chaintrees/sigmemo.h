// What the chain layer has verified once and need not verify again: the
// signatures that a key verified (a signed object named by the SHA-256 of
// its DER, the key by its SubjectPublicKeyInfo bytes), and CRLs decoded once
// and shared read-only between chain builds. Process-wide and guarded by its
// own lock. The shared CRLs live and die with the node caches (nodecache.cpp
// releases them with the last tree); the verified signatures, small, bounded
// and true whatever store they came from, outlive them, so that a signer
// started and cleaned up for every call does not verify its configured
// chain again each time. Internal to the chain layer.
#pragma once

#include <array>
#include <memory>
#include <mutex>

#include "toolkit/x509/crl.h"

using DerDigest = std::array<unsigned char, 32>;

// SHA-256 of a DER encoding; the digest failure otherwise.
int DigestDER(DerDigest *out, const unsigned char *der, unsigned int len);

// Whether the key has verified the object before.
bool MemoVerified(const DerDigest &object, const ITEM &spki);
// Only ever called after a successful verification.
void MemoRememberVerified(const DerDigest &object, const ITEM &spki);

// A decoded CRL shared between builds. Read it only while holding `use`:
// lookups may build an index inside the object.
struct CRLScope;
struct SharedCRL {
  CRLObject crl = nullptr;
  DerDigest digest{};
  std::mutex use;
  // What the CRL can say (crlscope.h), read on first use under `use`.
  std::shared_ptr<const CRLScope> scope;
  SharedCRL() = default;
  SharedCRL(const SharedCRL &) = delete;
  SharedCRL &operator=(const SharedCRL &) = delete;
  ~SharedCRL();
};

// The shared CRL of a DER digest, or null.
std::shared_ptr<SharedCRL> MemoFindCRL(const DerDigest &digest);
// Shares a decoded CRL (taken over; *crl is cleared): the one already shared
// under the digest when another thread was first.
std::shared_ptr<SharedCRL> MemoShareCRL(const DerDigest &digest, CRLObject *crl);

// Forgets everything (objects still held by a build live on until released).
void MemoClear();
// Forgets the shared CRLs only (the caches went with the last tree).
void MemoReleaseCRLs();
