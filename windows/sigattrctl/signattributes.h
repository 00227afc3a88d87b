// CSignAttributes: the attribute-signing control. A page hands it the CA's
// Base64 PKCS#7 certificate bag and reads back the user certificate as hex and
// PKCS#7 SignedData messages, as hex, signed with the user's key from the
// "MY" store and carrying the S/MIME capabilities and encryption-key
// preference as signed attributes. It signs, and lists the capabilities of
// the user's key provider, only for pages on the installation's allow-list
// (pagehost.h).
#pragma once

#include <cstdint>
#include <vector>

#include "ansi.h"
#include "attrsign.h"
#include "sigattrctl.h"  // generated from sigattrctl.idl
#include "windows/common/categories.h"
#include "windows/common/comobject.h"
#include "windows/common/control.h"
#include "windows/common/dispatch.h"

class CSignAttributes : public thkq::win::DispatchImpl<ISignAttributes>,
                        public ISupportErrorInfo,
                        public thkq::win::ControlBase {
 public:
  CSignAttributes();
  ~CSignAttributes();
  static const thkq::win::ComMapEntry kComMap[];

  // ISignAttributes
  STDMETHODIMP put_userCertificate(BSTR newVal) override;
  STDMETHODIMP get_EncUserCertificate(BSTR *pVal) override;
  STDMETHODIMP get_EncUserSMIMECertificate(BSTR *pVal) override;
  STDMETHODIMP get_ChallengePhrase(BSTR *pVal) override;
  STDMETHODIMP put_ChallengePhrase(BSTR newVal) override;
  STDMETHODIMP get_AuthEncUserSMIMECertificate(BSTR *pVal) override;
  STDMETHODIMP get_SMIMECapabilityBlob(unsigned short *cbSMIMECapabilityBlobSize, unsigned char *pVal) override;

  // IDispatch: the capability list is called here, the rest from the type
  // library.
  STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS *params, VARIANT *result,
                      EXCEPINFO *exception, UINT *arg_error) override;

  // ISupportErrorInfo
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID iid) override;

 private:
  HRESULT Fail(HRESULT hr) { return last_error_ = hr; }
  SigningState State();
  // The signing getters: the page must be allowed, then the message is made,
  // kept and handed out as hex.
  HRESULT SignedHex(const std::vector<std::uint8_t> &content, CapabilityTable table, ProviderNames names, BSTR *pVal);
  HRESULT InvokeCapabilityBlob(WORD flags, DISPPARAMS *params, VARIANT *result, EXCEPINFO *exception, UINT *arg_error);

  HRESULT last_error_ = S_OK;
  AnsiText user_certificate_;
  std::vector<std::uint8_t> decoded_bag_;
  AnsiText certificate_hex_;
  AnsiText message_hex_;
  const BYTE *selected_ = nullptr;  // DER inside its context in certificates_
  DWORD selected_length_ = 0;
  std::vector<std::uint8_t> signed_message_;
  LONG last_index_ = -1;
  HCERTSTORE my_store_ = nullptr;
  CertificateList certificates_;
  AnsiText challenge_phrase_;
};
