#pragma once
// The lines of a generated kernel: each node's value, the addresses its
// reads and the outputs' stores compute, reading the parameters at a
// cursor that the parts of the kernel (kernel_parts.hpp) move.
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "jit.hpp"

namespace af::detail {

// The value, of type from, as a value of type to.
std::string Converted(const std::string& value, dtype from, dtype to);
// The pattern with each $name replaced by its value in words.
std::string Spell(const char* pattern,
                  std::initializer_list<std::pair<const char*, std::string>> words);

class KernelLines {
 public:
  KernelLines(const Launch& l, const KernelPlan& plan) : l_(l), plan_(plan) {}

  const Launch& launch() const { return l_; }
  const KernelPlan& plan() const { return plan_; }
  std::ostringstream& out() { return s_; }

  // The parameters are read from the block named block (p: the whole parameter block).
  void ReadFrom(std::string block) { param_ = std::move(block); }
  // The next parameter read is the one at index at of the current block.
  void Seek(std::size_t at) { next_ = static_cast<int>(at); }
  // The nodes' variables are named prefix and their id.
  void NameVariables(std::string prefix) { var_ = std::move(prefix); }
  // A chain's work-item keeps a value for each of its elements (lane l) in an
  // array: the carried values, and the nodes whose ids held marks.
  void KeepInLanes(const std::vector<char>* held) { held_ = held; }

  // The node's value as a variable.
  void Line(const Node& n);
  // The output's store of value (an expression of the output root's type,
  // or for a reduction of the accumulator's).
  void Store(const Output& o, const std::string& value);
  std::string Var(const Node& n) const;
  bool Held(const Node& n) const;
  std::string Operand(const Node& child, dtype as) const;
  // Byte-sized values (booleans, 0 .. 255) are held in ints: the device
  // then keeps them in the lanes of the floats around them.
  static const char* RegisterType(dtype type);

 private:
  std::string Param() { return param_ + "[" + std::to_string(next_++) + "]"; }
  std::string Scalar(dtype type);
  std::string Address(const Access& a, dtype type, bool elems, bool batched);
  // The kernel argument of the buffer: the planner gave every buffer of the
  // launch one, so a miss means the plan belongs to another launch.
  std::size_t SlotOf(cl_mem mem, dtype type) const;
  // An element-wise operation, spelled by its row.
  void Elementwise(const Node& n);

  const Launch& l_;
  const KernelPlan& plan_;
  std::ostringstream s_;
  int next_ = 0;
  std::string var_ = "v", param_ = "p";
  const std::vector<char>* held_ = nullptr;
};

}  // namespace af::detail
