/*
 * Turns leaves into 32-bit parameter words and back, and numbers nodes for a kernel's key. The
 * writers and LeafFromWords share one layout: the same tests on extents, batch and lookup
 * dimension decide which words are present, so a change to one side needs the same change on the
 * other.
 */
#include "node_words.hpp"

#include <cstring>
#include <string>

#include "errors.hpp"

namespace af::detail {

// The first mark is 1, so a new node, whose mark is 0, does not count as visited.
std::uint64_t NextMark() {
  static std::uint64_t mark = 0;
  return ++mark;
}

// Carried ids are negative to stay apart from positions in order: for carried {x, y, x}, x gets
// -3, y gets -2, then x ends at -1.
void Number(const std::vector<const Node*>& order, const std::vector<const Node*>& carried) {
  for (std::size_t i = 0; i < order.size(); ++i) order[i]->id = static_cast<int>(i);
  // A node carried twice (a replayed chunk's registers past the step's depth) is read at its first.
  for (std::size_t c = carried.size(); c-- > 0;) carried[c]->id = -1 - static_cast<int>(c);
}

// Shape (5, 1, 1, 1) gives binary 1110, that is 14.
std::uint32_t UnitExtents(const dim4& shape) {
  std::uint32_t units = 0;
  for (int d = 0; d < 4; ++d) units |= (shape[d] == 1 ? 1u : 0u) << d;
  return units;
}

void TooLargeForInt32(dim_t v) {
  Fail("Array too large for 32-bit indexing: " + std::to_string(v));
}

std::int32_t* AccessWords(const Access& a, bool elems, bool batched, std::int32_t* out) {
  // A lookup forces the strides in even for a single element; AccessFlags applies the same rule,
  // which keeps key and words in step.
  elems |= a.lookupDim >= 0;
  *out++ = Int32(a.offset);
  if (elems)
    for (int d = 0; d < 4; ++d) *out++ = Int32(a.strides[d]);
  if (batched) *out++ = Int32(a.batchStride);
  if (a.lookupDim >= 0) *out++ = Int32(a.indicesOffset);
  return out;
}

std::int32_t* DenseWords(const Node& n, std::int32_t* out) {
  Access dense = n.access;
  dense.offset = 0;
  return AccessWords(dense, n.elements() > 1, n.batch > 1, out);
}

namespace {

double ScalarFromWords(const std::int32_t* words, dtype type) {
  if (type == f64) {
    double value = 0;
    std::memcpy(&value, words, sizeof value);
    return value;
  }
  if (type == f32) {
    float value = 0;
    std::memcpy(&value, words, sizeof value);
    return value;
  }
  // 3000000000 as u32 is held as the int -1294967296; the unsigned cast brings it back.
  return type == u32 ? static_cast<double>(static_cast<std::uint32_t>(*words)) : *words;
}

}  // namespace

NodePtr LeafFromWords(const Node& like, const std::int32_t* words) {
  NodePtr leaf = NewNode();
  Node& n = *leaf;
  n.op = like.op;
  n.type = like.type;
  n.shape = like.shape;
  n.batch = like.batch;
  switch (like.op) {
    case Op::Scalar: n.value = ScalarFromWords(words, like.type); break;
    case Op::Iota:
      n.value = ScalarFromWords(words, f32);
      n.step = ScalarFromWords(words + 1, f32);
      break;
    case Op::Memory: {
      Access& a = n.access;
      a.buffer = like.access.buffer;
      a.indices = like.access.indices;
      a.lookupDim = like.access.lookupDim;
      a.offset = *words++;
      if (like.elements() > 1 || a.lookupDim >= 0)
        for (dim_t& stride : a.strides) stride = *words++;
      if (like.batch > 1) a.batchStride = *words++;
      if (a.lookupDim >= 0) a.indicesOffset = *words;
      break;
    }
    default: Fail("Not a leaf");
  }
  return leaf;
}

std::int32_t* LeafWords(const Node& n, std::int32_t* out) {
  switch (n.op) {
    case Op::Memory: return AccessWords(n.access, n.elements() > 1, n.batch > 1, out);
    case Op::Scalar: return ScalarWords(n.value, n.type, out);
    // The inner call runs first, so the value precedes the step, as LeafFromWords reads them.
    case Op::Iota: return ScalarWords(n.step, f32, ScalarWords(n.value, f32, out));
    default: return out;
  }
}

}  // namespace af::detail
