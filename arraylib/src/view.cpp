#include "view.hpp"

#include <af/device.h>

#include <cmath>
#include <string>
#include <vector>

#include "evaluator.hpp"
#include "runtime.hpp"

namespace af::detail {

namespace {

// Strides of dimensions with extent 1 are ignored, since no second element is ever reached through
// them.
bool IsDense(const Node& n) {
  dim_t dense[4];
  DenseStrides(n.shape, dense);
  for (int d = 0; d < 4; ++d)
    if (n.shape[d] > 1 && n.access.strides[d] != dense[d]) return false;
  return n.access.lookupDim < 0;
}

[[noreturn]] void OutOfRange(const std::string& what, int dim, dim_t extent) {
  Fail("Index out of range: " + what + " in dimension " + std::to_string(dim) + " of length " +
       std::to_string(extent));
}

// Positions are nearly always whole numbers, which convert exactly without rounding.
dim_t Whole(double v) {
  // Casting a double beyond the integer type's range is undefined, hence the bound. 2.0 returns
  // here, while 2.5 goes on to llround and becomes 3.
  if (v > -1e15 && v < 1e15) {
    auto truncated = static_cast<dim_t>(v);
    if (static_cast<double>(truncated) == v) return truncated;
  }
  return static_cast<dim_t>(std::llround(v));
}

struct Dimension {
  dim_t extent;
  dim_t stride;
};

// A gfor variable (or the array it converts to) used as an index.
bool GforIndex(const index& i, double* first, double* step, dim_t* count) {
  if (i.isSeq()) {
    const seq& s = i.getSeq();
    if (!s.m_gfor) return false;
    *first = s.begin, *step = s.step, *count = s.size;
    return true;
  }
  const Node& n = *NodeOf(i.getArray());
  // The range is read straight from the node, without evaluating the array. An Iota without a
  // batch is handled as ordinary positions.
  if (n.op != Op::Iota || n.batch <= 1) return false;
  *first = n.value, *step = n.step, *count = n.batch;
  return true;
}

[[noreturn]] void PositionOutOfRange(dim_t position, int dim, dim_t extent) {
  OutOfRange("index " + std::to_string(position), dim, extent);
}

// Inline, with the message built out of line: every view checks its positions.
inline void CheckPosition(dim_t position, int dim, dim_t extent) {
  if (position < 0 || position >= extent) PositionOutOfRange(position, dim, extent);
}

void ApplyIndex(const index& i, int d, const Dimension& dim, Node& view) {
  double first = 0, step = 1;
  dim_t count = 0;
  if (GforIndex(i, &first, &step, &count)) {
    if (view.batch > 1) Fail("Only one gfor variable can index an array");
    const dim_t begin = Whole(first);
    if (count > 0) {
      CheckPosition(begin, d, dim.extent);
      CheckPosition(Whole(first + static_cast<double>(count - 1) * step), d, dim.extent);
    }
    view.access.offset += begin * dim.stride;
    view.access.batchStride = Whole(step) * dim.stride;
    view.batch = count;
    view.shape[d] = 1;
    return;
  }
  if (i.isSeq()) {
    const seq& s = i.getSeq();
    if (s.isSpan()) {
      view.shape[d] = dim.extent;
      view.access.strides[d] = dim.stride;
      return;
    }
    const dim_t begin = Whole(s.begin);
    if (s.size > 0) CheckPosition(begin, d, dim.extent);
    // One position ends where it begins (a step that is not finite leaves no position).
    if (s.size > 1 || (s.size == 1 && !std::isfinite(s.step)))
      CheckPosition(Whole(s.begin + static_cast<double>(s.size - 1) * s.step), d, dim.extent);
    view.access.offset += begin * dim.stride;
    view.access.strides[d] = Whole(s.step) * dim.stride;
    view.shape[d] = s.size;
    return;
  }
  // An array of positions: a table the kernel looks them up in.
  if (view.access.lookupDim >= 0) Fail("Only one array can index an array");
  const array& positions = i.getArray();
  if (NodeOf(positions)->batch > 1) Fail("A gfor-dependent array cannot index an array");
  array table = positions.as(s32);
  int* values = table.host<int>();
  dim_t n = table.elements();
  for (dim_t k = 0; k < n; ++k) {
    if (values[k] < 0 || values[k] >= dim.extent) {
      int bad = values[k];
      freeHost(values);
      OutOfRange("index " + std::to_string(bad), d, dim.extent);
    }
  }
  // One position is an offset: the view then reads one element wherever
  // the kernel's coordinates are, as a broadcast operand must.
  if (n == 1) {
    view.access.offset += values[0] * dim.stride;
    view.shape[d] = 1;
    freeHost(values);
    return;
  }
  freeHost(values);
  const NodePtr& tableNode = NodeOf(table);
  view.access.indices = tableNode->access.buffer;
  view.access.indicesOffset = tableNode->access.offset;
  view.access.lookupDim = d;
  view.access.strides[d] = dim.stride;
  view.shape[d] = n;
}

}  // namespace

bool ViewsInPlace(const Node& base, int count) {
  return !(((count == 1 || base.shape.ndims() > 2) && !IsDense(base)) ||
           base.access.lookupDim >= 0);
}

void PlaceView(const Node& source, const index* const* indices, int count, Node& view) {
  Dimension dims[2] = {{source.elements(), 1}, {1, 0}};
  if (count == 2) {
    dims[0] = {source.shape[0], source.access.strides[0]};
    dims[1] = {source.shape[1] * source.shape[2] * source.shape[3], source.access.strides[1]};
  }
  view.shape = dim4(1);
  view.batch = 1;
  view.access.offset = source.access.offset;
  for (dim_t& stride : view.access.strides) stride = 0;
  view.access.batchStride = 0;
  for (int d = 0; d < count; ++d) ApplyIndex(*indices[d], d, dims[d], view);
}

NodePtr MakeView(const NodePtr& base, const index* const* indices, int count) {
  if (base->batch > 1) Fail("A gfor-dependent value cannot be indexed");
  // Held only when the base must first be copied to dense memory.
  NodePtr copy;
  if (!ViewsInPlace(*base, count)) copy = Evaluate(std::vector<NodePtr>{base})[0];
  const Node* source = copy ? copy.get() : base.get();
  NodePtr node = NewNode();
  Node& view = *node;
  view.op = Op::Memory;
  view.type = base->type;
  view.access.buffer = source->access.buffer;
  PlaceView(*source, indices, count, view);
  return node;
}

}  // namespace af::detail
