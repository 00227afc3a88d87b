// ComPtr<I>: one counted reference to a COM interface, released when the
// holder goes.
#pragma once

#include <windows.h>
#include <unknwn.h>

namespace thkq::win {

template <class I>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller already holds.
  explicit ComPtr(I *owned) : p_(owned) {}
  ComPtr(const ComPtr &other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr &operator=(const ComPtr &other) {
    if (other.p_) other.p_->AddRef();
    Reset();
    p_ = other.p_;
    return *this;
  }
  ~ComPtr() { Reset(); }
  // A new reference to p (null stays null).
  static ComPtr Share(I *p) {
    if (p) p->AddRef();
    return ComPtr(p);
  }
  // Another reference for an out parameter.
  HRESULT CopyTo(I **out) const {
    if (!out) return E_POINTER;
    if (p_) p_->AddRef();
    *out = p_;
    return S_OK;
  }

  I *get() const { return p_; }
  I *operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For an out parameter: the old reference is released first.
  I **Out() {
    Reset();
    return &p_;
  }
  void **OutVoid() { return reinterpret_cast<void **>(Out()); }
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  // Hands the reference to the caller.
  I *Detach() {
    I *p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  I *p_ = nullptr;
};

}  // namespace thkq::win
