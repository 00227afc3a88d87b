// The stand-in's COM objects. The context is the class the service's
// clients create; it makes the others (CreateObject) and finds registered
// keys. Each object is used directly as the interface of its kind; its other
// interfaces come from QueryInterface.
#pragma once

#include <map>
#include <new>
#include <string>

#include "keypair.h"
#include "keystore.h"
#include "standin.h"
#include "tpmservice.h"  // generated from tpmservice.idl
#include "windows/common/comobject.h"
#include "windows/common/comptr.h"

namespace tpm {

using thkq::win::ComMapEntry;
using thkq::win::ComPtr;

// A new object of T with one reference, as its interface I.
template <class T, class I, class... A>
HRESULT Make(ComPtr<I> *out, A &&...args) {
  auto *object = new (std::nothrow) thkq::win::ComObject<T>(std::forward<A>(args)...);
  if (!object) return E_OUTOFMEMORY;
  *out = ComPtr<I>::Share(static_cast<I *>(object));
  return S_OK;
}

class RsaKeyObject;

// What a key is used for: binding and unbinding take legacy or bind keys,
// signing legacy or signing keys.
enum class KeyUse { kBind, kSign };

class PolicyObject : public ITpmPolicy {
 public:
  explicit PolicyObject(UINT kind) : kind_(kind) {}
  ~PolicyObject() { Wipe(); }
  static const ComMapEntry kComMap[];

  STDMETHODIMP SetSecret(UINT mode, UINT length, const BYTE *secret) override;
  STDMETHODIMP FlushSecret() override;
  STDMETHODIMP AssignToObject(ITpmRsaKey *key) override;

  UINT kind() const { return kind_; }
  bool has_secret() const { return !auth_.empty(); }
  const Bytes &auth() const { return auth_; }

 private:
  void Wipe();

  UINT kind_;   // 1 usage, 2 migration
  Bytes auth_;  // the 20-byte authorization value, empty without a secret
};

class ContextObject : public ITpmContext, public ITpmKeyStore {
 public:
  ContextObject() = default;
  ~ContextObject() = default;
  static const ComMapEntry kComMap[];

  STDMETHODIMP Connect(LPCWSTR destination) override;
  STDMETHODIMP CreateObject(UINT type, UINT flags, IUnknown **object) override;
  STDMETHODIMP LoadKeyByUUID(UINT storage, LPCWSTR uuid, ITpmRsaKey **key) override;
  STDMETHODIMP RegisterKey(ITpmRsaKey *key, UINT storage, LPCWSTR uuid, UINT parent_storage,
                           LPCWSTR parent_uuid) override;
  STDMETHODIMP NotProvided5() override { return E_NOTIMPL; }
  STDMETHODIMP NotProvided6() override { return E_NOTIMPL; }
  STDMETHODIMP GetKeyByUUID(UINT storage, LPCWSTR uuid, ITpmRsaKey **key) override;

  // Keys tell their context when they are loaded and when they go.
  void KeyLoaded(RsaKeyObject *key);
  void KeyGone(RsaKeyObject *key);
  // The loaded key of a UUID here (the SRK for its UUID), or null.
  RsaKeyObject *LoadedKey(const std::wstring &uuid) const;
  bool connected() const { return connected_; }

 private:
  HRESULT KeyFromStore(UINT storage, LPCWSTR uuid, bool load, ITpmRsaKey **key);

  bool connected_ = false;
  KeyRecord srk_record_;
  std::map<std::wstring, RsaKeyObject *> loaded_;  // not counted: keys leave when they go
};

class RsaKeyObject : public ITpmRsaKey, public ITpmAttributes, public ITpmPolicyHolder {
 public:
  RsaKeyObject(ContextObject *context, UINT flags);
  ~RsaKeyObject();
  static const ComMapEntry kComMap[];
  // The stand-in's own key object behind an interface pointer, or null.
  static RsaKeyObject *From(ITpmRsaKey *key);
  // The key behind an interface pointer, ready for a private-key operation:
  // ours, loaded, allowed the use and given its usage secret.
  static HRESULT ForPrivateUse(ITpmRsaKey *key, KeyUse use, RsaKeyObject **object);

  // ITpmRsaKey
  STDMETHODIMP LoadKey(ITpmRsaKey *parent) override;
  STDMETHODIMP CreateKey(ITpmRsaKey *wrapping_key, IUnknown *pcrs) override;
  STDMETHODIMP NotProvided5() override { return E_NOTIMPL; }
  STDMETHODIMP NotProvided6() override { return E_NOTIMPL; }
  STDMETHODIMP GetPubKey(UINT *length, BYTE **blob) override;
  // ITpmAttributes
  STDMETHODIMP SetAttribUint32(UINT flag, UINT subflag, UINT value) override;
  STDMETHODIMP GetAttribUint32(UINT flag, UINT subflag, UINT *value) override;
  STDMETHODIMP SetAttribData(UINT flag, UINT subflag, UINT length, const BYTE *data) override;
  STDMETHODIMP GetAttribData(UINT flag, UINT subflag, UINT *length, BYTE **data) override;
  // ITpmPolicyHolder
  STDMETHODIMP GetPolicyObject(UINT kind, ITpmPolicy **policy) override;

  // A key of the store: its record, and whether it is loaded.
  HRESULT Adopt(const std::wstring &uuid, const KeyRecord &record, bool loaded);
  // kAuthFail unless the key needs no secret or its usage policy holds it.
  HRESULT CheckUsageSecret();
  void AssignPolicy(PolicyObject *policy);
  // The record that registers this key under parent.
  HRESULT Register(UINT storage, const std::wstring &uuid, UINT parent_storage, const std::wstring &parent_uuid);

  bool loaded() const { return loaded_; }
  bool Allows(KeyUse use) const;
  bool storage_key() const { return (flags_ & kKeyTypeMask) == kKeyTypeStorage || (flags_ & kKeySrk); }
  UINT type() const { return flags_ & kKeyTypeMask; }
  UINT sig_scheme() const { return sig_scheme_; }
  UINT enc_scheme() const { return enc_scheme_; }
  const std::wstring &uuid() const { return uuid_; }
  const RsaKeyPair &pair() const { return pair_; }

 private:
  PolicyObject *Policy(UINT kind);

  ComPtr<ITpmContext> context_ref_;
  ContextObject *context_;
  UINT flags_;
  UINT sig_scheme_ = kSigPkcs1Der, enc_scheme_ = kEncPkcs1;
  RsaKeyPair pair_;
  bool loaded_ = false;
  bool registered_ = false;  // its container stays when the object goes
  std::wstring uuid_, parent_uuid_;
  Bytes usage_verifier_;
  ComPtr<ITpmPolicy> usage_policy_, migration_policy_;
};

class EncDataObject : public ITpmEncData, public ITpmAttributes {
 public:
  ~EncDataObject();
  static const ComMapEntry kComMap[];

  STDMETHODIMP NotProvided3() override { return E_NOTIMPL; }
  STDMETHODIMP NotProvided4() override { return E_NOTIMPL; }
  STDMETHODIMP Bind(ITpmRsaKey *key, UINT length, const BYTE *data) override;
  STDMETHODIMP Unbind(ITpmRsaKey *key, UINT *length, BYTE **data) override;
  STDMETHODIMP SetAttribUint32(UINT, UINT, UINT) override { return Fail(kBadAttribute, L"no such attribute"); }
  STDMETHODIMP GetAttribUint32(UINT, UINT, UINT *) override { return Fail(kBadAttribute, L"no such attribute"); }
  STDMETHODIMP SetAttribData(UINT flag, UINT subflag, UINT length, const BYTE *data) override;
  STDMETHODIMP GetAttribData(UINT flag, UINT subflag, UINT *length, BYTE **data) override;

 private:
  Bytes blob_;
};

class HashObject : public ITpmHash, public ITpmAttributes {
 public:
  explicit HashObject(UINT kind) : kind_(kind) {}
  static const ComMapEntry kComMap[];

  STDMETHODIMP UpdateHashValue(UINT length, const BYTE *data) override;
  STDMETHODIMP GetHashValue(UINT *length, BYTE **value) override;
  STDMETHODIMP SetHashValue(UINT length, const BYTE *value) override;
  STDMETHODIMP Sign(ITpmRsaKey *key, UINT *length, BYTE **signature) override;
  STDMETHODIMP VerifySignature(ITpmRsaKey *key, UINT length, const BYTE *signature) override;
  STDMETHODIMP SetAttribUint32(UINT, UINT, UINT) override { return Fail(kBadAttribute, L"no such attribute"); }
  STDMETHODIMP GetAttribUint32(UINT, UINT, UINT *) override { return Fail(kBadAttribute, L"no such attribute"); }
  STDMETHODIMP SetAttribData(UINT flag, UINT subflag, UINT length, const BYTE *data) override;
  STDMETHODIMP GetAttribData(UINT flag, UINT subflag, UINT *length, BYTE **data) override;

 private:
  // The 20-byte SHA-1 value to sign: the identifier, when set, must be
  // SHA-1's DigestInfo prefix.
  HRESULT SignedValue(const RsaKeyObject &key, Bytes *hash) const;

  UINT kind_;  // 1 SHA-1, 0xFFFFFFFF other
  Bytes identifier_, value_, data_;
};

}  // namespace tpm
