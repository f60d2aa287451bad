#pragma once
// Small programs in the documented API as data: a list of operations on a
// few array variables (loops of steps that change at a step, steps that
// read the values of two or three steps before, loops in turn, views by seq,
// integers and index arrays, assignments through an index between types,
// reductions, casts, host reads inside loops, gfor bodies). A seeded
// generator makes them; a host interpreter (host_model.hpp) and an arraylib
// executor walk the same list, and a mismatch prints the program as code.
#include <arrayfire.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host_model.hpp"

namespace differential {

using host_model::Binary;
using host_model::Reduction;

enum class Kind {
  Data,        // v = array of the values
  Constant,    // v = constant(scalar, n, type)
  Operation,   // v = a op b, or with reduced: v = a op reduction(b * s, 0)
  WithScalar,  // v = a op s (or s op a)
  Cast,        // v = a.as(type)
  Abs,         // v = abs(a)
  Reduce,      // v = reduction(a, 0): one element
  Gather,      // v = a(where): one element, or n through a permutation or a reversed seq
  Assign,      // v(where) op= a(from) / s / reduction(a, 0)
  Loop,        // for j < steps: body, from changeAt on changed; a read at step readAt
  Gfor,        // gfor (i, n) v(i) op= a(i) op2 b(i) (or s)
  Read,        // the host reads every variable
  Copy,        // v = a (the same array: a loop keeps the value of a step before)
};

// Where an index reads or writes: its positions at step j of a loop.
enum class Where { Integer, Seq, OneIndexArray, IndexArray, Reversed, Span };
enum class Right { Values, Scalar, Reduced };

struct Place {
  Where where = Where::Integer;
  int at = 0;     // first position (Seq, Integer, OneIndexArray)
  int count = 1;  // positions (Seq, IndexArray)
  int shift = 0;  // added to at in each step of a loop
};

struct Op {
  Kind kind = Kind::Read;
  int dst = 0, a = 0, b = 0;
  af::dtype type = f32;
  Binary op = Binary::Add, inner = Binary::Add;
  bool compound = false, scalarFirst = false, reduced = false;
  double scalar = 1, perStep = 0;  // scalar + (j % 4) * perStep in a loop
  Reduction reduction = Reduction::Sum;
  Right right = Right::Values;
  Place place, from;
  std::vector<double> data;
  std::vector<Op> body, changed;
  int steps = 0, changeAt = 0, readAt = -1;
};

struct Program {
  std::uint64_t seed = 0;
  int n = 4;          // the length of every variable that is not one element
  int variables = 4;  // v0 .. v<variables - 1>
  std::vector<Op> ops;
};

// A random program, each of whose values is well defined (no conversion out
// of range or near a rounding edge, no division by zero, bounded values).
Program Generate(std::uint64_t seed);
// The program as C++ code of the API.
std::string Code(const Program& p);
// Runs the program on arraylib and on the host; empty when they agree at
// every read and at the end, else what differs (and the code).
std::string Compare(const Program& p);

}  // namespace differential
