// Ownership on every path, in one vocabulary (BoringSSL's UniquePtr in this
// project's create/destroy words), for every layer:
// - Owned<Handle, Destroy>: what a Create call made (or a record a Free call
//   empties), handed to its Destroy when the owner goes: Destroy(Handle *)
//   as the toolkit's and the kit's destroy calls take it, or Destroy(Handle)
//   as OpenSSL's frees do. Create writes straight into it
//   (CreateCertObject(&cert.h)); Release hands the object on and the owner
//   forgets it.
// - OwnedBlock / WipedBlock: a T_malloc block freed, or wiped and freed
//   (it may hold secrets), when the owner goes; OwnedArray<T> an array of
//   records from NewZeroedArray, OwnedText a T_malloc text.
// - WipedBytes<N>: a stack buffer for secrets, wiped when it goes.
#pragma once

#include <type_traits>

#include "common/tmem.h"

template <typename Handle, auto Destroy>
struct Owned {
  Handle h{};
  Owned() = default;
  explicit Owned(Handle handle) : h(handle) {}
  Owned(const Owned &) = delete;
  Owned &operator=(const Owned &) = delete;
  ~Owned() {
    if constexpr (std::is_pointer_v<Handle>) {
      if (!h) return;
    }
    if constexpr (std::is_invocable_v<decltype(Destroy), Handle>)
      Destroy(h);  // OpenSSL's frees take the handle itself
    else
      Destroy(&h);
  }
  Handle Release() {
    Handle out = h;
    h = Handle{};
    return out;
  }
};

// The block in item is the owner's; Release hands it on.
template <bool kWipe>
struct HeldBlock {
  ITEM item = {nullptr, 0};
  HeldBlock() = default;
  HeldBlock(const HeldBlock &) = delete;
  HeldBlock &operator=(const HeldBlock &) = delete;
  ~HeldBlock() {
    if constexpr (kWipe)
      T_SafeFree(item.data, item.len);
    else
      T_free(item.data);
  }
  // A zeroed block of len bytes; false (and nothing held) without memory.
  bool Allocate(unsigned int len) {
    item.data = T_malloc(len);
    item.len = item.data ? len : 0;
    if (item.data) T_memset(item.data, 0, len);
    return item.data != nullptr;
  }
  ITEM Release() {
    ITEM out = item;
    item = {nullptr, 0};
    return out;
  }
};
using OwnedBlock = HeldBlock<false>;
using WipedBlock = HeldBlock<true>;

// A T_malloc array of records (NewZeroedArray), freed when the owner goes.
template <typename T>
void FreeArray(T **array) {
  T_free(reinterpret_cast<POINTER>(*array));
  *array = nullptr;
}
template <typename T>
using OwnedArray = Owned<T *, FreeArray<T>>;
// A T_malloc text, freed when the owner goes.
using OwnedText = OwnedArray<char>;

// N bytes of secrets (keys, IVs, digests to sign, salts) and how many of
// them are in use.
template <unsigned int N>
struct WipedBytes {
  unsigned char bytes[N] = {};
  unsigned int len = 0;
  WipedBytes() = default;
  WipedBytes(const WipedBytes &) = delete;
  WipedBytes &operator=(const WipedBytes &) = delete;
  ~WipedBytes() { T_Clear(bytes, N); }
  unsigned char *data() { return bytes; }
  const unsigned char *data() const { return bytes; }
  static constexpr unsigned int size() { return N; }
};
