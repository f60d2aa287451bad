#include "jit.hpp"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <utility>

#include "kernel_params.hpp"
#include "runtime.hpp"

namespace af::detail {

namespace {

std::uint64_t NextMark() {
  static std::uint64_t mark = 0;
  return ++mark;
}

// Ids in evaluation order; the carried values of a chain of steps (see
// Planner::PlanLoop) get -1 - their output.
void Number(const std::vector<const Node*>& order, const std::vector<const Node*>& carried) {
  for (std::size_t i = 0; i < order.size(); ++i) order[i]->id = static_cast<int>(i);
  for (std::size_t c = 0; c < carried.size(); ++c) carried[c]->id = -1 - static_cast<int>(c);
}

// Bit d: extent d of the shape is 1. Part of the structure, so that the
// kernel knows those coordinates are 0 and drops their address terms (an
// operand that is the same for every work-item then reads as one value).
std::uint32_t UnitExtents(const dim4& shape) {
  std::uint32_t units = 0;
  for (int d = 0; d < 4; ++d) units |= (shape[d] == 1 ? 1u : 0u) << d;
  return units;
}

// The pattern with each $name replaced by its value in words.
std::string Spell(const char* pattern,
                  std::initializer_list<std::pair<const char*, std::string>> words) {
  std::string text;
  for (const char* c = pattern; *c;) {
    if (*c != '$') {
      text += *c++;
      continue;
    }
    const char* end = ++c;
    while (std::isalpha(static_cast<unsigned char>(*end))) ++end;
    const std::string name(c, end);
    bool found = false;
    for (const auto& [key, value] : words)
      if (name == key) text += value, found = true;
    if (!found) Fail("Unknown name $" + name + " in the spelling " + pattern);
    c = end;
  }
  return text;
}

std::int32_t Int32(dim_t v) {
  if (v > INT32_MAX || v < INT32_MIN)
    Fail("Array too large for 32-bit indexing: " + std::to_string(v));
  return static_cast<std::int32_t>(v);
}

// Key word of an access: which address terms exist, lookup dimension.
std::uint32_t AccessFlags(const Access& a, bool elems, bool batched) {
  elems |= a.lookupDim >= 0;
  return (elems ? 1u : 0u) | (batched ? 2u : 0u) |
         (static_cast<std::uint32_t>(a.lookupDim + 1) << 2);
}

// The most parameters a leaf has: an offset, four strides, the
// iteration's stride and the index table's offset.
constexpr std::size_t kMaxLeafWords = 7;

std::int32_t* ScalarWords(double value, dtype type, std::int32_t* out) {
  if (type == f64) {
    std::memcpy(out, &value, sizeof value);
    return out + 2;
  }
  if (type == f32) {
    float f = static_cast<float>(value);
    std::memcpy(out, &f, sizeof f);
  } else {
    *out = static_cast<std::int32_t>(static_cast<long long>(value));
  }
  return out + 1;
}

std::int32_t* AccessWords(const Access& a, bool elems, bool batched, std::int32_t* out) {
  elems |= a.lookupDim >= 0;
  *out++ = Int32(a.offset);
  if (elems)
    for (int d = 0; d < 4; ++d) *out++ = Int32(a.strides[d]);
  if (batched) *out++ = Int32(a.batchStride);
  if (a.lookupDim >= 0) *out++ = Int32(a.indicesOffset);
  return out;
}

// Writes a leaf's parameters; an operation has none.
std::int32_t* LeafWords(const Node& n, std::int32_t* out) {
  switch (n.op) {
    case Op::Memory: return AccessWords(n.access, n.elements() > 1, n.batch > 1, out);
    case Op::Scalar: return ScalarWords(n.value, n.type, out);
    case Op::Iota: return ScalarWords(n.step, f32, ScalarWords(n.value, f32, out));
    default: return out;
  }
}

// Appends what write puts at the end of words, at most kMaxLeafWords.
template <typename Write>
void AppendWords(std::vector<std::int32_t>& words, Write write) {
  const std::size_t at = words.size();
  words.resize(at + kMaxLeafWords);
  words.resize(static_cast<std::size_t>(write(words.data() + at) - words.data()));
}

// The first step of a chain, which every later step is checked against in
// one walk, without a key of its own: each node's kind, its operands by
// their place in the step (-1 - c: carried value c) and where its
// parameters lie in a step's block, and each output's place. A match binds
// the later step's nodes to the places; its parameters follow in the
// first step's layout.
class StepPattern {
 public:
  StepPattern(const std::vector<const Node*>& order, const std::vector<const Node*>& roots,
              const std::vector<std::size_t>& starts, std::size_t stepParams)
      : stepParams_(stepParams), bound_(order.size()), varies_(order.size(), 0) {
    places_.reserve(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      const Node& n = *order[i];
      Place place;
      place.node = &n;
      place.op = n.op;
      place.type = n.type;
      place.a = n.a ? n.a->id : kNoOperand;
      place.b = n.b ? n.b->id : kNoOperand;
      place.start = starts[i];
      place.end = i + 1 < order.size() ? starts[i + 1] : stepParams;
      if (n.op == Op::Memory) {
        place.flags = AccessFlags(n.access, n.elements() > 1, n.batch > 1);
        place.buffer = n.access.buffer->mem;
        if (n.access.lookupDim >= 0) place.indices = n.access.indices->mem;
      } else if (n.op == Op::Iota) {
        place.flags = n.batch > 1 ? 1u : 0u;
      }
      places_.push_back(place);
      if (!n.a) leaves_.push_back(i);
    }
    for (const Node* r : roots) outputs_.push_back(r->id);
  }

  // Whether the step from roots down to (not into) carried has the
  // pattern's structure, that is the key Step would record for it: each
  // place from the last (an operation comes after its operands) holds a
  // node of the place's kind, whose operands are bound to their places.
  bool Matches(const std::vector<const Node*>& roots, const std::vector<const Node*>& carried) {
    mark_ = NextMark();
    carried_ = &carried;
    for (const Node* c : carried) c->mark = mark_;
    std::fill(bound_.begin(), bound_.end(), nullptr);
    for (std::size_t o = 0; o < roots.size(); ++o)
      if (!Bind(outputs_[o], roots[o])) return false;
    for (std::size_t i = places_.size(); i-- > 0;) {
      const Node* n = bound_[i];
      const Place& place = places_[i];
      if (!n || !place.Holds(*n)) return false;
      if (n->a && !Bind(place.a, n->a.get())) return false;
      if (n->b && !Bind(place.b, n->b.get())) return false;
    }
    return true;
  }

  // Appends the matched step's parameters as a block of words, noting the
  // leaves whose parameters differ from the first step's (the block at 0).
  void AppendTo(std::vector<std::int32_t>& words) {
    const std::size_t at = words.size();
    words.resize(at + stepParams_);
    std::int32_t* block = words.data() + at;
    const std::int32_t* first = words.data();
    for (std::size_t i : leaves_) {
      const Place& place = places_[i];
      // The first step's own node has the first step's parameters.
      if (bound_[i] == place.node) {
        std::copy(first + place.start, first + place.end, block + place.start);
        continue;
      }
      LeafWords(*bound_[i], block + place.start);
      if (!varies_[i])
        varies_[i] = static_cast<char>(
            !std::equal(block + place.start, block + place.end, first + place.start));
    }
  }

  // Which places compute the same value in every step matched so far:
  // leaves whose parameters never differed, and operations on those only.
  std::vector<char> Invariants() const {
    std::vector<char> invariant(places_.size(), 0);
    auto holds = [&invariant](int at) {
      return at >= 0 && invariant[static_cast<std::size_t>(at)] != 0;
    };
    for (std::size_t i = 0; i < places_.size(); ++i) {
      const Place& p = places_[i];
      invariant[i] = static_cast<char>(
          p.a != kNoOperand ? holds(p.a) && (p.b == kNoOperand || holds(p.b)) : !varies_[i]);
    }
    return invariant;
  }

 private:
  static constexpr int kNoOperand = INT_MIN;

  struct Place {
    const Node* node;  // the first step's
    Op op;
    dtype type;
    int a, b;  // the operands' places (kNoOperand: none)
    // What a leaf adds to the key: access or iota flags, the buffers read.
    std::uint32_t flags = 0;
    cl_mem buffer = nullptr, indices = nullptr;
    std::size_t start, end;  // the parameters in a step's block

    // Whether n has an operand where the place has one, and none elsewhere.
    bool SameOperandSlots(const Node& n) const {
      return !n.a == (a == kNoOperand) && !n.b == (b == kNoOperand);
    }

    // Whether n has the key words of the place, leaving the operands aside.
    bool Holds(const Node& n) const {
      if (&n == node) return true;
      if (n.op != op || n.type != type || !SameOperandSlots(n)) return false;
      if (n.op == Op::Iota) return (n.batch > 1 ? 1u : 0u) == flags;
      if (n.op != Op::Memory) return true;
      return n.access.buffer->mem == buffer &&
             AccessFlags(n.access, n.elements() > 1, n.batch > 1) == flags &&
             (n.access.lookupDim < 0 || n.access.indices->mem == indices);
    }
  };

  // Binds n to the place `at`: the carried value there, or a place that no
  // other node holds, and n at no other place.
  bool Bind(int at, const Node* n) {
    if (at < 0) return at != kNoOperand && n == (*carried_)[static_cast<std::size_t>(-1 - at)];
    const Node*& held = bound_[static_cast<std::size_t>(at)];
    if (held) return held == n;
    if (n->mark == mark_) return false;  // carried, or at another place
    n->mark = mark_;
    held = n;
    return true;
  }

  std::vector<Place> places_;
  std::vector<int> outputs_;         // the outputs' places
  std::vector<std::size_t> leaves_;  // the places of the nodes with parameters
  std::size_t stepParams_;
  std::vector<const Node*> bound_;  // the matched step's nodes by place
  std::vector<char> varies_;
  std::uint64_t mark_ = 0;
  const std::vector<const Node*>* carried_ = nullptr;
};

class Planner {
 public:
  explicit Planner(KernelPlan& plan) : plan_(plan), mark_(NextMark()) {}

  void Header(const Launch& l) {
    plan_.key.push_back(static_cast<std::uint32_t>(l.outputs.size()));
    plan_.key.push_back(static_cast<std::uint32_t>(l.reduceDim + 1) |
                        static_cast<std::uint32_t>(l.reduction) << 8);
    plan_.key.push_back(UnitExtents(l.shape));
    std::vector<std::int32_t>& p = plan_.params;
    p.assign(params::kHeader, 0);
    for (std::size_t d = 0; d < 3; ++d)
      p[params::kExtents + d] = Int32(l.shape[static_cast<int>(d)]);
    p[params::kIterationElements] = Int32(l.shape.elements());
    p[params::kReduceLength] = Int32(l.reduceLength);
    p[params::kWorkItems] = Int32(l.shape.elements() * l.batch);
    plan_.workItems = static_cast<std::size_t>(l.shape.elements() * l.batch);
  }

  void Visit(const Node* n) {
    if (n->mark == mark_) return;
    if (order_->size() >= limit_) {
      overflow_ = true;
      return;
    }
    if (n->a) Visit(n->a.get());
    if (n->b) Visit(n->b.get());
    n->mark = mark_;
    n->id = static_cast<int>(order_->size());
    order_->push_back(n);
    if (starts_) starts_->push_back(params_->size());
    std::uint32_t word =
        static_cast<std::uint32_t>(n->op) | (static_cast<std::uint32_t>(n->type) << 8);
    key_->push_back(word);
    switch (n->op) {
      case Op::Memory: AccessKey(n->access, n->type, n->elements() > 1, n->batch > 1); break;
      case Op::Scalar: break;
      case Op::Iota: key_->push_back(n->batch > 1); break;
      default:
        // A carried operand (see PlanLoop) has the id -1 - output.
        const std::uint32_t operands[2] = {static_cast<std::uint32_t>(n->a->id),
                                           n->b ? static_cast<std::uint32_t>(n->b->id) : 0u};
        key_->insert(key_->end(), operands, operands + (n->b ? 2 : 1));
    }
    if (!n->a) AppendWords(*params_, [n](std::int32_t* out) { return LeafWords(*n, out); });
  }

  void RecordStarts(std::vector<std::size_t>* starts) { starts_ = starts; }

  void AddOutput(const Output& o, std::uint32_t value, bool elems, bool batched) {
    plan_.key.push_back(value);
    plan_.outputStarts.push_back(plan_.params.size());
    AddAccess(o.out, o.type, elems, batched);
  }

  // Finds the longest chain of equal steps below the outputs: each output an
  // operation away from its value one step before (all on one operand side),
  // every step with the same structure. On success the step's structure is
  // in the key, its parameters wait in stepWords_ and base holds the chain's
  // first values.
  bool PlanLoop(const Launch& l, std::vector<const Node*>& base, std::size_t minSteps = kMinSteps,
                std::size_t maxSteps = SIZE_MAX) {
    std::vector<const Node*> roots;
    for (const Output& o : l.outputs) roots.push_back(o.root.get());
    for (int side = 0; side < 2; ++side) {
      std::vector<const Node*> carried;
      if (!Previous(roots, side, carried)) continue;
      std::vector<std::uint32_t> stepKey;
      std::vector<const Node*> stepOrder;
      stepWords_.clear();
      std::vector<std::size_t> starts;
      starts_ = &starts;
      bool stepped = Step(roots, carried, kMaxStepNodes, stepKey, stepOrder);
      starts_ = nullptr;
      if (!stepped) continue;
      const std::size_t stepParams = stepWords_.size();
      StepPattern pattern(stepOrder, roots, starts, stepParams);
      std::size_t steps = 1;
      std::vector<const Node*> below = carried, next;
      while (steps < maxSteps && Previous(below, side, next) && pattern.Matches(below, next)) {
        pattern.AppendTo(stepWords_);
        ++steps;
        below.swap(next);
      }
      if (steps < minSteps) continue;
      plan_.key.push_back(kLoopMark);
      plan_.key.insert(plan_.key.end(), stepKey.begin(), stepKey.end());
      plan_.loop.steps = steps;
      plan_.loop.stepParams = stepParams;
      plan_.loop.invariant = pattern.Invariants();
      plan_.loop.starts = std::move(starts);
      plan_.key.push_back(kLoopMark);
      for (std::size_t i = 0; i < stepOrder.size(); ++i)
        if (plan_.loop.invariant[i]) plan_.key.push_back(static_cast<std::uint32_t>(i));
      plan_.loop.order = std::move(stepOrder);
      plan_.loop.carried = std::move(carried);
      base = below;
      return true;
    }
    stepWords_.clear();
    return false;
  }

  // After the outputs: the step count, the step size and each step's
  // parameters, the first step first.
  void AddSteps() {
    StepLoop& loop = plan_.loop;
    loop.loopAt = plan_.params.size();
    plan_.params.push_back(Int32(static_cast<dim_t>(loop.steps)));
    plan_.params.push_back(Int32(static_cast<dim_t>(loop.stepParams)));
    static_assert(params::kLoopBlocks == 2, "the step count and the block size come first");
    for (std::size_t s = loop.steps; s-- > 0;) {
      auto from = stepWords_.begin() + static_cast<std::ptrdiff_t>(s * loop.stepParams);
      plan_.params.insert(plan_.params.end(), from,
                          from + static_cast<std::ptrdiff_t>(loop.stepParams));
    }
  }

 private:
  static constexpr std::size_t kMaxStepNodes = 1024;
  static constexpr std::size_t kMinSteps = 4;
  static constexpr std::uint32_t kLoopMark = 0xffffff00u;

  // The operands on `side` of the nodes, one per node: distinct, of the
  // node's type, none of them one of the nodes.
  static bool Previous(const std::vector<const Node*>& nodes, int side,
                       std::vector<const Node*>& previous) {
    previous.clear();
    for (const Node* n : nodes) {
      const Node* p = side == 0 ? n->a.get() : n->b.get();
      if (!p || p->type != n->type) return false;
      for (const Node* q : previous)
        if (q == p) return false;
      for (const Node* q : nodes)
        if (q == p) return false;
      previous.push_back(p);
    }
    return true;
  }

  // One step: the nodes from roots down to (not into) carried, at most
  // limit of them; its structure into key, its parameters onto stepWords_.
  bool Step(const std::vector<const Node*>& roots, const std::vector<const Node*>& carried,
            std::size_t limit, std::vector<std::uint32_t>& key, std::vector<const Node*>& order) {
    key.clear();
    order.clear();
    mark_ = NextMark();
    for (const Node* c : carried) c->mark = mark_;
    Number({}, carried);
    key_ = &key, params_ = &stepWords_, order_ = &order, limit_ = limit, overflow_ = false;
    for (const Node* r : roots) Visit(r);
    for (const Node* r : roots) key.push_back(static_cast<std::uint32_t>(r->id));
    key_ = &plan_.key, params_ = &plan_.params, order_ = &plan_.order, limit_ = SIZE_MAX;
    mark_ = NextMark();
    return !overflow_;
  }

  void AddAccess(const Access& a, dtype type, bool elems, bool batched) {
    AccessKey(a, type, elems, batched);
    AccessParams(a, elems, batched);
  }

  // Key: buffer slot, which address terms exist, lookup dimension.
  void AccessKey(const Access& a, dtype type, bool elems, bool batched) {
    key_->push_back(Slot(a.buffer->mem, type));
    key_->push_back(AccessFlags(a, elems, batched));
    if (a.lookupDim >= 0) key_->push_back(Slot(a.indices->mem, s32));
  }

  void AccessParams(const Access& a, bool elems, bool batched) {
    AppendWords(*params_, [&](std::int32_t* out) { return AccessWords(a, elems, batched, out); });
  }

  std::uint32_t Slot(cl_mem mem, dtype type) {
    for (std::size_t s = 0; s < plan_.buffers.size(); ++s)
      if (plan_.buffers[s] == mem && plan_.bufferTypes[s] == type)
        return static_cast<std::uint32_t>(s);
    plan_.buffers.push_back(mem);
    plan_.bufferTypes.push_back(type);
    return static_cast<std::uint32_t>(plan_.buffers.size() - 1);
  }

  KernelPlan& plan_;
  std::uint64_t mark_;
  // Where Visit writes: the plan itself, or one step of a chain.
  std::vector<std::uint32_t>* key_ = &plan_.key;
  std::vector<std::int32_t>* params_ = &plan_.params;
  std::vector<const Node*>* order_ = &plan_.order;
  std::vector<std::size_t>* starts_ = nullptr;  // where each visited node's parameters begin
  std::size_t limit_ = SIZE_MAX;
  bool overflow_ = false;
  std::vector<std::int32_t> stepWords_;  // the chain's step parameters, last step first
};

// Writes the source; each node and output reads its parameters where the planner recorded them.
class Writer {
 public:
  Writer(const Launch& l, const KernelPlan& plan) : l_(l), plan_(plan) {}

  std::string Source() {
    bool doubles = false;
    for (dtype t : plan_.bufferTypes) doubles |= t == f64;
    for (const Node* n : plan_.order) doubles |= n->type == f64;
    if (doubles) s_ << "#pragma OPENCL EXTENSION cl_khr_fp64 : enable\n";
    s_ << "__kernel void " << kKernelName << "(__global const int* restrict p";
    for (std::size_t b = 0; b < plan_.buffers.size(); ++b)
      s_ << ", __global " << TypeName(plan_.bufferTypes[b]) << "* b" << b;
    // The step count comes as a value argument: the device then knows that
    // every work-item loops alike.
    if (plan_.loop.steps) s_ << ", const int steps";
    s_ << ") {\n"
       << "  // Work-items past the end compute the last element again but store nothing.\n"
       << "  const int live = (int)get_global_id(0) < p[" << params::kWorkItems << "];\n"
       << "  int r = live ? (int)get_global_id(0) : p[" << params::kWorkItems << "] - 1;\n"
       << "  int e0 = 0, e1 = 0, e2 = 0, e3 = 0;\n";
    Coordinates();
    Number(plan_.order, {});
    std::string loopVar;
    if (plan_.reductions.count) {
      BatchedReduction("e" + std::to_string(l_.reduceDim));
      return s_.str();
    }
    if (l_.reduceDim >= 0) {
      loopVar = "e" + std::to_string(l_.reduceDim);
      const dtype acc = l_.outputs[0].type;
      s_ << "  " << TypeName(acc) << " acc = " << IdentityOf(l_.reduction, acc) << ";\n"
         << "  for (int k = 0; k < p[" << params::kReduceLength << "]; ++k) {\n"
         << "  " << loopVar << " = k;\n";
    }
    for (std::size_t i = 0; i < plan_.order.size(); ++i)
      Seek(plan_.starts[i]), Line(*plan_.order[i]);
    if (plan_.loop.steps) {
      Loop();
      return s_.str();
    }
    if (l_.reduceDim >= 0) {
      // The barrier makes the work-items of a group step through k together,
      // so that neighbouring work-items read neighbouring memory at each step.
      s_ << "  " << Combine("acc", Var(*l_.outputs[0].root))
         << ";\n  barrier(CLK_LOCAL_MEM_FENCE);\n  }\n  " << loopVar << " = 0;\n";
      Seek(plan_.outputStarts[0]), Store(l_.outputs[0], "acc");
    } else {
      for (std::size_t o = 0; o < l_.outputs.size(); ++o)
        Seek(plan_.outputStarts[o]), Store(l_.outputs[o], Var(*l_.outputs[o].root));
    }
    s_ << "}\n";
    return s_.str();
  }

 private:
  // The iteration and the coordinates of the work-item's element; extents
  // of 1 (known from the key) leave their coordinate 0.
  void Coordinates() {
    const std::uint32_t units = UnitExtents(l_.shape);
    if (units == 0xf) {
      s_ << "  const int it = r;\n";
      return;
    }
    const std::size_t elements = params::kIterationElements;
    s_ << "  const int it = r / p[" << elements << "]; r -= it * p[" << elements << "];\n";
    for (std::size_t d = 0; d < 3; ++d) {
      const std::size_t extent = params::kExtents + d;
      if (!(units & (1u << d)))
        s_ << "  e" << d << " = r % p[" << extent << "]; r /= p[" << extent << "];\n";
    }
    if (!(units & 8u)) s_ << "  e3 = r;\n";
  }

  std::string Param() { return param_ + "[" + std::to_string(next_++) + "]"; }
  // The next parameter read is the one at index at of the current block.
  void Seek(std::size_t at) { next_ = static_cast<int>(at); }

  // The reduction's combine step of the value into the accumulator.
  std::string Combine(const std::string& acc, const std::string& value) const {
    return Spell(RowOf(l_.reduction).combine, {{"acc", acc}, {"v", value}});
  }

  static constexpr int kBatchUnroll = 4;

  // One step, number ks[k & 1], in a block of its own.
  void Step() {
    const StepLoop& loop = plan_.loop;
    s_ << "  {\n  __global const int* restrict q = h + ks[k & 1] * " << loop.stepParams << ";\n";
    param_ = "q";
    for (std::size_t i = 0; i < loop.order.size(); ++i)
      if (!loop.invariant[i]) Seek(loop.starts[i]), Line(*loop.order[i]);
    for (std::size_t o = 0; o < l_.outputs.size(); ++o)
      s_ << "  c" << o << " = " << Var(*l_.outputs[o].root) << ";\n";
    s_ << "  }\n";
  }

  std::string Var(const Node& n) const {
    return n.id < 0 ? "c" + std::to_string(-1 - n.id) : var_ + std::to_string(n.id);
  }

  // The chain of equal steps: c<o> starts as output o's base value, each
  // step reads its parameters through q and updates every c<o> at once.
  void Loop() {
    const StepLoop& loop = plan_.loop;
    for (std::size_t o = 0; o < l_.outputs.size(); ++o)
      s_ << "  " << RegisterType(l_.outputs[o].root->type) << " c" << o << " = "
         << Operand(*loop.base[o], l_.outputs[o].root->type) << ";\n";
    Number(loop.order, loop.carried);
    // What every step computes alike is computed once, from the first step's parameters.
    s_ << "  __global const int* restrict h = p + " << loop.loopAt + params::kLoopBlocks << ";\n";
    var_ = "w", param_ = "h";
    for (std::size_t i = 0; i < loop.order.size(); ++i)
      if (loop.invariant[i]) Seek(loop.starts[i]), Line(*loop.order[i]);
    // As in reductions: the barrier makes a group's work-items take the steps
    // together, which lets the device run them side by side (in vector
    // lanes). The step number comes from local memory (ks), so the device
    // sees every work-item read the same parameters and loads them once
    // instead of gathering them per lane. Two slots need one barrier a step:
    // step k + 2 rewrites slot k & 1 only after every work-item has passed
    // the barrier of step k + 1, so after its reads of step k. The step is
    // written once, not unrolled: the compiler's time grows with the
    // kernel's length.
    s_ << "  __local int ks[2];\n  int k = 0;\n"
       << "  for (; k < steps; ++k) {\n"
       << "  if (get_local_id(0) == 0) ks[k & 1] = k;\n  barrier(CLK_LOCAL_MEM_FENCE);\n";
    Step();
    s_ << "  }\n";
    param_ = "p";
    for (std::size_t o = 0; o < l_.outputs.size(); ++o)
      Seek(plan_.outputStarts[o]), Store(l_.outputs[o], "c" + std::to_string(o));
    s_ << "}\n";
  }

  // Inside the reduction loop: what every item computes alike once, then
  // each item's own nodes from its block of parameters (q<u>) into its own
  // accumulator; items past the count are skipped (a branch alike in every
  // work-item), so that a few items cost no more than their share.
  // kBatchUnroll elements of the reduction share one barrier, which keeps a
  // group's work-items on neighbouring memory.
  void BatchedReduction(const std::string& loopVar) {
    const Output& out = l_.outputs[0];
    const char* acc = TypeName(out.type);
    const char* identity = IdentityOf(l_.reduction, out.type);
    for (std::size_t u = 0; u < kMaxBatchedReductions; ++u)
      s_ << "  " << acc << " acc" << u << " = " << identity << ";\n";
    // Item u's block is at kBatchBlocks + u * itemParams; its plan's own
    // starts count the header, so the blocks are read from kHeader back.
    const std::size_t shift = params::kBatchBlocks - params::kHeader;
    s_ << "  const int items = p[" << params::kBatchItems << "];\n"
       << "  __global const int* restrict h = p + " << shift << ";\n";
    for (std::size_t u = 0; u < kMaxBatchedReductions; ++u)
      s_ << "  __global const int* restrict q" << u << " = p + " << shift << " + " << u << " * p["
         << params::kBatchItemParams << "];\n";
    const std::string length = "p[" + std::to_string(params::kReduceLength) + "]";
    s_ << "  int k = 0;\n"
       << "  for (; k + " << kBatchUnroll << " <= " << length << "; k += " << kBatchUnroll
       << ") {\n";
    for (int step = 0; step < kBatchUnroll; ++step) BatchedElement(loopVar, step);
    s_ << "  barrier(CLK_LOCAL_MEM_FENCE);\n  }\n"
       << "  for (; k < " << length << "; ++k) {\n";
    BatchedElement(loopVar, 0);
    s_ << "  barrier(CLK_LOCAL_MEM_FENCE);\n  }\n  " << loopVar << " = 0;\n";
    for (std::size_t u = 0; u < kMaxBatchedReductions; ++u) {
      s_ << "  if (" << u << " < items) {\n";
      param_ = "q" + std::to_string(u), Seek(plan_.outputStarts.front());
      Store(out, "acc" + std::to_string(u));
      s_ << "  }\n";
    }
    s_ << "}\n";
  }

  // Element k + step of every item's reduction, in a block of its own.
  void BatchedElement(const std::string& loopVar, int step) {
    const ReductionBatch& batch = plan_.reductions;
    const Node& root = *l_.outputs[0].root;
    s_ << "  {\n  " << loopVar << " = k + " << step << ";\n";
    param_ = "h";
    for (std::size_t i = 0; i < plan_.order.size(); ++i)
      if (batch.invariant[i]) Seek(plan_.starts[i]), Line(*plan_.order[i]);
    for (std::size_t u = 0; u < kMaxBatchedReductions; ++u) {
      s_ << "  if (" << u << " < items) {\n";
      param_ = "q" + std::to_string(u);
      for (std::size_t i = 0; i < plan_.order.size(); ++i)
        if (!batch.invariant[i]) Seek(plan_.starts[i]), Line(*plan_.order[i]);
      s_ << "  " << Combine("acc" + std::to_string(u), Var(root)) << ";\n  }\n";
    }
    s_ << "  }\n";
  }

  std::string Scalar(dtype type) {
    if (type == f64) {
      std::string lo = Param(), hi = Param();
      return "as_double((int2)(" + lo + ", " + hi + "))";
    }
    if (type == f32) return "as_float(" + Param() + ")";
    return std::string("(") + TypeName(type) + ")" + Param();
  }

  std::string Address(const Access& a, dtype type, bool elems, bool batched) {
    elems |= a.lookupDim >= 0;
    std::string buffer = "b" + std::to_string(SlotOf(a.buffer->mem, type));
    std::string addr = Param();
    if (elems) {
      for (int d = 0; d < 4; ++d) {
        std::string coordinate = "e" + std::to_string(d);
        if (d == a.lookupDim) coordinate = "LOOKUP";
        addr += " + " + coordinate + " * " + Param();
      }
    }
    if (batched) addr += " + it * " + Param();
    if (a.lookupDim >= 0) {
      std::string table = "b" + std::to_string(SlotOf(a.indices->mem, s32));
      std::string lookup = table + "[" + Param() + " + e" + std::to_string(a.lookupDim) + "]";
      addr.replace(addr.find("LOOKUP"), 6, lookup);
    }
    return buffer + "[" + addr + "]";
  }

  // The kernel argument of the buffer: the planner gave every buffer of the
  // launch one, so a miss means the plan belongs to another launch.
  std::size_t SlotOf(cl_mem mem, dtype type) const {
    for (std::size_t s = 0; s < plan_.buffers.size(); ++s)
      if (plan_.buffers[s] == mem && plan_.bufferTypes[s] == type) return s;
    Fail(std::string("A buffer of type ") + TypeName(type) + " missing from the kernel's plan");
  }

  // Byte-sized values (booleans, 0 .. 255) are held in ints: the device
  // then keeps them in the lanes of the floats around them.
  static const char* RegisterType(dtype type) {
    return TypeSize(type) == 1 ? "int" : TypeName(type);
  }

  std::string Operand(const Node& child, dtype as) const {
    std::string v = Var(child);
    if (child.type == as) return v;
    return std::string("(") + TypeName(as) + ")" + v;
  }

  void Line(const Node& n) {
    s_ << "  const " << RegisterType(n.type) << " " << Var(n) << " = ";
    if (n.op == Op::Memory) {
      s_ << Address(n.access, n.type, n.elements() > 1, n.batch > 1);
    } else if (n.op == Op::Scalar) {
      s_ << Scalar(n.type);
    } else if (n.op == Op::Iota) {
      std::string first = Scalar(f32), step = Scalar(f32);
      s_ << first << " + (float)" << (n.batch > 1 ? "it" : "e0") << " * " << step;
    } else {
      Elementwise(n);
    }
    s_ << ";\n";
  }

  // An element-wise operation, spelled by its row.
  void Elementwise(const Node& n) {
    const auto& row = OperationOf(n.op);
    std::string a, b;
    if (row.operands == OperandRule::AsIs) {
      a = Var(*n.a);
    } else {
      dtype as = row.operands == OperandRule::Promoted ? Promote(n.a->type, n.b->type) : n.type;
      a = Operand(*n.a, as);
      if (n.b) b = Operand(*n.b, as);
    }
    const bool boolean = n.type == b8;
    // A boolean holds 0 or 1: a cast to it is a comparison with 0.
    const char* pattern = n.op == Op::Cast && boolean ? "$a != 0" : row.spelling;
    std::string text = Spell(pattern, {{"a", a}, {"b", b}, {"T", TypeName(n.type)}});
    s_ << (boolean ? "(" + text + ") ? 1 : 0" : text);
  }

  void Store(const Output& o, const std::string& value) {
    bool elems = l_.shape.elements() > 1, batched = l_.batch > 1;
    dtype from = l_.reduceDim >= 0 ? o.type : o.root->type;
    std::string v = from == o.type ? value : std::string("(") + TypeName(o.type) + ")" + value;
    s_ << "  if (live) " << Address(o.out, o.type, elems, batched) << " = " << v << ";\n";
  }

  const Launch& l_;
  const KernelPlan& plan_;
  std::ostringstream s_;
  int next_ = 0;
  std::string var_ = "v", param_ = "p";
};

}  // namespace

namespace {

// A chain's first chunk starts from a constant, the later ones from the
// chunk before's memory. The constant is put in memory too (one value,
// read with zero strides by every element and iteration), so that all the
// chunks of a chain share one kernel.
const Node* BaseInMemory(const Node* base, const Launch& launch, KernelPlan& plan) {
  if (base->op != Op::Scalar || (base->type != f32 && base->type != f64 && base->type != s32))
    return base;
  const std::size_t size = TypeSize(base->type);
  BufferPtr buffer = AllocateBuffer(size);
  std::int32_t pattern[2];  // the value as a kernel parameter holds it
  ScalarWords(base->value, base->type, pattern);
  Check(clEnqueueFillBuffer(QueueOf(*buffer), buffer->mem, pattern, size, 0, size, 0, nullptr,
                            nullptr),
        "clEnqueueFillBuffer");
  NodePtr memory = MemoryNode(buffer, launch.shape, base->type, launch.batch);
  for (dim_t& stride : memory->access.strides) stride = 0;
  memory->access.batchStride = 0;
  plan.held.push_back(memory);
  return memory.get();
}

}  // namespace

KernelPlan PlanKernel(const Launch& launch, bool basesInMemory) {
  KernelPlan plan;
  Planner planner(plan);
  planner.Header(launch);
  std::vector<const Node*> base;
  bool looped = launch.reduceDim < 0 && planner.PlanLoop(launch, base);
  planner.RecordStarts(&plan.starts);
  if (looped) {
    if (basesInMemory)
      for (const Node*& b : base) b = BaseInMemory(b, launch, plan);
    for (const Node* b : base) planner.Visit(b);
    for (const Node* b : base) plan.key.push_back(static_cast<std::uint32_t>(b->id));
  } else {
    for (const Output& o : launch.outputs) planner.Visit(o.root.get());
  }
  planner.RecordStarts(nullptr);
  bool elems = launch.shape.elements() > 1, batched = launch.batch > 1;
  for (std::size_t o = 0; o < launch.outputs.size(); ++o) {
    const Output& out = launch.outputs[o];
    planner.AddOutput(
        out, looped ? static_cast<std::uint32_t>(o) : static_cast<std::uint32_t>(out.root->id),
        elems, batched);
  }
  if (looped) {
    plan.loop.base = std::move(base);
    planner.AddSteps();
  }
  for (dtype t : plan.bufferTypes) plan.key.push_back(static_cast<std::uint32_t>(t));
  return plan;
}

namespace {

constexpr std::uint32_t kBatchMark = 0xfffffe00u;

// Which nodes compute the same value in every item: leaves whose
// parameters are equal in all of them, and operations on those only.
std::vector<char> BatchInvariants(const std::vector<const KernelPlan*>& items) {
  const KernelPlan& first = *items[0];
  const std::vector<const Node*>& order = first.order;
  Number(order, {});
  std::vector<char> invariant(order.size(), 0);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Node& n = *order[i];
    if (n.a) {
      invariant[i] = static_cast<char>(invariant[n.a->id] && (!n.b || invariant[n.b->id]));
      continue;
    }
    auto from = first.params.begin() + static_cast<std::ptrdiff_t>(first.starts[i]);
    auto to = first.params.begin() + static_cast<std::ptrdiff_t>(i + 1 < order.size()
                                                                     ? first.starts[i + 1]
                                                                     : first.outputStarts.front());
    bool same = true;
    for (const KernelPlan* item : items)
      same = same && std::equal(from, to, item->params.begin() + (from - first.params.begin()));
    invariant[i] = static_cast<char>(same);
  }
  return invariant;
}

}  // namespace

KernelPlan PlanReductionBatch(const std::vector<const KernelPlan*>& items) {
  KernelPlan plan = *items[0];
  ReductionBatch& batch = plan.reductions;
  batch.count = items.size();
  batch.itemParams = plan.params.size() - params::kHeader;
  batch.invariant = BatchInvariants(items);
  plan.key.push_back(kBatchMark);
  for (std::size_t i = 0; i < batch.invariant.size(); ++i)
    if (batch.invariant[i]) plan.key.push_back(static_cast<std::uint32_t>(i));
  plan.params.resize(params::kBatchBlocks);
  plan.params[params::kBatchItems] = Int32(static_cast<dim_t>(batch.count));
  plan.params[params::kBatchItemParams] = Int32(static_cast<dim_t>(batch.itemParams));
  const auto header = static_cast<std::ptrdiff_t>(params::kHeader);
  for (const KernelPlan* item : items)
    plan.params.insert(plan.params.end(), item->params.begin() + header, item->params.end());
  return plan;
}

bool RepeatsSteps(const std::vector<NodePtr>& roots, std::size_t steps) {
  Launch launch;
  for (const NodePtr& r : roots) launch.outputs.push_back({r, Access{}, r->type});
  KernelPlan plan;
  Planner planner(plan);
  std::vector<const Node*> base;
  return planner.PlanLoop(launch, base, steps, steps);
}

std::string KernelSource(const Launch& launch, const KernelPlan& plan) {
  return Writer(launch, plan).Source();
}

}  // namespace af::detail
