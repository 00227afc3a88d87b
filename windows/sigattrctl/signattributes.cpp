/*
 * Implements the control's COM members on top of the signing core. Setting userCertificate decodes
 * the bag, picks a certificate and keeps both; the getters that sign or list capabilities first
 * check the hosting page and then hand that kept state on through State(). Both signing getters
 * end in SignedHex, which keeps the message and its hex text and returns the text as a BSTR.
 * Script calls for the capability list take their own path through Invoke, because its count and
 * buffer arguments need special handling.
 */
#include "signattributes.h"

#include <cstring>
#include <new>
#include <string>

#include "codings.h"
#include "pagehost.h"

using thkq::win::CastTo;
using thkq::win::ComMapEntry;

namespace {

constexpr DISPID kDispidCapabilityBlob = 7;
// A larger certificate makes CryptMsgGetParam fail, and the whole bag is then refused.
constexpr DWORD kMaxCertificateSize = 10000;
constexpr std::size_t kMaxAuthText = 511;  // the text's buffer holds 512 bytes with its NUL
const char kEmptyString[] = "Empty String";
const char kAuthSentence[] = "The following data is for authentication purpose only.";

// No exception leaves a COM method: allocation failures become E_OUTOFMEMORY.
template <class Body>
HRESULT Guarded(Body body) {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    return E_OUTOFMEMORY;
  }
}

// The certificates of a PKCS#7 bag, in bag order; nothing in it is verified.
HRESULT ReadBag(const std::vector<std::uint8_t> &bag, CertificateList *list) {
  // Message type 0 has the decoder take the type from the data itself.
  HCRYPTMSG message = CryptMsgOpenToDecode(kMessageEncoding, 0, 0, 0, nullptr, nullptr);
  if (!message) return LastErrorResult();
  // The early returns leave only the lambda, so CryptMsgClose below still runs after a failed
  // CryptoAPI call.
  auto read = [&]() -> HRESULT {
    if (!CryptMsgUpdate(message, bag.data(), static_cast<DWORD>(bag.size()), TRUE)) return LastErrorResult();
    DWORD count = 0, size = sizeof count;
    if (!CryptMsgGetParam(message, CMSG_CERT_COUNT_PARAM, 0, &count, &size)) return LastErrorResult();
    // With the room reserved, Append does not reallocate and so cannot throw while a new context
    // has no owner yet.
    list->contexts().reserve(count);
    std::vector<BYTE> der(kMaxCertificateSize);
    for (DWORD i = 0; i < count; ++i) {
      // The call replaces length with the certificate's size, so the capacity is set again for
      // each one.
      DWORD length = kMaxCertificateSize;
      if (!CryptMsgGetParam(message, CMSG_CERT_PARAM, i, der.data(), &length)) return LastErrorResult();
      PCCERT_CONTEXT context = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), length);
      if (!context) return LastErrorResult();
      list->Append(context);
    }
    return S_OK;
  };
  HRESULT hr = read();
  CryptMsgClose(message);
  return hr;
}

// The user certificate of the bag: its last certificate when "MY" holds that
// certificate's key, else its first. A failed search counts as no match.
PCCERT_CONTEXT SelectUserCertificate(HCERTSTORE my_store, const CertificateList &bag) {
  // back() needs a bag that is not empty, which put_userCertificate checks before it calls. The
  // returned context still belongs to the bag, so the caller must not free it.
  PCCERT_CONTEXT last = bag.contexts().back();
  PCCERT_CONTEXT found = CertFindCertificateInStore(my_store, kMessageEncoding, 0, CERT_FIND_PUBLIC_KEY,
                                                    &last->pCertInfo->SubjectPublicKeyInfo, nullptr);
  if (!found) return bag.contexts().front();
  // Only the existence of a match counts, so the store's context is released at once.
  CertFreeCertificateContext(found);
  return last;
}

void WipeBytes(std::vector<std::uint8_t> *bytes) {
  if (!bytes->empty()) SecureZeroMemory(bytes->data(), bytes->size());
}

}  // namespace

const ComMapEntry CSignAttributes::kComMap[] = {
    {&IID_ISignAttributes, CastTo<CSignAttributes, ISignAttributes>},
    {&IID_IDispatch, CastTo<CSignAttributes, IDispatch, ISignAttributes>},
    {&IID_ISupportErrorInfo, CastTo<CSignAttributes, ISupportErrorInfo>},
    {&IID_IObjectWithSite, CastTo<CSignAttributes, IObjectWithSite>},
    {&IID_IOleControl, CastTo<CSignAttributes, IOleControl>},
    {&IID_IOleObject, CastTo<CSignAttributes, IOleObject>},
    {&IID_IViewObjectEx, CastTo<CSignAttributes, IViewObjectEx>},
    {&IID_IViewObject2, CastTo<CSignAttributes, IViewObject2>},
    {&IID_IViewObject, CastTo<CSignAttributes, IViewObject>},
    {&IID_IOleInPlaceObjectWindowless, CastTo<CSignAttributes, IOleInPlaceObjectWindowless>},
    {&IID_IOleInPlaceObject, CastTo<CSignAttributes, IOleInPlaceObject>},
    {&IID_IOleWindow, CastTo<CSignAttributes, IOleWindow, IOleInPlaceObjectWindowless>},
    {&IID_IOleInPlaceActiveObject, CastTo<CSignAttributes, IOleInPlaceActiveObject>},
    {nullptr, nullptr},
};

CSignAttributes::CSignAttributes() : ControlBase(CLSID_SignAttributes) {}

CSignAttributes::~CSignAttributes() {
  // The phrase has to be overwritten here, before the member's own destructor frees the string.
  WipeText(&challenge_phrase_);
  // The bag's contexts were made from DER and not taken from this store, so they can be freed
  // after it closes.
  if (my_store_) CertCloseStore(my_store_, 0);
}

// The result points into this object and is valid only until the next put_userCertificate or the
// object's end. The store goes by address so that ReopenMyStore can replace the member.
SigningState CSignAttributes::State() { return {&my_store_, selected_, selected_length_, &certificates_}; }

STDMETHODIMP CSignAttributes::put_userCertificate(BSTR newVal) {
  return Guarded([&]() -> HRESULT {
    last_error_ = S_OK;
    AnsiText text;
    HRESULT hr = BstrToAnsi(newVal, &text);
    if (FAILED(hr)) return Fail(hr);
    std::vector<std::uint8_t> bag = Base64DecodeAll(text ? *text : std::string());
    CertificateList certificates;
    hr = ReadBag(bag, &certificates);
    if (FAILED(hr)) return Fail(hr);
    if (certificates.contexts().empty()) return Fail(CRYPT_E_NOT_FOUND);  // nothing to select
    hr = ReopenMyStore(&my_store_);
    if (FAILED(hr)) return Fail(hr);
    PCCERT_CONTEXT selected = SelectUserCertificate(my_store_, certificates);
    AnsiText hex = HexText(selected->pbCertEncoded, selected->cbCertEncoded);
    // Everything is read: take it all at once, so that a failed call leaves the
    // earlier bag and selection in use together.
    user_certificate_ = std::move(text);
    decoded_bag_ = std::move(bag);
    // Taken before the next line moves the list and leaves it empty.
    last_index_ = static_cast<LONG>(certificates.contexts().size()) - 1;
    certificates_ = std::move(certificates);
    // The move handed over pointers, not contexts, so selected is still alive and now belongs to
    // certificates_. The kept pointer holds until that list is replaced.
    selected_ = selected->pbCertEncoded;
    selected_length_ = selected->cbCertEncoded;
    certificate_hex_ = std::move(hex);
    return S_OK;
  });
}

STDMETHODIMP CSignAttributes::get_EncUserCertificate(BSTR *pVal) {
  if (!pVal) return E_POINTER;
  return Guarded([&]() -> HRESULT {
    // Before the first successful put_userCertificate the hex text is nullopt, so the caller gets
    // a null BSTR and S_OK.
    HRESULT hr = AnsiToBstr(certificate_hex_, pVal);
    return FAILED(hr) ? Fail(hr) : S_OK;
  });
}

STDMETHODIMP CSignAttributes::get_EncUserSMIMECertificate(BSTR *pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  return Guarded([&]() -> HRESULT {
    std::wstring host;
    // The page is checked before the store or the key is touched.
    HRESULT hr = SigningPageHost(client_site(), &host);
    if (FAILED(hr)) return Fail(hr);
    // The signed content is these 12 characters without the NUL.
    std::vector<std::uint8_t> content(kEmptyString, kEmptyString + std::strlen(kEmptyString));
    return SignedHex(content, CapabilityTable::kWithRsa2048, ProviderNames::kWide, pVal);
  });
}

// The phrase is not handed back: the page set it and it goes into a signature.
STDMETHODIMP CSignAttributes::get_ChallengePhrase(BSTR *pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  return S_OK;
}

STDMETHODIMP CSignAttributes::put_ChallengePhrase(BSTR newVal) {
  return Guarded([&]() -> HRESULT {
    AnsiText phrase;
    HRESULT hr = BstrToAnsi(newVal, &phrase);
    if (FAILED(hr)) return Fail(hr);
    // The old phrase is wiped only once the new one is converted, so a failed call keeps it. The
    // move assignment alone would release it without overwriting it.
    WipeText(&challenge_phrase_);
    challenge_phrase_ = std::move(phrase);
    return S_OK;
  });
}

STDMETHODIMP CSignAttributes::get_AuthEncUserSMIMECertificate(BSTR *pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  return Guarded([&]() -> HRESULT {
    std::wstring host;
    HRESULT hr = SigningPageHost(client_site(), &host);
    if (FAILED(hr)) return Fail(hr);
    AnsiText host_text;
    hr = WideToAnsi(host.c_str(), host.size(), &host_text);
    if (FAILED(hr)) return Fail(hr);
    // host_text holds a value here, because c_str() is not null and WideToAnsi gives nullopt only
    // for a null text. The phrase may be absent and then counts as 0.
    std::size_t length =
        host_text->size() + (challenge_phrase_ ? challenge_phrase_->size() : 0) + std::strlen(kAuthSentence);
    // The sentence takes 54 octets, so host and phrase together may have 457; with 458 the call is
    // refused.
    if (length > kMaxAuthText) return Fail(E_INVALIDARG);
    std::vector<std::uint8_t> content;
    // Reserving the exact length keeps the inserts from reallocating, which would leave part of
    // the phrase in a freed buffer that WipeBytes cannot reach.
    content.reserve(length);
    content.insert(content.end(), host_text->begin(), host_text->end());
    if (challenge_phrase_) content.insert(content.end(), challenge_phrase_->begin(), challenge_phrase_->end());
    content.insert(content.end(), kAuthSentence, kAuthSentence + std::strlen(kAuthSentence));
    hr = SignedHex(content, CapabilityTable::kWithoutRsa2048, ProviderNames::kAnsi, pVal);
    // The result waits in hr so that the content is wiped whether or not signing worked.
    WipeBytes(&content);
    return hr;
  });
}

STDMETHODIMP CSignAttributes::get_SMIMECapabilityBlob(unsigned short *cbSMIMECapabilityBlobSize, unsigned char *pVal) {
  // The count is read as the capacity of pVal and written back as the number of bytes copied, so
  // both pointers are needed.
  if (!cbSMIMECapabilityBlobSize || !pVal) return E_POINTER;
  return Guarded([&]() -> HRESULT {
    // The list opens the user's key container (a provider may ask for its
    // PIN): only for pages that may have signatures.
    std::wstring host;
    HRESULT hr = SigningPageHost(client_site(), &host);
    if (FAILED(hr)) return Fail(hr);
    std::vector<std::uint8_t> list;
    hr = CapabilityList(State(), CapabilityTable::kWithoutRsa2048, ProviderNames::kAnsi, &list);
    if (FAILED(hr)) return Fail(hr);
    // A smaller capacity gets the first bytes and keeps its count.
    if (*cbSMIMECapabilityBlobSize > list.size()) {
      *cbSMIMECapabilityBlobSize = static_cast<unsigned short>(list.size());
    }
    // The count is now the smaller of capacity and list size: with a list of 60 bytes, a capacity
    // of 100 copies and reports 60, and a capacity of 10 copies 10.
    std::memcpy(pVal, list.data(), *cbSMIMECapabilityBlobSize);
    return S_OK;
  });
}

HRESULT CSignAttributes::SignedHex(const std::vector<std::uint8_t> &content, CapabilityTable table, ProviderNames names,
                                   BSTR *pVal) {
  std::vector<std::uint8_t> message;
  HRESULT hr = SignWithAttributes(State(), content, table, names, &message);
  if (FAILED(hr)) return Fail(hr);
  AnsiText hex = HexText(message.data(), message.size());
  // The members change only after signing and hex writing have worked, so a failure up to here
  // keeps the earlier result.
  signed_message_ = std::move(message);
  message_hex_ = std::move(hex);
  // If this allocation fails, the caller gets an error although the members already hold the new
  // message.
  hr = AnsiToBstr(message_hex_, pVal);
  return FAILED(hr) ? Fail(hr) : S_OK;
}

STDMETHODIMP CSignAttributes::Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS *params, VARIANT *result,
                                     EXCEPINFO *exception, UINT *arg_error) {
  // IDispatch reserves iid as IID_NULL. A call with another value goes to the base class, as do
  // all other members.
  if (id != kDispidCapabilityBlob || !IsEqualIID(iid, IID_NULL)) {
    return DispatchImpl::Invoke(id, iid, lcid, flags, params, result, exception, arg_error);
  }
  return InvokeCapabilityBlob(flags, params, result, exception, arg_error);
}

// The capability list's result slot is one byte (VT_UI1) when a script calls,
// so at most one byte is copied there, whatever count the script passes.
HRESULT CSignAttributes::InvokeCapabilityBlob(WORD flags, DISPPARAMS *params, VARIANT *result, EXCEPINFO *exception,
                                              UINT *arg_error) {
  // Automation may ask for a member with an argument as a property or as a method, so either flag
  // is accepted; a pure put is not.
  if (!(flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD))) return DISP_E_MEMBERNOTFOUND;
  if (!params || params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
  if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
  VARIANT count;
  VariantInit(&count);
  // Text "5" or a floating-point 5 converts, while -1 or 70000 does not fit and is reported as a
  // type mismatch of argument 0. A VT_UI2 owns nothing, so count needs no VariantClear.
  if (FAILED(VariantChangeType(&count, &params->rgvarg[0], 0, VT_UI2))) {
    if (arg_error) *arg_error = 0;
    return DISP_E_TYPEMISMATCH;
  }
  // A count of 500 is lowered to 1. A count of 0 copies nothing, and the result is then 0.
  unsigned short capacity = V_UI2(&count) > 0 ? 1 : 0;
  unsigned char first = 0;
  HRESULT hr = get_SMIMECapabilityBlob(&capacity, &first);
  if (FAILED(hr)) {
    if (exception) {
      // Zeroing leaves the string members null, so a caller that frees them meets no stray
      // pointers.
      std::memset(exception, 0, sizeof *exception);
      exception->scode = hr;
    }
    return DISP_E_EXCEPTION;
  }
  // A caller that drops the value may pass a null result.
  if (result) {
    VariantInit(result);
    V_VT(result) = VT_UI1;
    V_UI1(result) = first;
  }
  return S_OK;
}

// Automation clients ask this before they rely on error information from a failed call.
STDMETHODIMP CSignAttributes::InterfaceSupportsErrorInfo(REFIID iid) {
  return IsEqualIID(iid, IID_ISignAttributes) ? S_OK : S_FALSE;
}

namespace thkq::win {
const ObjectMapEntry kObjectMap = {&CLSID_SignAttributes, 101, CreateInstance<CSignAttributes>, kSafeControlCategories,
                                   ARRAYSIZE(kSafeControlCategories)};
}  // namespace thkq::win
