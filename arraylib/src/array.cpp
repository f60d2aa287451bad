// af::array: value semantics over expression nodes, the live-array list,
// indexing and assignment through an index, element-wise operators.
#include <af/array.h>
#include <af/device.h>
#include <af/functions.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "array_nodes.hpp"
#include "deferred.hpp"
#include "evaluator.hpp"
#include "runtime.hpp"
#include "schedule.hpp"
#include "submission.hpp"
#include "view.hpp"

namespace af {

using namespace detail;

namespace {

// Each thread's live arrays: its pending expressions are evaluated together.
thread_local array* liveHead = nullptr;

template <typename T>
dtype TypeOf();
template <>
dtype TypeOf<float>() {
  return f32;
}
template <>
dtype TypeOf<double>() {
  return f64;
}
template <>
dtype TypeOf<int>() {
  return s32;
}
template <>
dtype TypeOf<unsigned>() {
  return u32;
}
template <>
dtype TypeOf<char>() {
  return b8;
}
template <>
dtype TypeOf<unsigned char>() {
  return u8;
}

}  // namespace

namespace detail {

void Replace(const NodePtr& from, const NodePtr& to) {
  // A copy: from may be the very handle that the loop overwrites.
  NodePtr keep = from;  // NOLINT(performance-unnecessary-copy-initialization)
  for (array* a = liveHead; a; a = ArrayAccess::NextLive(a)) {
    NodePtr& held = ArrayAccess::NodeOf(*a);
    if (held == keep) held = to;
  }
}

}  // namespace detail

namespace {

// Replace, and the array itself too (it may be of another thread's list).
void ReplaceHeld(const array& a, const NodePtr& from, const NodePtr& to) {
  // A copy: from may be the handle that Replace overwrites.
  NodePtr keep = from;  // NOLINT(performance-unnecessary-copy-initialization)
  Replace(keep, to);
  NodePtr& held = ArrayAccess::NodeOf(a);
  if (held == keep) held = to;
}

}  // namespace

namespace detail {

namespace {

// The operand's node, moved out of the array when it is a temporary
// (`take`): the array goes anyway, and the move spares the node's reference
// count an atomic increment and decrement.
NodePtr Operand(const array& a, bool take) {
  const NodePtr& node = Fusable(a);
  if (take) return std::move(ArrayAccess::NodeOf(a));
  return node;
}

}  // namespace

array Binary(Op op, const array& a, const array& b, bool takeA, bool takeB) {
  if (Trace* trace = ActiveTrace()) {
    // A sum used as an operand takes its place first, as below (FusableSlow).
    const NodePtr& x = NodeOf(a) && NodeOf(a)->op == Op::Reduce ? Fusable(a) : NodeOf(a);
    const NodePtr& y = NodeOf(b) && NodeOf(b)->op == Op::Reduce ? Fusable(b) : NodeOf(b);
    if (x && y)
      if (NodePtr n = ReplayOperation(*trace, op, *x, y.get(), f32)) return AsArray(std::move(n));
  }
  Fusable(a);
  Fusable(b);
  // One array on both sides is shared, whatever its kind.
  if (&a == &b) takeA = takeB = false;
  NodePtr x = Operand(a, takeA);
  return Wrap(BinaryNode(op, std::move(x), Operand(b, takeB)));
}

// A scalar operand takes the array's element type (single precision for booleans).
array Binary(Op op, const array& a, double b, bool scalarFirst, bool take) {
  if (Trace* trace = ActiveTrace())
    if (const NodePtr& x = NodeOf(a))
      if (NodePtr n = ReplayWithScalar(*trace, op, *x, b, scalarFirst))
        return AsArray(std::move(n));
  NodePtr n = Operand(a, take);
  dtype type = n->type == b8 ? f32 : n->type;
  NodePtr s = ScalarNode(b, dim4(1), type);
  return Wrap(scalarFirst ? BinaryNode(op, std::move(s), std::move(n))
                          : BinaryNode(op, std::move(n), std::move(s)));
}

}  // namespace detail

namespace {

// The array's node, made into memory that no one else reads and that a
// view through count indices writes in place (copy on write).
const NodePtr& Writable(array& a, int count) {
  NodePtr& node = ArrayAccess::NodeOf(a);
  Materialise(a);
  long holders = node->access.buffer.use_count() - DeferredWrites(node->access.buffer);
  if (node.use_count() > 1 || holders > 1 || !ViewsInPlace(*node, count) || node->batch > 1) {
    NodePtr copy = Evaluate(std::vector<NodePtr>{node})[0];
    node = copy;
  }
  return node;
}

void ReadInto(const NodePtr& memory, void* dst) {
  std::size_t bytes =
      static_cast<std::size_t>(memory->elements() * memory->batch) * TypeSize(memory->type);
  if (bytes == 0) return;
  RunWaitingWork();  // the memory may be the target of a waiting sum
  const std::size_t from = static_cast<std::size_t>(memory->access.offset) * TypeSize(memory->type);
  OnQueue(memory->access.buffer->device,
          [mem = memory->access.buffer->mem, from, bytes, dst](cl_command_queue queue) {
            Check(clEnqueueReadBuffer(queue, mem, CL_TRUE, from, bytes, dst, 0, nullptr, nullptr),
                  "clEnqueueReadBuffer");
          });
}

// A dense memory copy of a in element type `type`.
NodePtr DenseAs(const array& a, dtype type) {
  NodePtr node = Materialise(a);
  dim_t dense[4];
  DenseStrides(node->shape, dense);
  bool isDense = node->access.lookupDim < 0 && node->batch == 1 && node->type == type;
  for (int d = 0; d < 4; ++d) isDense &= node->shape[d] == 1 || node->access.strides[d] == dense[d];
  if (isDense) return node;
  return Evaluate(
      std::vector<NodePtr>{node->type == type ? node : UnaryNode(Op::Cast, node, type)})[0];
}

NodePtr FromHost(const dim4& dims, const void* ptr, source src, dtype type) {
  CheckSupported(type);
  std::size_t bytes = static_cast<std::size_t>(dims.elements()) * TypeSize(type);
  BufferPtr buffer = AllocateBuffer(bytes);
  if (bytes > 0 && src == afHost) {
    OnQueue(buffer->device, [mem = buffer->mem, bytes, ptr](cl_command_queue queue) {
      Check(clEnqueueWriteBuffer(queue, mem, CL_TRUE, 0, bytes, ptr, 0, nullptr, nullptr),
            "clEnqueueWriteBuffer");
    });
  } else if (bytes > 0) {
    cl_mem from = static_cast<cl_mem>(const_cast<void*>(ptr));
    Submit(buffer->device, [from, mem = buffer->mem, bytes](cl_command_queue queue) {
      Check(clEnqueueCopyBuffer(queue, from, mem, 0, 0, bytes, 0, nullptr, nullptr),
            "clEnqueueCopyBuffer");
    });
  }
  return MemoryNode(buffer, dims, type);
}

}  // namespace

namespace {

// The values of sums used as operands (total + sum(x * s)): consecutive
// places in one buffer of the thread's, so that the sums wait to be
// batched into it (one kernel for up to 16 of them) and the steps that read
// them differ in an offset only, which a chain of steps loops over.
struct SumPlaces {
  BufferPtr buffer;
  dim_t used = 0;
};
thread_local SumPlaces sumPlaces[u16 + 1];  // by element type
constexpr dim_t kSumPlaces = 4096;

// Dense memory for the reduction's value in the thread's buffer of sum
// places of its type, or null when it does not fit one.
NodePtr WaitingPlace(const Node& reduce) {
  const dim_t count = reduce.elements() * reduce.batch;
  if (count == 0 || count > kSumPlaces / 16 || reduce.type > u16) return nullptr;
  SumPlaces& places = sumPlaces[reduce.type];
  if (!places.buffer || places.used + count > kSumPlaces ||
      places.buffer->device != Runtime::Get().Active()) {
    places.buffer = AllocateBuffer(static_cast<std::size_t>(kSumPlaces) * TypeSize(reduce.type));
    places.used = 0;
  }
  NodePtr place = MemoryNode(places.buffer, reduce.shape, reduce.type, reduce.batch);
  place->access.offset = places.used;
  places.used += count;
  return place;
}

}  // namespace

namespace detail {
array* ArrayAccess::FirstLive() { return liveHead; }

const NodePtr& Materialise(const array& a) {
  NodePtr& node = ArrayAccess::NodeOf(a);
  if (!node) Fail("Empty array");
  Settled(a);
  if (!node->isMemory()) ReplaceHeld(a, node, Evaluate(node));
  return node;
}

NodePtr ReductionOperand(const NodePtr& reduce) {
  if (NodePtr place = WaitingPlace(*reduce)) {
    EvaluateInto(reduce, place->access, reduce->shape, reduce->batch, reduce->type);
    return place;
  }
  return Evaluate(reduce);
}

const NodePtr& FusableSlow(const array& a) {
  const NodePtr& node = Settled(a);
  if (!node) Fail("Empty array");
  if (node->op != Op::Reduce) return node;
  // A copy: the array's handle is the one ReplaceHeld overwrites.
  NodePtr reduce = node;  // NOLINT(performance-unnecessary-copy-initialization)
  ReplaceHeld(a, reduce, ReductionOperand(reduce));
  return ArrayAccess::NodeOf(a);
}
}  // namespace detail

// Inline: every array is linked when made and unlinked when it goes.
inline void array::link() {
  nextLive_ = liveHead;
  prevLive_ = nullptr;
  if (liveHead) liveHead->prevLive_ = this;
  liveHead = this;
}

inline void array::unlink() {
  if (prevLive_)
    prevLive_->nextLive_ = nextLive_;
  else
    liveHead = nextLive_;
  if (nextLive_) nextLive_->prevLive_ = prevLive_;
}

array::array() { link(); }
array::array(const array& other) : node_(other.node_) { link(); }
array::array(array&& other) noexcept : node_(std::move(other.node_)) { link(); }
array::array(detail::Ref<detail::Node> node) : node_(std::move(node)) { link(); }
// NOLINTNEXTLINE(bugprone-unhandled-self-assignment): Ref retains, then releases
array& array::operator=(const array& other) {
  node_ = other.node_;
  return *this;
}
array& array::operator=(array&& other) noexcept {
  node_ = std::move(other.node_);
  return *this;
}
array::~array() { unlink(); }

array::array(const dim4& dims, dtype type)
    : array(MemoryNode(AllocateBuffer(static_cast<std::size_t>(dims.elements()) * TypeSize(type)),
                       dims, type)) {
  CheckSupported(type);
}
array::array(dim_t d0, dtype type) : array(dim4(d0), type) {}
array::array(dim_t d0, dim_t d1, dtype type) : array(dim4(d0, d1), type) {}

template <typename E>
array::array(dim_t d0, const E* ptr, source src)
    : array(FromHost(dim4(d0), ptr, src, TypeOf<E>())) {}
template <typename E>
array::array(dim_t d0, dim_t d1, const E* ptr, source src)
    : array(FromHost(dim4(d0, d1), ptr, src, TypeOf<E>())) {}
template <typename E>
array::array(const dim4& dims, const E* ptr, source src)
    : array(FromHost(dims, ptr, src, TypeOf<E>())) {}

dim4 array::dims() const { return node_ ? node_->shape : dim4(0); }
dim_t array::elements() const { return node_ ? node_->elements() : 0; }
dtype array::type() const { return node_ ? node_->type : f32; }

template <typename E>
E* array::host() const {
  NodePtr dense = DenseAs(*this, TypeOf<E>());
  std::size_t count = static_cast<std::size_t>(dense->elements() * dense->batch);
  E* data = static_cast<E*>(std::malloc((count ? count : 1) * sizeof(E)));
  if (!data) Fail("Host memory exhausted");
  try {
    ReadInto(dense, data);
  } catch (...) {
    std::free(data);
    throw;
  }
  return data;
}

void array::host(void* ptr) const { ReadInto(DenseAs(*this, type()), ptr); }

template <typename E>
E array::scalar() const {
  if (isempty()) Fail("scalar() of an empty array");
  E* data = host<E>();
  // host() filled the element: the array is not empty (checked above).
  // NOLINTNEXTLINE(clang-analyzer-core.uninitialized.Assign)
  E value = data[0];
  std::free(data);
  return value;
}

array array::T() const { return transpose(*this); }

array array::as(dtype type) const {
  CheckSupported(type);
  if (node_ && node_->op == Op::Replayed && node_->type == type) return *this;
  if (node_ && node_->type != type)
    if (NodePtr n = ReplayedUnary(Op::Cast, *this, type)) return AsArray(std::move(n));
  if (type == Fusable(*this)->type) return *this;
  return Wrap(UnaryNode(Op::Cast, node_, type));
}

array array::copy() const { return array(Evaluate(std::vector<NodePtr>{Fusable(*this)})[0]); }

const array& array::eval() const {
  if (DeferredWrites(Materialise(*this)->access.buffer)) RunWaitingWork();
  return *this;
}

namespace {

// A view of a, replayed when the thread's trace makes it next.
array View(const array& a, const index* const* indices, int count) {
  if (Trace* trace = ActiveTrace())
    if (const NodePtr& base = NodeOf(a))
      if (NodePtr n = ReplayView(*trace, *base, indices, count)) return AsArray(std::move(n));
  return AsArray(MakeView(Materialise(a), indices, count));
}

}  // namespace

array array::operator()(const index& i0) const {
  const index* one[1] = {&i0};
  return View(*this, one, 1);
}

array array::operator()(const index& i0, const index& i1) const {
  const index* both[2] = {&i0, &i1};
  return View(*this, both, 2);
}

array::array_proxy array::operator()(const index& i0) { return array_proxy(*this, i0); }
array::array_proxy array::operator()(const index& i0, const index& i1) {
  return array_proxy(*this, i0, i1);
}

array& array::operator+=(const array& b) { return *this = *this + b; }
array& array::operator-=(const array& b) { return *this = *this - b; }
array& array::operator*=(const array& b) { return *this = *this * b; }
array& array::operator/=(const array& b) { return *this = *this / b; }
array& array::operator+=(double b) { return *this = *this + b; }
array& array::operator-=(double b) { return *this = *this - b; }
array& array::operator*=(double b) { return *this = *this * b; }
array& array::operator/=(double b) { return *this = *this / b; }

array array::operator-() const {
  if (node_)
    if (NodePtr n = ReplayedUnary(Op::Neg, *this, node_->type == b8 ? f32 : node_->type))
      return AsArray(std::move(n));
  Fusable(*this);
  return Wrap(UnaryNode(Op::Neg, node_, node_->type == b8 ? f32 : node_->type));
}

array array::operator!() const {
  if (NodePtr n = ReplayedUnary(Op::Not, *this, b8)) return AsArray(std::move(n));
  Fusable(*this);
  return Wrap(UnaryNode(Op::Not, node_, b8));
}

#define AF_DEFINE_BINARY(symbol, op)                                                               \
  array operator symbol(const array& a, const array& b) { return Binary(op, a, b, false, false); } \
  array operator symbol(array&& a, const array& b) { return Binary(op, a, b, true, false); }       \
  array operator symbol(const array& a, array&& b) { return Binary(op, a, b, false, true); }       \
  array operator symbol(array&& a, array&& b) { return Binary(op, a, b, true, true); }             \
  array operator symbol(const array& a, double b) { return Binary(op, a, b, false, false); }       \
  array operator symbol(array&& a, double b) { return Binary(op, a, b, false, true); }             \
  array operator symbol(double a, const array& b) { return Binary(op, b, a, true, false); }        \
  array operator symbol(double a, array&& b) { return Binary(op, b, a, true, true); }
AF_DEFINE_BINARY(+, Op::Add)
AF_DEFINE_BINARY(-, Op::Sub)
AF_DEFINE_BINARY(*, Op::Mul)
AF_DEFINE_BINARY(/, Op::Div)
AF_DEFINE_BINARY(==, Op::Eq)
AF_DEFINE_BINARY(!=, Op::Ne)
AF_DEFINE_BINARY(<, Op::Lt)
AF_DEFINE_BINARY(<=, Op::Le)
AF_DEFINE_BINARY(>, Op::Gt)
AF_DEFINE_BINARY(>=, Op::Ge)
AF_DEFINE_BINARY(&&, Op::And)
AF_DEFINE_BINARY(||, Op::Or)
#undef AF_DEFINE_BINARY

// --- assignment through an index

array::array_proxy::array_proxy(array& target, const index& i0)
    : target_(target), i0_(i0), twoIndices_(false) {}
array::array_proxy::array_proxy(array& target, const index& i0, const index& i1)
    : target_(target), i0_(i0), i1_(i1), twoIndices_(true) {}
array::array_proxy::array_proxy(const array_proxy& other) = default;
array::array_proxy::~array_proxy() = default;

array array::array_proxy::value() const {
  const array& t = target_;
  if (twoIndices_) return t(i0_, i1_);
  return t(i0_);
}

array::array_proxy::operator array() const { return value(); }

namespace {

// Whether a read of memory takes, element for element, what the kernel writes at place.
bool ReadsThePlace(const Node& read, const Node& place) {
  const Access& r = read.access;
  const Access& w = place.access;
  return read.shape == place.shape && read.batch == place.batch && r.lookupDim < 0 &&
         w.lookupDim < 0 && r.offset == w.offset && r.batchStride == w.batchStride &&
         std::equal(r.strides, r.strides + 4, w.strides);
}

// The source's reads of the place's buffer when each reads the element
// that its work item writes (so the kernel may write over them) and comes
// through nodes that nothing else holds (nothing else sees the old values);
// -1 when one does not, or the tree is too large to look through.
long ReadsInPlace(const Node& root, const Node& place) {
  constexpr int kMostNodes = 64;
  const DeviceBuffer* buffer = place.access.buffer.get();
  std::pair<const Node*, bool> stack[kMostNodes];  // a node, and whether only its parent holds it
  int size = 0, visited = 0;
  long reads = 0;
  stack[size++] = {&root, root.refs.load(std::memory_order_relaxed) == 1};
  while (size > 0) {
    auto [n, unique] = stack[--size];
    if (++visited > kMostNodes) return -1;
    if (n->isMemory()) {
      if (n->access.indices.get() == buffer) return -1;
      if (n->access.buffer.get() != buffer) continue;
      if (!unique || !ReadsThePlace(*n, place)) return -1;
      ++reads;
      continue;
    }
    // A reduction reads other elements than its work item's.
    bool inner = unique && n->op != Op::Reduce;
    for (const NodePtr* operand : {&n->a, &n->b}) {
      if (!*operand) continue;
      if (size == kMostNodes) return -1;
      stack[size++] = {operand->get(),
                       inner && (*operand)->refs.load(std::memory_order_relaxed) == 1};
    }
  }
  return reads;
}

// The view of the target that the assignment writes: of the target's own
// memory when no one else holds it and the source reads no other element
// of it (one launch), else of a copy that is the target's alone.
NodePtr PlaceToWrite(array& target, const index* const* indices, int count, const Node& source) {
  NodePtr& node = ArrayAccess::NodeOf(target);
  Materialise(target);
  if (node.use_count() == 1 && ViewsInPlace(*node, count) && node->batch == 1) {
    NodePtr view = MakeView(node, indices, count);
    const BufferPtr& buffer = node->access.buffer;
    // Besides the source's reads, the target's node and the view hold the buffer.
    long others = buffer.use_count() - DeferredWrites(buffer) - 2;
    long reads = ReadsInPlace(source, *view);
    if (reads >= 0 && others == reads) return view;
  }
  return MakeView(Writable(target, count), indices, count);
}

// combine: Op::Memory writes the value; any other operation writes
// view <op> value. take: the value is a temporary, whose node the
// assignment takes over.
void AssignThrough(array& target, const index& i0, const index& i1, bool twoIndices,
                   const array& value, Op combine, bool take = false) {
  if (!Settled(value)) Fail("Empty array");
  NodePtr source = combine == Op::Memory ? NodeOf(value) : Fusable(value);
  if (take) ArrayAccess::NodeOf(value).reset();
  const index* both[2] = {&i0, &i1};
  const NodePtr view = PlaceToWrite(target, both, twoIndices ? 2 : 1, *source);
  const NodePtr& memory = NodeOf(target);
  const Node& place = *view;
  if (combine != Op::Memory) source = BinaryNode(combine, view, std::move(source));
  bool shapeFits = source->shape == place.shape || source->elements() == 1;
  bool batchFits = source->batch == place.batch || source->batch == 1;
  if (!shapeFits || !batchFits)
    Fail("Incompatible dimensions in assignment: the value does not match the indexed shape");
  // None of the companions reads the target: Writable made it the target's own.
  if (WrittenWithCompanions(source, place.access, place.shape, place.batch, memory->type)) return;
  EvaluateInto(source, place.access, place.shape, place.batch, memory->type);
}

// A scalar on the right of an assignment takes the target's element type.
array ScalarFor(const array& target, double value) {
  return AsArray(ScalarNode(value, dim4(1), target.type()));
}

}  // namespace

#define AF_PROXY_ASSIGN(symbol, op)                                           \
  array::array_proxy& array::array_proxy::operator symbol(const array& v) {   \
    AssignThrough(target_, i0_, i1_, twoIndices_, v, op);                     \
    return *this;                                                             \
  }                                                                           \
  array::array_proxy& array::array_proxy::operator symbol(double v) {         \
    AssignThrough(target_, i0_, i1_, twoIndices_, ScalarFor(target_, v), op); \
    return *this;                                                             \
  }
AF_PROXY_ASSIGN(=, Op::Memory)
AF_PROXY_ASSIGN(+=, Op::Add)
AF_PROXY_ASSIGN(-=, Op::Sub)
AF_PROXY_ASSIGN(*=, Op::Mul)
AF_PROXY_ASSIGN(/=, Op::Div)
#undef AF_PROXY_ASSIGN

array::array_proxy& array::array_proxy::operator=(array&& v) {
  AssignThrough(target_, i0_, i1_, twoIndices_, v, Op::Memory, true);
  return *this;
}

array::array_proxy& array::array_proxy::operator=(const array_proxy& v) {
  return *this = v.value();
}

dim4 array::array_proxy::dims() const { return value().dims(); }
dim_t array::array_proxy::elements() const { return value().elements(); }
dtype array::array_proxy::type() const { return target_.type(); }
array array::array_proxy::as(dtype type) const { return value().as(type); }
array array::array_proxy::T() const { return value().T(); }
array array::array_proxy::operator-() const { return -value(); }
array array::array_proxy::operator!() const { return !value(); }
array array::array_proxy::operator()(const index& i0) const { return value()(i0); }
array array::array_proxy::operator()(const index& i0, const index& i1) const {
  return value()(i0, i1);
}
template <typename E>
E* array::array_proxy::host() const {
  return value().host<E>();
}

// --- index

index::index() : seq_(0) {}
index::index(int i) : seq_(i, i) {}
index::index(long i) : seq_(static_cast<double>(i), static_cast<double>(i)) {}
index::index(long long i) : seq_(static_cast<double>(i), static_cast<double>(i)) {}
index::index(unsigned i) : seq_(i, i) {}
index::index(unsigned long i) : seq_(static_cast<double>(i), static_cast<double>(i)) {}
index::index(const seq& s) : seq_(s) {}
// A replayed table becomes real: the view reads its node.
index::index(const array& indices) : indices_(std::make_unique<array>(indices)) {
  Settled(*indices_);
}
index::index(const index& other)
    : seq_(other.seq_),
      indices_(other.indices_ ? std::make_unique<array>(*other.indices_) : nullptr) {}
index& index::operator=(const index& other) {
  seq_ = other.seq_;
  indices_ = other.indices_ ? std::make_unique<array>(*other.indices_) : nullptr;
  return *this;
}
index::~index() = default;

// --- the explicit instantiations programs can use

// NOLINTBEGIN(bugprone-macro-parentheses): T is a type
#define AF_INSTANTIATE(T)                                \
  template array::array(dim_t, const T*, source);        \
  template array::array(dim_t, dim_t, const T*, source); \
  template array::array(const dim4&, const T*, source);  \
  template T* array::host<T>() const;                    \
  template T array::scalar<T>() const;                   \
  template T* array::array_proxy::host<T>() const;
AF_INSTANTIATE(float)
AF_INSTANTIATE(double)
AF_INSTANTIATE(int)
AF_INSTANTIATE(unsigned)
AF_INSTANTIATE(char)
AF_INSTANTIATE(unsigned char)
#undef AF_INSTANTIATE
// NOLINTEND(bugprone-macro-parentheses)

// --- evaluation points

void eval(const array& a) { a.eval(); }
void eval(const array& a, const array& b) {
  const NodePtr& na = Settled(a);
  const NodePtr& nb = Settled(b);
  if (na && nb && !na->isMemory() && !nb->isMemory() && SameLayout(*na, *nb) && na != nb) {
    std::vector<NodePtr> roots{na, nb};
    std::vector<NodePtr> results = Evaluate(roots);
    ReplaceHeld(a, roots[0], results[0]);
    ReplaceHeld(b, roots[1], results[1]);
    return;
  }
  a.eval();
  b.eval();
}

namespace detail {
void QueuePendingWork() {
  ResolveReplay();
  std::vector<NodePtr> pending;
  for (array* a = liveHead; a; a = ArrayAccess::NextLive(a)) {
    const NodePtr& held = Settled(*a);  // a replayed node of another thread's trace
    if (!held || held->isMemory()) continue;
    bool seen = false;
    for (const NodePtr& p : pending) seen |= p == held;
    if (!seen) pending.push_back(held);
  }
  while (!pending.empty()) {
    std::vector<NodePtr> group, rest;
    for (const NodePtr& p : pending) (SameLayout(*p, *pending[0]) ? group : rest).push_back(p);
    std::vector<NodePtr> results = Evaluate(group);
    for (std::size_t g = 0; g < group.size(); ++g) Replace(group[g], results[g]);
    pending.swap(rest);
  }
  RunWaitingWork();
}
}  // namespace detail

// Evaluates every pending array, then waits for the device (-1: the active one).
void sync(int device) {
  if (device < 0) device = getDevice();
  if (device >= getDeviceCount()) Fail("Invalid device number " + std::to_string(device));
  QueuePendingWork();
  OnQueue(device, [](cl_command_queue queue) { Check(clFinish(queue), "clFinish"); });
}

}  // namespace af
