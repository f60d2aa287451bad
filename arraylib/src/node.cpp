#include "node.hpp"

#include <arraylib/internal/counters.h>

#include <sys/mman.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <string>

#include "errors.hpp"

namespace af::detail {

std::size_t TypeSize(dtype type) {
  switch (type) {
    case f64: return 8;
    case b8:
    case u8: return 1;
    default: return 4;
  }
}

const char* TypeName(dtype type) {
  switch (type) {
    case f32: return "float";
    case f64: return "double";
    case s32: return "int";
    case u32: return "uint";
    case b8:
    case u8: return "uchar";
    default: return "void";
  }
}

void CheckSupported(dtype type) {
  switch (type) {
    case f32:
    case f64:
    case s32:
    case u32:
    case b8:
    case u8: return;
    default: Fail("Unsupported element type " + std::to_string(static_cast<int>(type)));
  }
}

namespace {
std::atomic<unsigned long long> slabCount{0};  // stays 0 where nodes come from the heap
}  // namespace

// The address sanitizer sees every node freed and reused (no pool there).
#if defined(__SANITIZE_ADDRESS__)
void* Node::operator new(std::size_t bytes) { return ::operator new(bytes); }
void Node::operator delete(void* p) { ::operator delete(p); }
#else
namespace {
// Nodes come from slabs mapped with their pages already present: a loop's
// first chain of nodes would otherwise fault in its pages one at a time.
// Slabs stay with the process; freed nodes wait on their thread's list and,
// when the thread ends, on the process's spare list for other threads.
constexpr std::size_t kSlabBytes = std::size_t{1} << 20;

// A list of free nodes, each holding the next.
struct NodeList {
  void* head = nullptr;
  void* tail = nullptr;
  void Push(void* p) {
    *static_cast<void**>(p) = head;
    if (!head) tail = p;
    head = p;
  }
  // Appends other's nodes, leaving it empty.
  void Splice(NodeList& other) {
    if (!other.head) return;
    *static_cast<void**>(other.tail) = head;
    if (!head) tail = other.tail;
    head = other.head;
    other = NodeList();
  }
};

struct SpareNodes {
  std::mutex mutex;
  NodeList list;
};
// Never destroyed: threads may end, and free nodes, after static destructors ran.
SpareNodes& Spare() {
  static SpareNodes* spare = new SpareNodes;
  return *spare;
}

// A new slab cut into nodes.
NodeList NewSlab() {
  void* slab = mmap(nullptr, kSlabBytes, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (slab == MAP_FAILED) throw std::bad_alloc();
  ++slabCount;
  NodeList list;
  char* first = static_cast<char*>(slab);
  // Pushed from the last, so that nodes are taken in address order.
  for (std::size_t k = kSlabBytes / sizeof(Node); k-- > 0;) list.Push(first + k * sizeof(Node));
  return list;
}

// The thread's free nodes; the list itself needs no destructor, so reaching
// it costs no check of its construction.
struct FreeNodes {
  NodeList list;
  bool closed = false;  // the thread is ending: nodes freed now go to the spare list
};
thread_local FreeNodes freeNodes;

// Hands the thread's nodes to the spare list when the thread ends; made when
// the thread first takes or frees nodes.
struct FreeNodesDrain {
  bool armed = false;
  ~FreeNodesDrain() {
    freeNodes.closed = true;
    std::lock_guard<std::mutex> lock(Spare().mutex);
    Spare().list.Splice(freeNodes.list);
  }
};
thread_local FreeNodesDrain drain;

// The spare nodes, or a new slab's.
void Refill() {
  drain.armed = true;
  {
    std::lock_guard<std::mutex> lock(Spare().mutex);
    freeNodes.list.Splice(Spare().list);
  }
  if (!freeNodes.list.head) freeNodes.list = NewSlab();
}
}  // namespace

void* Node::operator new(std::size_t) {
  if (!freeNodes.list.head) Refill();
  void* p = freeNodes.list.head;
  void* next = *static_cast<void**>(p);
  freeNodes.list.head = next;
  __builtin_prefetch(next, 1);
  return p;
}

void Node::operator delete(void* p) {
  if (freeNodes.closed) {
    std::lock_guard<std::mutex> lock(Spare().mutex);
    Spare().list.Push(p);
    return;
  }
  if (!freeNodes.list.head) drain.armed = true;  // a thread that only frees nodes hands them on too
  freeNodes.list.Push(p);
}
#endif

namespace {
thread_local std::uint64_t lastSerial = 0;
}  // namespace

NodePtr NewNode() {
  NodePtr node = NodePtr::Adopt(new Node);
  node->serial = ++lastSerial;
  return node;
}

std::uint64_t LastSerial() { return lastSerial; }

ReplayedNodes::~ReplayedNodes() {
  for (const std::vector<Node*>& place : spare)
    for (Node* n : place) delete n;
}

void DenseStrides(const dim4& shape, dim_t strides[4]) {
  strides[0] = 1;
  for (int d = 1; d < 4; ++d) strides[d] = strides[d - 1] * shape[d - 1];
}

NodePtr MemoryNode(BufferPtr buffer, const dim4& shape, dtype type, dim_t batch) {
  NodePtr node = NewNode();
  node->op = Op::Memory;
  node->type = type;
  node->shape = shape;
  node->batch = batch;
  node->access.buffer = std::move(buffer);
  DenseStrides(shape, node->access.strides);
  node->access.batchStride = batch > 1 ? shape.elements() : 0;
  return node;
}

void SetScalar(Node& n, double value, const dim4& shape, dtype type) {
  n.op = Op::Scalar;
  n.type = type;
  n.shape = shape;
  n.batch = 1;
  n.value = value;
}

void SetIota(Node& n, double first, double step, dim_t count, bool batched) {
  n.op = Op::Iota;
  n.type = f32;
  n.shape = batched ? dim4(1) : dim4(count);
  n.batch = batched ? count : 1;
  n.value = first;
  n.step = step;
}

NodePtr ScalarNode(double value, const dim4& shape, dtype type) {
  CheckSupported(type);
  NodePtr node = NewNode();
  SetScalar(*node, value, shape, type);
  return node;
}

NodePtr IotaNode(double first, double step, dim_t count, bool batched) {
  NodePtr node = NewNode();
  SetIota(*node, first, step, count, batched);
  return node;
}

dtype AccumulatorType(dtype values) {
  return values == f32 || values == f64 || values == u32 ? values : s32;
}

const char* IdentityOf(Reduction r, dtype accumulator) {
  const ReductionRow& row = RowOf(r);
  if (accumulator == f32 || accumulator == f64) return row.identity[0];
  return row.identity[accumulator == u32 ? 2 : 1];
}

NodePtr ReduceNode(const NodePtr& a, int dim, Reduction reduction) {
  NodePtr node = NewNode();
  node->op = Op::Reduce;
  node->type = AccumulatorType(a->type);
  node->reduction = reduction;
  node->shape = a->shape;
  node->shape[dim] = 1;
  node->batch = a->batch;
  node->reduceDim = dim;
  node->a = a;
  return node;
}

namespace {

std::string ShapeText(const Node& n) {
  std::string text = "[" + std::to_string(n.shape[0]);
  for (int d = 1; d < 4; ++d) text += "," + std::to_string(n.shape[d]);
  text += "]";
  if (n.batch > 1) text += " x " + std::to_string(n.batch) + " gfor iterations";
  return text;
}

}  // namespace

void ResultTypeIsTheCallers(Op op) {
  Fail(std::string("The result type of ") + OperationOf(op).name + " is the caller's");
}

NodePtr UnaryNode(Op op, NodePtr a, dtype type) {
  const Node& x = *a;
  NodePtr node = NewNode();
  Node& n = *node;
  n.op = op;
  n.type = type;
  n.shape = x.shape;
  n.batch = x.batch;
  n.height = x.height + 1;
  n.evaluateAt = x.evaluateAt;
  n.a = std::move(a);
  return node;
}

namespace {
[[noreturn]] void IncompatibleDimensions(const Node& a, const Node& b) {
  Fail("Incompatible dimensions: " + ShapeText(a) + " and " + ShapeText(b));
}
}  // namespace

// Through plain references, which the compiler need not reload after each store.
NodePtr BinaryNode(Op op, NodePtr a, NodePtr b) {
  const Node& x = *a;
  const Node& y = *b;
  const bool sameShape = x.shape == y.shape;
  if (!sameShape && x.elements() != 1 && y.elements() != 1) IncompatibleDimensions(x, y);
  if (x.batch != y.batch && x.batch != 1 && y.batch != 1) IncompatibleDimensions(x, y);
  NodePtr node = NewNode();
  Node& n = *node;
  n.op = op;
  n.type = ResultType(op, x.type, y.type);
  n.shape = (sameShape || y.elements() == 1) ? x.shape : y.shape;
  n.batch = std::max(x.batch, y.batch);
  n.height = std::max(x.height, y.height) + 1;
  n.evaluateAt = std::max(x.evaluateAt, y.evaluateAt);
  n.a = std::move(a);
  n.b = std::move(b);
  return node;
}

}  // namespace af::detail

unsigned long long arraylib::internal::NodeSlabCount() { return af::detail::slabCount; }
