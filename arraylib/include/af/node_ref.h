#pragma once
// The library's handle of expression nodes (internal): a reference count in
// the node itself, atomic, since a node may be shared by arrays of several
// threads. T provides `refs` (a std::atomic integer) and a static Destroy(T*).
#include <atomic>
#include <cstddef>
#include <utility>

namespace af::detail {

template <typename T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  explicit Ref(T* p) : p_(p) { Retain(); }
  // The first handle of a new object, which no other thread can see yet: a plain store.
  static Ref Adopt(T* fresh) {
    fresh->refs.store(1, std::memory_order_relaxed);
    Ref r;
    r.p_ = fresh;
    return r;
  }
  Ref(const Ref& other) : p_(other.p_) { Retain(); }
  Ref(Ref&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  // Safe on itself: the new object is retained before the old one is released.
  Ref& operator=(const Ref& other) {  // NOLINT(bugprone-unhandled-self-assignment)
    other.Retain();
    if (T* old = std::exchange(p_, other.p_)) Release(old);
    return *this;
  }
  Ref& operator=(Ref&& other) noexcept {
    if (T* old = std::exchange(p_, std::exchange(other.p_, nullptr))) Release(old);
    return *this;
  }
  ~Ref() { Drop(); }

  T* get() const { return p_; }
  T& operator*() const { return *p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  long use_count() const { return p_ ? p_->refs.load(std::memory_order_acquire) : 0; }
  void reset() { Ref().swap(*this); }
  void swap(Ref& other) noexcept { std::swap(p_, other.p_); }
  friend bool operator==(const Ref& a, const Ref& b) { return a.p_ == b.p_; }
  friend bool operator!=(const Ref& a, const Ref& b) { return a.p_ != b.p_; }

 private:
  void Retain() const {
    if (p_) p_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  // The last handle needs no read-modify-write: no other thread holds one
  // that could make another (the load synchronises with their releases).
  static void Release(T* p) {
    if (p->refs.load(std::memory_order_acquire) == 1 ||
        p->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
      T::Destroy(p);
  }
  // The null test stays inline: moved-from handles are dropped everywhere.
  void Drop() {
    if (p_) Release(std::exchange(p_, nullptr));
  }
  T* p_ = nullptr;
};

}  // namespace af::detail
