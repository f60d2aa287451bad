#pragma once
// The two walks over a differential program: on the host and on arraylib.
// Both record the values of every variable at each read and at the end.
#include <arrayfire.h>

#include <vector>

#include "differential.hpp"

namespace differential {

// A variable's values at a read, by variable.
struct Value {
  af::dtype type = f32;
  std::vector<double> values;
};
using Snapshot = std::vector<Value>;

// The positions a place names at step j in a variable of length n.
std::vector<int> Positions(const Place& p, int n, int j);
// The scalar of an operation at step j.
inline double ScalarAt(const Op& op, int j) { return op.scalar + (j % 4) * op.perStep; }

class HostRun {
 public:
  explicit HostRun(const Program& p) : p_(&p), vars_(static_cast<std::size_t>(p.variables)) {}

  // Runs the operation at step j (0 outside loops); false when ill.
  bool Run(const Op& op, int j = 0);
  bool ill() const { return ill_; }
  const Snapshot& state() const { return vars_; }
  std::vector<Snapshot> reads;

  // v in t, or ill where the device's value may differ.
  double Checked(double v, af::dtype t);
  double Apply(Binary op, double a, af::dtype ta, double b, af::dtype tb);
  double Reduce(Reduction r, const std::vector<double>& values, af::dtype t);

 private:
  double Ill() {
    ill_ = true;
    return 0;
  }
  void Elementwise(const Op& op, int j);
  // The reduction of b * s at step j (an operation's reduced operand).
  Value ReducedOperand(const Op& op, int j);
  void Assign(const Op& op, int j);
  void Gfor(const Op& op);
  void Loop(const Op& op);

  const Program* p_;
  Snapshot vars_;
  bool ill_ = false;
};

class DeviceRun {
 public:
  explicit DeviceRun(const Program& p) : p_(p), vars_(static_cast<std::size_t>(p.variables)) {}

  void Run(const Op& op, int j = 0);
  Snapshot State() const;
  std::vector<Snapshot> reads;

 private:
  void Assign(const Op& op, int j);
  void Gfor(const Op& op);
  void Loop(const Op& op);
  af::array Right(const Op& op, int j) const;

  const Program& p_;
  std::vector<af::array> vars_;
};

}  // namespace differential
