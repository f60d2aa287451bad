#pragma once
// What a node adds to a kernel's cache key and to its parameter block, used
// alike by the planner and by the step pattern that checks later steps of a
// chain against the first: the key words of a leaf's access, the parameter
// words of a leaf, and the numbering of a plan's nodes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "node.hpp"

namespace af::detail {

// A new mark for a walk over nodes (the planner's walks run under the engine lock).
std::uint64_t NextMark();
// Ids in evaluation order; the carried values of a chain of steps (see
// ChainPlanner::PlanLoop) get -1 - their output.
void Number(const std::vector<const Node*>& order, const std::vector<const Node*>& carried);
// Bit d: extent d of the shape is 1. Part of the structure, so that the
// kernel knows those coordinates are 0 and drops their address terms (an
// operand that is the same for every work-item then reads as one value).
std::uint32_t UnitExtents(const dim4& shape);
[[noreturn]] void TooLargeForInt32(dim_t v);
// v as a parameter word; throws for arrays too large for 32-bit indexing.
// Inline: a leaf's every word is one.
inline std::int32_t Int32(dim_t v) {
  if (v > INT32_MAX || v < INT32_MIN) TooLargeForInt32(v);
  return static_cast<std::int32_t>(v);
}
// Key word of an access: which address terms exist, lookup dimension.
// Inline: every replayed view's match compares one.
inline std::uint32_t AccessFlags(const Access& a, bool elems, bool batched) {
  elems |= a.lookupDim >= 0;
  return (elems ? 1u : 0u) | (batched ? 2u : 0u) |
         (static_cast<std::uint32_t>(a.lookupDim + 1) << 2);
}

// The most parameters a leaf has: an offset, four strides, the
// iteration's stride and the index table's offset.
constexpr std::size_t kMaxLeafWords = 7;
// Each writes its words at out and returns the end (ScalarWords inline:
// every replayed operation with a scalar writes its words).
inline std::int32_t* ScalarWords(double value, dtype type, std::int32_t* out) {
  if (type == f64) {
    std::memcpy(out, &value, sizeof value);
    return out + 2;
  }
  if (type == f32) {
    float f = static_cast<float>(value);
    std::memcpy(out, &f, sizeof f);
  } else if (type == b8) {
    *out = value != 0 ? 1 : 0;  // a boolean holds 0 or 1
  } else {
    *out = static_cast<std::int32_t>(static_cast<long long>(value));
  }
  return out + 1;
}
std::int32_t* AccessWords(const Access& a, bool elems, bool batched, std::int32_t* out);
// A leaf's parameters; an operation has none.
std::int32_t* LeafWords(const Node& n, std::int32_t* out);
// The words of memory leaf n's access from offset 0: where a replayed
// reduction's value for step s lies, once its offset is set to s's element.
std::int32_t* DenseWords(const Node& n, std::int32_t* out);
// The leaf whose parameters are words, with the key of like: a node its
// kernel reads as it reads like (what the words leave out is not read).
NodePtr LeafFromWords(const Node& like, const std::int32_t* words);

// Appends what write puts at the end of words, at most kMaxLeafWords.
template <typename Write>
void AppendWords(std::vector<std::int32_t>& words, Write write) {
  const std::size_t at = words.size();
  words.resize(at + kMaxLeafWords);
  words.resize(static_cast<std::size_t>(write(words.data() + at) - words.data()));
}

}  // namespace af::detail
