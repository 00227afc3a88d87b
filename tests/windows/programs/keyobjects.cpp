// keyobj [--service <tpmservice.dll>] OP...: TH_KEYOBJ's factories and
// objects called as a Windows caller calls them, one line an operation.
//   context C                    CreateContextObject
//   urk K C GUID SECRET          CreateKeyObjectURK
//   ulk K C BITS VALUE GUID SECRET PARENT PSECRET   CreateKeyObjectULK
//   loaduk K C GUID SECRET PARENT PSECRET           CreateKeyObjectLoadUK
//   import K                     CreateKeyObjectImportPublicKey
//   info K                       caller value, sizes, modulus, exponent, public-key blob
//   data D C K | encrypt D HEX | decrypt D HEX
//   hash H C ALG | sethash H HEX | gethash H | updatehash H HEX
//   sign H K | verify H K HEX
//   getcontext C                 GetContext twice into one out pointer
//   destroy NAME                 the object's deleting destructor
// With --service (the stand-in's DLL) also its test hooks:
//   inject METHOD HR | hide ITpmContext | live | errorinfo
// SECRET "-" is none; secrets are the text's bytes. Results print as
// "op NAME hr=0x... [field=value]...".
#include <objbase.h>

#include <cstdio>
#include <map>

#include "driver.h"
#include "windows/th_keyobj/th_keyobj.h"

namespace {

// High half of the byte first: 0x4F gives "4f".
std::string Hex(const BYTE *bytes, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < length; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

// Takes over a buffer that the callee allocated with the COM task allocator and frees it after
// printing. A null pointer prints as "null", which keeps it apart from an empty buffer's empty
// text.
std::string FreedHex(BYTE *bytes, size_t length) {
  std::string hex = bytes ? Hex(bytes, length) : "null";
  CoTaskMemFree(bytes);
  return hex;
}

// Reads two digits a byte and drops an odd last one: "0aff1" gives 0A FF. An empty string gives no
// bytes.
std::vector<BYTE> FromHex(const std::string &hex) {
  std::vector<BYTE> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<BYTE>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// bytes() points into text, so the Secret must live until the call using it returns; the
// operations below keep theirs in named locals. An empty text gives length 0 and a null pointer,
// the form for no secret.
struct Secret {
  std::string text;
  UINT length() const { return static_cast<UINT>(text.size()); }
  const BYTE *bytes() const { return text.empty() ? nullptr : reinterpret_cast<const BYTE *>(text.data()); }
};

Secret SecretOf(const std::string &arg) { return {arg == "-" ? std::string() : arg}; }

// Takes the braced form, {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}.
GUID GuidOf(const std::string &text) {
  GUID guid = {};
  CLSIDFromString(Widen(text).c_str(), &guid);
  return guid;
}

// The objects by name, destroyed by name or at the end.
struct Objects {
  // The maps own their objects. A factory that returned null still leaves its name here with a
  // null pointer, so destroying that name reports "done".
  std::map<std::string, ContextObject *> contexts;
  std::map<std::string, KeyObject *> keys;
  std::map<std::string, DataObject *> data;
  std::map<std::string, HashObject *> hashes;

  template <class T>
  static bool DestroyIn(std::map<std::string, T *> *map, const std::string &name) {
    auto found = map->find(name);
    if (found == map->end()) return false;
    // The argument 1 follows the Microsoft C++ convention for deleting destructors: destroy the
    // object and free its memory too.
    if (found->second) found->second->DeletingDestructor(1);
    // DestroyAll passes a name that is the key inside this very entry, so name must not be used
    // after the erase.
    map->erase(found);
    return true;
  }
  // Stops at the first map that knows the name. If a key and a context are both called "a", the
  // first destroy takes the key and a second one the context.
  bool Destroy(const std::string &name) {
    return DestroyIn(&hashes, name) || DestroyIn(&data, name) || DestroyIn(&keys, name) || DestroyIn(&contexts, name);
  }
  // Users before what they use: hashes and data, keys, contexts.
  void DestroyAll() {
    while (!hashes.empty()) DestroyIn(&hashes, hashes.begin()->first);
    while (!data.empty()) DestroyIn(&data, data.begin()->first);
    while (!keys.empty()) DestroyIn(&keys, keys.begin()->first);
    while (!contexts.empty()) DestroyIn(&contexts, contexts.begin()->first);
  }
};

// The pointers stay null without --service or when the DLL lacks the export; inject, hide and live
// are then answered as bad operations.
struct Hooks {
  LONG(WINAPI *live)() = nullptr;
  void(WINAPI *inject)(const char *, HRESULT) = nullptr;
  void(WINAPI *hide)(const IID *) = nullptr;
};

void Print(const std::string &op, const std::string &name, HRESULT hr, const std::string &fields = {}) {
  std::printf("%s %s hr=%s%s\n", op.c_str(), name.c_str(), HresultText(hr).c_str(), fields.c_str());
}

// Gives null for an unknown name as well as for an object whose factory returned null. Unlike
// operator[] it adds no entry, so a mistyped name does not turn up as an object later.
template <class T>
T *Find(std::map<std::string, T *> &map, const std::string &name) {
  auto found = map.find(name);
  return found == map.end() ? nullptr : found->second;
}

}  // namespace

// Works through the arguments with one cursor, i: it steps past the operation's name, the branch
// reads its operands from args[i] on and then advances by their number. A failed HRESULT is a
// finding to print and does not stop the run. The exit status is 0 at the end, 1 when the service
// DLL does not load and 2 for a bad operation.
int KeyObjectsCommand(const Args &args) {
  Objects o;
  Hooks hooks;
  size_t i = 0;
  if (args.size() >= 2 && args[0] == "--service") {
    // The module is not freed, so the hooks can still be called after the objects are destroyed.
    HMODULE service = LoadLibraryW(Widen(args[1]).c_str());
    if (!service) {
      std::printf("service not loaded\n");
      return 1;
    }
    // The step through void * avoids the compiler's warning about casting between unlike function
    // types.
    hooks.live =
        reinterpret_cast<decltype(hooks.live)>(reinterpret_cast<void *>(GetProcAddress(service, "StandInLiveObjects")));
    hooks.inject =
        reinterpret_cast<decltype(hooks.inject)>(reinterpret_cast<void *>(GetProcAddress(service, "StandInInject")));
    hooks.hide = reinterpret_cast<decltype(hooks.hide)>(
        reinterpret_cast<void *>(GetProcAddress(service, "StandInHideInterface")));
    i = 2;
  }
  // Called when i is already past the operation, hence args[i - 1] for its name. For "urk K C"
  // alone, i is 1 and n is 4, and 5 exceeds the 3 arguments. The false result makes the branch
  // condition fail, so control falls through to the final else and the command ends with status 2.
  auto need = [&](size_t n) {
    if (i + n > args.size()) {
      std::fprintf(stderr, "keyobj: %s needs %zu arguments\n", args[i - 1].c_str(), n);
      return false;
    }
    return true;
  };
  while (i < args.size()) {
    const std::string op = args[i++];
    // A factory that leaves hr alone shows up as E_UNEXPECTED rather than as success.
    HRESULT hr = E_UNEXPECTED;
    if (op == "context" && need(1)) {
      const std::string &name = args[i];
      o.contexts[name] = CreateContextObject(&hr);
      Print(op, name, hr);
      i += 1;
    } else if (op == "urk" && need(4)) {
      Secret secret = SecretOf(args[i + 3]);
      o.keys[args[i]] =
          CreateKeyObjectURK(Find(o.contexts, args[i + 1]), GuidOf(args[i + 2]), secret.length(), secret.bytes(), &hr);
      Print(op, args[i], hr);
      i += 4;
    } else if (op == "ulk" && need(8)) {
      // For "ulk k c 2048 5 {G} s {P} -" i stands on k: the bits are at i + 2, the value at i + 3,
      // the secret s at i + 5 and the parent's secret at i + 7, where "-" gives length 0 and a
      // null pointer.
      Secret secret = SecretOf(args[i + 5]), parent_secret = SecretOf(args[i + 7]);
      o.keys[args[i]] = CreateKeyObjectULK(Find(o.contexts, args[i + 1]), std::stoi(args[i + 2]),
                                           std::stoi(args[i + 3]), GuidOf(args[i + 4]), secret.length(), secret.bytes(),
                                           GuidOf(args[i + 6]), parent_secret.length(), parent_secret.bytes(), &hr);
      Print(op, args[i], hr);
      i += 8;
    } else if (op == "loaduk" && need(6)) {
      Secret secret = SecretOf(args[i + 3]), parent_secret = SecretOf(args[i + 5]);
      o.keys[args[i]] =
          CreateKeyObjectLoadUK(Find(o.contexts, args[i + 1]), GuidOf(args[i + 2]), secret.length(), secret.bytes(),
                                GuidOf(args[i + 4]), parent_secret.length(), parent_secret.bytes(), &hr);
      Print(op, args[i], hr);
      i += 6;
    } else if (op == "import" && need(1)) {
      // The result pointer hr is the one argument that is not null, so the line reports how the
      // factory answers such a call.
      o.keys[args[i]] = CreateKeyObjectImportPublicKey(nullptr, nullptr, nullptr, nullptr, &hr, nullptr);
      Print(op, args[i], hr);
      i += 1;
    } else if (op == "info" && need(1)) {
      KeyObject *key = Find(o.keys, args[i]);
      // The results of the three plain getters are not printed, so -1 in the output means that a
      // getter left its value unset.
      int value = -1, bits = -1, length = -1, modulus_length = -1;
      BYTE *modulus = nullptr, *exponent = nullptr, *blob = nullptr;
      unsigned exponent_length = 0;
      UINT blob_length = 0;
      key->GetCallerValue(&value);
      key->GetBitLength(&bits);
      key->GetModulusLength(&length);
      hr = key->GetModulus(&modulus_length, &modulus);
      HRESULT exponent_hr = key->GetExponent(&exponent_length, &exponent);
      HRESULT blob_hr = key->GetPublicKeyBlob(&blob_length, &blob);
      // The hr on this line is GetModulus's; the exponent and the blob carry their own. The
      // modulus is printed with Hex and its buffer left alone, while FreedHex releases the other
      // two.
      Print(op, args[i], hr,
            " caller=" + std::to_string(value) + " bits=" + std::to_string(bits) + " length=" + std::to_string(length) +
                " modulus=" + (modulus ? Hex(modulus, static_cast<size_t>(modulus_length)) : "null") +
                " exponent=" + HresultText(exponent_hr) + ":" + FreedHex(exponent, exponent_length) +
                " pubkey=" + HresultText(blob_hr) + ":" + FreedHex(blob, blob_length));
      i += 1;
    } else if (op == "data" && need(3)) {
      // Names that are not found reach the factory as null, so its answer to a missing context or
      // key can be seen as well.
      o.data[args[i]] = CreateDataObject(Find(o.contexts, args[i + 1]), Find(o.keys, args[i + 2]), &hr);
      Print(op, args[i], hr);
      i += 3;
    } else if ((op == "encrypt" || op == "decrypt") && need(2)) {
      DataObject *data = Find(o.data, args[i]);
      std::vector<BYTE> in = FromHex(args[i + 1]);
      unsigned length = 0;
      BYTE *out = nullptr;
      // Both directions share one shape: the callee allocates the output and FreedHex releases it.
      // When nothing was allocated the line says out=null.
      hr = op == "encrypt" ? data->Encrypt(static_cast<unsigned>(in.size()), in.data(), &length, &out)
                           : data->Decrypt(static_cast<unsigned>(in.size()), in.data(), &length, &out);
      Print(op, args[i], hr, " out=" + FreedHex(out, length));
      i += 2;
    } else if (op == "hash" && need(3)) {
      // Base 0 accepts hex and decimal alike: 0x8004 and 32772 name the same algorithm.
      o.hashes[args[i]] = CreateHashObject(Find(o.contexts, args[i + 1]),
                                           static_cast<ALG_ID>(std::stoul(args[i + 2], nullptr, 0)), &hr);
      Print(op, args[i], hr);
      i += 3;
    } else if ((op == "sethash" || op == "updatehash") && need(2)) {
      HashObject *hash = Find(o.hashes, args[i]);
      std::vector<BYTE> value = FromHex(args[i + 1]);
      hr = op == "sethash" ? hash->SetHashValue(static_cast<UINT>(value.size()), value.data())
                           : hash->UpdateHashValue(static_cast<UINT>(value.size()), value.data());
      Print(op, args[i], hr);
      i += 2;
    } else if (op == "gethash" && need(1)) {
      UINT length = 0;
      BYTE *value = nullptr;
      hr = Find(o.hashes, args[i])->GetHashValue(&length, &value);
      Print(op, args[i], hr, " value=" + FreedHex(value, length));
      i += 1;
    } else if (op == "sign" && need(2)) {
      unsigned length = 0;
      BYTE *signature = nullptr;
      hr = Find(o.hashes, args[i])->Sign(Find(o.keys, args[i + 1]), &length, &signature);
      Print(op, args[i], hr, " signature=" + FreedHex(signature, length));
      i += 2;
    } else if (op == "verify" && need(3)) {
      std::vector<BYTE> signature = FromHex(args[i + 2]);
      // The verdict is the HRESULT itself, so there is no further field to print.
      hr = Find(o.hashes, args[i])
               ->Verify(Find(o.keys, args[i + 1]), static_cast<unsigned>(signature.size()), signature.data());
      Print(op, args[i], hr);
      i += 3;
    } else if (op == "getcontext" && need(1)) {
      ContextObject *context = Find(o.contexts, args[i]);
      ITpmContext *held = nullptr;
      hr = context->GetContext(&held);
      // AddRef followed by Release returns the present reference count without changing it.
      ULONG first = held ? (held->AddRef(), held->Release()) : 0;
      // held still carries the first reference here. If the call releases it before storing the
      // new one, a count of 2 stays 2 and same=yes is printed; if it merely overwrites the
      // pointer, the count goes to 3 and the answer is no.
      context->GetContext(&held);
      ULONG second = held ? (held->AddRef(), held->Release()) : 0;
      // One Release is enough when the second call gave back the first reference.
      if (held) held->Release();
      // The test for a nonzero first keeps two null results, 0 and 0, from counting as the same.
      Print(op, args[i], hr, " same=" + std::string(first == second && first ? "yes" : "no"));
      i += 1;
    } else if (op == "destroy" && need(1)) {
      // An unknown name is reported but does not end the run.
      std::printf("destroy %s %s\n", args[i].c_str(), o.Destroy(args[i]) ? "done" : "unknown");
      i += 1;
    } else if (op == "inject" && need(2) && hooks.inject) {
      // stoul is used because failure codes such as 0x80004005 do not fit a signed 32-bit number.
      hooks.inject(args[i].c_str(), static_cast<HRESULT>(std::stoul(args[i + 1], nullptr, 0)));
      i += 2;
    } else if (op == "hide" && need(1) && hooks.hide) {
      // The operand is consumed but not compared; the interface hidden is ITpmContext whatever it
      // says.
      hooks.hide(&IID_ITpmContext);
      i += 1;
    } else if (op == "live" && hooks.live) {
      std::printf("live %ld\n", hooks.live());
    } else if (op == "errorinfo") {
      IErrorInfo *info = nullptr;
      // GetErrorInfo also clears the thread's error object, so a second errorinfo in a row prints
      // S_FALSE unless a call in between set a new one.
      hr = GetErrorInfo(0, &info);
      if (info) info->Release();
      std::printf("errorinfo %s\n", HresultText(hr).c_str());
    } else {
      std::fprintf(stderr, "keyobj: bad operation %s\n", op.c_str());
      // Earlier objects are destroyed on this way out too, but the closing live count is not
      // printed.
      o.DestroyAll();
      return 2;
    }
  }
  o.DestroyAll();
  // Printed after the objects are gone, so a count above zero points to references that were not
  // given back.
  if (hooks.live) std::printf("end live %ld\n", hooks.live());
  return 0;
}
