// TH_KEYOBJ: context, key, hash and data objects over the trusted-platform
// COM service, for a Windows caller. The DLL exports seven C factories
// (ordinals 1 to 7). The objects are no COM objects: plain objects whose
// virtual operations sit in the slot order below, slot 0 being the deleting
// destructor (flag bit 0: free the memory too), through which the caller
// destroys an object. A factory returns null only when the object cannot be
// allocated; otherwise the object, with *result S_OK or the failure that
// stopped its construction (the caller checks *result and destroys the
// object either way). The calling thread must have initialised COM.
//
// Out parameters that take an interface (GetContext, GetStorageRootKey,
// GetPlatformKey) hold null or a reference of the caller's on entry: it is
// released unless it is the very reference handed out again.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include "tpmservice.h"  // the service's interfaces

class ContextObject {
 public:
  virtual void *DeletingDestructor(unsigned int flags) = 0;
  virtual HRESULT GetContext(ITpmContext **context) = 0;
  virtual HRESULT GetStorageRootKey(ITpmRsaKey **key) = 0;

 protected:
  ~ContextObject() = default;
};

class KeyObject {
 public:
  virtual void *DeletingDestructor(unsigned int flags) = 0;
  virtual HRESULT GetCallerValue(int *value) = 0;
  virtual HRESULT GetBitLength(int *bits) = 0;
  virtual HRESULT GetModulusLength(int *length) = 0;
  // The object's own modulus bytes, valid while the object lives.
  virtual HRESULT GetModulus(int *length, BYTE **modulus) = 0;
  virtual HRESULT GetPlatformKey(ITpmRsaKey **key) = 0;
  // The service key's public-key blob (its slot 7), in COM task memory.
  virtual HRESULT GetPublicKeyBlob(UINT *length, BYTE **blob) = 0;
  // The public exponent in COM task memory (CoTaskMemFree).
  virtual HRESULT GetExponent(unsigned *length, BYTE **exponent) = 0;

 protected:
  ~KeyObject() = default;
};

class DataObject {
 public:
  virtual void *DeletingDestructor(unsigned int flags) = 0;
  // Binds data with the key; the blob is COM task memory.
  virtual HRESULT Encrypt(unsigned length, const BYTE *data, unsigned *blob_length, BYTE **blob) = 0;
  // Unbinds a blob with the key; the data is COM task memory.
  virtual HRESULT Decrypt(unsigned blob_length, const BYTE *blob, unsigned *length, BYTE **data) = 0;

 protected:
  ~DataObject() = default;
};

class HashObject {
 public:
  virtual void *DeletingDestructor(unsigned int flags) = 0;
  virtual HRESULT SetHashValue(UINT length, const BYTE *value) = 0;
  virtual HRESULT GetHashValue(UINT *length, BYTE **value) = 0;  // COM task memory
  virtual HRESULT UpdateHashValue(UINT length, const BYTE *data) = 0;
  // A PKCS#1 v1.5 SHA-1 signature by the key, in COM task memory.
  virtual HRESULT Sign(KeyObject *key, unsigned *length, BYTE **signature) = 0;
  virtual HRESULT Verify(KeyObject *key, unsigned length, const BYTE *signature) = 0;

 protected:
  ~HashObject() = default;
};

extern "C" {

ContextObject *CreateContextObject(HRESULT *result);
DataObject *CreateDataObject(ContextObject *context, KeyObject *key, HRESULT *result);
// Only SHA-1 (CALG_SHA1); another algorithm gives NTE_BAD_ALGID.
HashObject *CreateHashObject(ContextObject *context, ALG_ID algorithm, HRESULT *result);
// Not implemented: E_NOTIMPL, and an empty key object. The other arguments
// are not read.
KeyObject *CreateKeyObjectImportPublicKey(const void *, const void *, const void *, const void *, HRESULT *result,
                                          const void *);
// A registered key loaded again by its GUID under its parent's GUID.
KeyObject *CreateKeyObjectLoadUK(ContextObject *context, GUID key, UINT key_secret_length, const BYTE *key_secret,
                                 GUID parent, UINT parent_secret_length, const BYTE *parent_secret, HRESULT *result);
// A new legacy key of 512, 1024 or 2048 bits under a registered parent,
// registered under the key GUID.
KeyObject *CreateKeyObjectULK(ContextObject *context, int bits, int caller_value, GUID key, UINT key_secret_length,
                              const BYTE *key_secret, GUID parent, UINT parent_secret_length, const BYTE *parent_secret,
                              HRESULT *result);
// A new 2048-bit storage key under the storage root key, registered under
// the key GUID.
KeyObject *CreateKeyObjectURK(ContextObject *context, GUID key, UINT key_secret_length, const BYTE *key_secret,
                              HRESULT *result);

}  // extern "C"
