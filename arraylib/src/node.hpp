#pragma once
// Expression nodes: every array value is a node. Leaves read device memory
// (through offsets and strides), hold a scalar or stand for the gfor
// iteration number; inner nodes are element-wise operations, evaluated lazily.
#include <CL/cl.h>
#include <af/array.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "operations.hpp"

namespace af::detail {

// A device allocation; returns its memory to the pool when the last user goes.
struct DeviceBuffer {
  cl_mem mem = nullptr;
  std::size_t bytes = 0;
  cl_context context = nullptr;
  int device = 0;  // the device it was made on (its context's)
  DeviceBuffer(cl_mem m, std::size_t b, cl_context c, int d = 0)
      : mem(m), bytes(b), context(c), device(d) {}
  ~DeviceBuffer();
  DeviceBuffer(const DeviceBuffer&) = delete;
  DeviceBuffer& operator=(const DeviceBuffer&) = delete;
};
using BufferPtr = std::shared_ptr<DeviceBuffer>;

// Where a value lives in a buffer: element (e0, e1, e2, e3) of iteration it is
// at offset + sum(e_d * strides[d]) + it * batchStride, optionally through a
// table of indices along one dimension.
struct Access {
  BufferPtr buffer;
  dim_t offset = 0;
  dim_t strides[4] = {0, 0, 0, 0};
  dim_t batchStride = 0;
  // Element e_d of dimension lookupDim is at position indices[e_d] (int values).
  BufferPtr indices;
  dim_t indicesOffset = 0;
  int lookupDim = -1;
};

struct Node;
using NodePtr = Ref<Node>;

// The live nodes of replayed operations of one trace (see replay.hpp): a
// node leaves the list when the trace makes it real, or when no handle
// holds it any more, to wait among the spare ones of its place for the
// place's next operation (a loop's steps make and drop as many as they
// replay). A spare node keeps its place's kind, element type and extents.
struct ReplayedNodes {
  std::vector<Node*> nodes;
  std::vector<std::vector<Node*>> spare;  // by place: no handle holds them
  void* owner = nullptr;                  // the trace
  // Inline, below Node: every replayed operation adds its node and drops one.
  inline void Add(Node* n);
  inline void Remove(Node* n);
  // Takes the node as a spare one of its place instead of freeing it.
  inline void Keep(Node* n);
  ~ReplayedNodes();
};

// Where an Op::Replayed node's value lies: a place of a step of a trace.
struct ReplaySlot {
  ReplayedNodes* list = nullptr;
  std::uint64_t step = 0;
  std::uint32_t place = 0;
  std::uint32_t index = 0;  // in the list
};

// Made by NewNode; what traversals touch most comes first.
struct Node final {
  Op op = Op::Scalar;
  dtype type = f32;
  int height = 1;
  int evaluateAt = 0;  // a height past the limit that a repeating chain may reach (see Grow)
  // Scratch of the evaluator's traversals.
  mutable int id = 0;
  // The low bits of the thread's LastSerial when a launch last computed the
  // value without keeping it (0: none did), and how far below that
  // launch's root it lay (recompute.hpp).
  std::uint32_t computedAt = 0;
  mutable std::uint64_t mark = 0;
  NodePtr a, b;                          // operands
  std::atomic<int> refs{0};              // the handles (Ref) that hold the node
  int reduceDim = 0;                     // Reduce
  Reduction reduction = Reduction::Sum;  // Reduce
  std::uint16_t computedDepth = 0;       // see computedAt
  dim4 shape{1};                         // extents of one iteration's value
  dim_t batch = 1;                       // gfor iterations the value varies over (1: none)
  double value = 0;                      // Scalar leaves; Iota: first index
  double step = 1;                       // Iota
  Access access;                         // Memory leaves
  std::uint64_t serial = 0;              // the order in which the thread made its nodes
  ReplaySlot replay;                     // Replayed nodes

  // Nodes come from the thread's pool of freed ones: a loop makes and drops many.
  static void* operator new(std::size_t bytes);
  static void operator delete(void* p);
  // The operands' lines are fetched together before the node's members
  // release them. Only operands that are there: a prefetch of the null
  // address costs a page walk (about 20 ns), and a replayed node, a leaf
  // and a one-operand node lack them.
  static void Destroy(Node* n) {
    if (n->replay.list) {
      n->replay.list->Keep(n);
      return;
    }
    if (Node* a = n->a.get()) __builtin_prefetch(a, 1);
    if (Node* b = n->b.get()) __builtin_prefetch(b, 1);
    delete n;
  }

  dim_t elements() const { return shape.elements(); }
  bool isMemory() const { return op == Op::Memory; }
};

inline void ReplayedNodes::Add(Node* n) {
  n->replay.list = this;
  n->replay.index = static_cast<std::uint32_t>(nodes.size());
  nodes.push_back(n);
}

inline void ReplayedNodes::Remove(Node* n) {
  Node* last = nodes.back();
  nodes[n->replay.index] = last;
  last->replay.index = n->replay.index;
  nodes.pop_back();
  n->replay.list = nullptr;
}

inline void ReplayedNodes::Keep(Node* n) {
  Remove(n);
  spare[n->replay.place].push_back(n);
}

// Dense column-major strides of a shape.
void DenseStrides(const dim4& shape, dim_t strides[4]);
NodePtr NewNode();
// The serial of the newest node the calling thread made.
std::uint64_t LastSerial();
NodePtr MemoryNode(BufferPtr buffer, const dim4& shape, dtype type, dim_t batch = 1);
NodePtr ScalarNode(double value, const dim4& shape, dtype type);
// The leaf's fields, as ScalarNode and IotaNode set them.
void SetScalar(Node& n, double value, const dim4& shape, dtype type);
void SetIota(Node& n, double first, double step, dim_t count, bool batched);
NodePtr IotaNode(double first, double step, dim_t count, bool batched);
// The operands are taken by value: a caller that hands over its last use of
// one (a temporary's node) moves it in, without touching its reference count.
NodePtr UnaryNode(Op op, NodePtr a, dtype type);
NodePtr BinaryNode(Op op, NodePtr a, NodePtr b);
// The reduction of a along dim, still to be computed.
NodePtr ReduceNode(const NodePtr& a, int dim, Reduction reduction);

// Whether two trees run over the same extents (and so can share a kernel).
inline bool SameLayout(const Node& a, const Node& b) {
  return a.shape == b.shape && a.batch == b.batch;
}

// Each type's place in the promotion order, by its enum value (bytes lowest, f64 highest).
inline constexpr int kTypeRanks[] = {3, 4, 4, 4, 0, 1, 2, 0, 4, 4, 4, 4};
static_assert(sizeof kTypeRanks / sizeof kTypeRanks[0] == u16 + 1, "a rank for every type");
constexpr int Rank(dtype t) { return static_cast<unsigned>(t) <= u16 ? kTypeRanks[t] : 4; }
// The wider of two element types.
constexpr dtype Promote(dtype a, dtype b) { return Rank(a) >= Rank(b) ? a : b; }

[[noreturn]] void ResultTypeIsTheCallers(Op op);
// The element type of op on operands of types a and b (b: a for one operand).
// Given results come from the caller.
inline dtype ResultType(Op op, dtype a, dtype b) {
  switch (OperationOf(op).result) {
    case ResultRule::Arithmetic: {
      dtype common = Promote(a, b);
      return Rank(common) == 0 ? f32 : common;
    }
    case ResultRule::Boolean: return b8;
    case ResultRule::Floating: return a == f64 || b == f64 ? f64 : f32;
    case ResultRule::Given: break;
  }
  ResultTypeIsTheCallers(op);
}
std::size_t TypeSize(dtype type);
const char* TypeName(dtype type);  // OpenCL C name
void CheckSupported(dtype type);

struct ArrayAccess {
  static array Make(NodePtr node) { return array(std::move(node)); }
  static NodePtr& NodeOf(const array& a) { return a.node_; }
  static array* FirstLive();
  static array* NextLive(const array* a) { return a->nextLive_; }
};

// The array holding the node, and the node an array holds.
inline array AsArray(NodePtr node) { return ArrayAccess::Make(std::move(node)); }
inline const NodePtr& NodeOf(const array& a) { return ArrayAccess::NodeOf(a); }

}  // namespace af::detail
