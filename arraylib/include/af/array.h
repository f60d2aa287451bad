#pragma once
// af::array: an n-dimensional array on the OpenCL device, column-major,
// with value semantics (copies share storage until one of them is written).
#include <af/defines.h>
#include <af/dim4.h>
#include <af/exception.h>
#include <af/node_ref.h>
#include <af/seq.h>

#include <memory>

namespace af {

namespace detail {
struct Node;
struct ArrayAccess;
}  // namespace detail

class array;

// One index of an indexing expression: an integer, a seq (span, a range or
// the gfor variable) or an array of indices.
class index {
 public:
  index();
  index(int i);
  index(long i);
  index(long long i);
  index(unsigned i);
  index(unsigned long i);
  index(const seq& s);
  index(const array& indices);
  index(const index& other);
  index& operator=(const index& other);
  ~index();

  bool isSeq() const { return !indices_; }
  const seq& getSeq() const { return seq_; }
  const array& getArray() const { return *indices_; }

 private:
  seq seq_;
  std::unique_ptr<array> indices_;
};

class array {
 public:
  // A view into an array through an index; assigning to it writes into the array.
  class array_proxy {
   public:
    array_proxy(array& target, const index& i0);
    array_proxy(array& target, const index& i0, const index& i1);
    array_proxy(const array_proxy& other);
    ~array_proxy();

    operator array() const;
    array_proxy& operator=(const array& value);
    array_proxy& operator=(array&& value);  // a temporary's node is taken over
    array_proxy& operator=(const array_proxy& value);
    array_proxy& operator=(double value);
    array_proxy& operator+=(const array& value);
    array_proxy& operator-=(const array& value);
    array_proxy& operator*=(const array& value);
    array_proxy& operator/=(const array& value);
    array_proxy& operator+=(double value);
    array_proxy& operator-=(double value);
    array_proxy& operator*=(double value);
    array_proxy& operator/=(double value);

    dim4 dims() const;
    dim_t elements() const;
    dtype type() const;
    array as(dtype type) const;
    array T() const;
    array operator-() const;
    array operator!() const;
    array operator()(const index& i0) const;
    array operator()(const index& i0, const index& i1) const;
    template <typename E>
    E* host() const;

   private:
    array value() const;
    array& target_;
    index i0_;
    index i1_;
    bool twoIndices_;  // a linear index has no second one
  };

  array();
  array(const array& other);
  array(array&& other) noexcept;
  array& operator=(const array& other);
  array& operator=(array&& other) noexcept;
  ~array();

  // Uninitialised arrays of the given extents.
  explicit array(const dim4& dims, dtype type = f32);
  explicit array(dim_t d0, dtype type = f32);
  array(dim_t d0, dim_t d1, dtype type = f32);

  // Copies of host memory (src afHost) or of device memory (afDevice: a cl_mem).
  template <typename E>
  array(dim_t d0, const E* ptr, source src = afHost);
  template <typename E>
  array(dim_t d0, dim_t d1, const E* ptr, source src = afHost);
  template <typename E>
  array(const dim4& dims, const E* ptr, source src = afHost);

  dim4 dims() const;
  dim_t dims(unsigned d) const { return dims()[d]; }
  dim_t elements() const;
  dim_t numdims() const { return dims().ndims(); }
  dtype type() const;
  bool isempty() const { return elements() == 0; }
  bool isscalar() const { return elements() == 1; }

  // A newly allocated host copy (release it with af::freeHost).
  template <typename E>
  E* host() const;
  void host(void* ptr) const;
  template <typename E>
  E scalar() const;

  array T() const;
  array H() const { return T(); }
  array as(dtype type) const;
  const array& eval() const;
  // A deep copy: its own buffer, whatever the other does later.
  array copy() const;

  array operator()(const index& i0) const;
  array operator()(const index& i0, const index& i1) const;
  array_proxy operator()(const index& i0);
  array_proxy operator()(const index& i0, const index& i1);
  array row(int r) const { return (*this)(r, span); }
  array col(int c) const { return (*this)(span, c); }

  array& operator+=(const array& b);
  array& operator-=(const array& b);
  array& operator*=(const array& b);
  array& operator/=(const array& b);
  array& operator+=(double b);
  array& operator-=(double b);
  array& operator*=(double b);
  array& operator/=(double b);
  array operator-() const;
  array operator!() const;

 private:
  friend struct detail::ArrayAccess;  // the library's own access to the node
  explicit array(detail::Ref<detail::Node> node);
  mutable detail::Ref<detail::Node> node_;
  // Live arrays form a list, so that pending expressions can be evaluated together.
  mutable array* prevLive_ = nullptr;
  mutable array* nextLive_ = nullptr;
  void link();
  void unlink();
};

// The overloads of temporaries (array&&) hand their nodes on instead of sharing them.
#define AF_ARRAY_BINARY(op)                          \
  array operator op(const array& a, const array& b); \
  array operator op(array&& a, const array& b);      \
  array operator op(const array& a, array&& b);      \
  array operator op(array&& a, array&& b);           \
  array operator op(const array& a, double b);       \
  array operator op(array&& a, double b);            \
  array operator op(double a, const array& b);       \
  array operator op(double a, array&& b);
AF_ARRAY_BINARY(+)
AF_ARRAY_BINARY(-)
AF_ARRAY_BINARY(*)
AF_ARRAY_BINARY(/)
AF_ARRAY_BINARY(==)
AF_ARRAY_BINARY(!=)
AF_ARRAY_BINARY(<)
AF_ARRAY_BINARY(<=)
AF_ARRAY_BINARY(>)
AF_ARRAY_BINARY(>=)
AF_ARRAY_BINARY(&&)
AF_ARRAY_BINARY(||)
#undef AF_ARRAY_BINARY

}  // namespace af
