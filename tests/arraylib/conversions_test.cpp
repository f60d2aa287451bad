// Conversions between element types: values and reductions written through
// an index into an array of another type (with = and each compound
// assignment), casts, and booleans, which hold 0 or 1 whatever is
// written into them. Expected values come from the host model.
#include <gtest/gtest.h>

#include <arrayfire.h>

#include <string>
#include <vector>

#include "host_model.hpp"

namespace {

using host_model::Binary;
using host_model::Name;
using host_model::Reduction;
using host_model::Spelling;

// Values each type holds exactly; a source's are nonzero, so that they divide.
std::vector<double> SourceValues(af::dtype t) {
  switch (t) {
    case f32:
    case f64: return {0.5, 1.5, 2.25, 3};
    case s32: return {3, -1, 2, 5};
    case u32: return {3, 1, 2, 7};
    case u8: return {3, 1, 200, 7};
    default: return {1, 1, 1, 1};
  }
}
std::vector<double> TargetValues(af::dtype t) {
  return t == b8 ? std::vector<double>{1, 0, 1, 0} : std::vector<double>{1, 2, 3, 4};
}

enum class Right { Values, Scalar, Reduced };
enum class Where { Integer, Seq, IndexArray, All };

// target(where) op= right: the right side an array of type source (its
// first elements), the scalar, or the reduction of four source values.
struct Assignment {
  std::string name;
  af::dtype target;
  Where where;
  bool compound;
  Binary op;  // with compound
  Right right;
  af::dtype source;
  Reduction reduction = Reduction::Sum;
  double scalar = 0;
};

// The positions where writes, in a target of four elements.
std::vector<int> Positions(Where where) {
  switch (where) {
    case Where::Integer: return {0};
    case Where::Seq: return {1, 2};
    case Where::IndexArray: return {3, 1};
    default: return {0, 1, 2, 3};
  }
}

void Assign(af::array& y, const Assignment& c, const af::array& value) {
  const std::vector<int> positions = Positions(c.where);
  const af::array table(static_cast<dim_t>(positions.size()), positions.data());
  switch (c.where) {
    case Where::Integer: host_model::Assign(y(0), c.compound, c.op, value); break;
    case Where::Seq: host_model::Assign(y(af::seq(1, 2)), c.compound, c.op, value); break;
    case Where::IndexArray: host_model::Assign(y(table), c.compound, c.op, value); break;
    default: host_model::Assign(y(af::span), c.compound, c.op, value); break;
  }
}

// What the assignment leaves in the target, by the host model.
std::vector<double> Expected(const Assignment& c) {
  std::vector<double> y = TargetValues(c.target);
  const std::vector<double> x = SourceValues(c.source);
  std::vector<int> positions =
      c.right == Right::Scalar ? Positions(Where::Seq) : Positions(c.where);
  for (std::size_t k = 0; k < positions.size(); ++k) {
    double v = x[k];
    af::dtype type = c.source;
    if (c.right == Right::Scalar) v = host_model::Convert(c.scalar, c.target), type = c.target;
    if (c.right == Right::Reduced)
      v = host_model::Reduce(c.reduction, x, c.source),
      type = host_model::AccumulatorType(c.source);
    double& place = y[static_cast<std::size_t>(positions[k])];
    place = host_model::Convert(c.compound ? host_model::Apply(c.op, place, c.target, v, type) : v,
                                c.target);
  }
  return y;
}

void Check(const Assignment& c) {
  af::array y = host_model::MakeArray(TargetValues(c.target), c.target);
  const af::array x = host_model::MakeArray(SourceValues(c.source), c.source);
  const auto count = static_cast<int>(Positions(c.where).size());
  if (c.right == Right::Scalar)
    host_model::Assign(y(af::seq(1, 2)), c.compound, c.op, c.scalar);
  else if (c.right == Right::Reduced)
    Assign(y, c, host_model::Reduce(c.reduction, x, 0));
  else
    Assign(y, c, x(af::seq(0, count - 1)));
  ASSERT_EQ(y.type(), c.target) << c.name;
  const std::vector<double> want = Expected(c), got = host_model::Read(y);
  ASSERT_EQ(got.size(), want.size()) << c.name;
  for (std::size_t k = 0; k < want.size(); ++k)
    EXPECT_TRUE(host_model::Close(want[k], got[k], c.target))
        << c.name << ", element " << k << ": want " << want[k] << ", got " << got[k];
}

constexpr Binary kAdd = Binary::Add, kSub = Binary::Sub, kMul = Binary::Mul, kDiv = Binary::Div;

// A reduction through an index into another type is taken in the source's
// type and converted once; min and max among them build.
const std::vector<Assignment> kReductions = {
    {"y(0) = sum(f32) into s32", s32, Where::Integer, false, kAdd, Right::Reduced, f32},
    {"y(span) = sum(f32) into s32", s32, Where::All, false, kAdd, Right::Reduced, f32},
    {"y(0) = min(s32) into f32", f32, Where::Integer, false, kAdd, Right::Reduced, s32,
     Reduction::Min},
    {"y(0) = min(f64) into f32", f32, Where::Integer, false, kAdd, Right::Reduced, f64,
     Reduction::Min},
    {"y(0) = min(f32) into f64", f64, Where::Integer, false, kAdd, Right::Reduced, f32,
     Reduction::Min},
    {"y(0) = max(s32) into f32", f32, Where::Integer, false, kAdd, Right::Reduced, s32,
     Reduction::Max},
    {"y(0) = max(f64) into f32", f32, Where::Integer, false, kAdd, Right::Reduced, f64,
     Reduction::Max},
    {"y(0) = max(f32) into f64", f64, Where::Integer, false, kAdd, Right::Reduced, f32,
     Reduction::Max},
    {"y(0) = max(u32) into s32", s32, Where::Integer, false, kAdd, Right::Reduced, u32,
     Reduction::Max},
    {"y(0) = min(u8) into u32", u32, Where::Integer, false, kAdd, Right::Reduced, u8,
     Reduction::Min},
    {"y(0) = product(f32) into u8", u8, Where::Integer, false, kAdd, Right::Reduced, f32,
     Reduction::Product},
    {"y(0) = product(s32) into u32", u32, Where::Integer, false, kAdd, Right::Reduced, s32,
     Reduction::Product},
    {"y(0) = sum(f32) into b8", b8, Where::Integer, false, kAdd, Right::Reduced, f32},
    {"y(0) = sum(b8) into f32", f32, Where::Integer, false, kAdd, Right::Reduced, b8},
    {"y(0) = sum(f64) into u8", u8, Where::Integer, false, kAdd, Right::Reduced, f64},
    {"y(0) += sum(f32) into s32", s32, Where::Integer, true, kAdd, Right::Reduced, f32},
    {"y(0) -= max(f64) into f32", f32, Where::Integer, true, kSub, Right::Reduced, f64,
     Reduction::Max},
    {"y(0) *= min(s32) into f64", f64, Where::Integer, true, kMul, Right::Reduced, s32,
     Reduction::Min},
    {"y(0) /= sum(u8) into u32", u32, Where::Integer, true, kDiv, Right::Reduced, u8},
};

TEST(ArraylibConversions, ReductionsThroughAnIndexAreTakenInTheSourcesType) {
  for (const Assignment& c : kReductions) Check(c);
}

// Every type into every other through an index by =, each compound
// assignment into every type, and a scalar into every type.
std::vector<Assignment> EveryPair() {
  std::vector<Assignment> cases;
  const Binary ops[] = {kAdd, kSub, kMul, kDiv};
  const Where places[] = {Where::Integer, Where::Seq, Where::IndexArray};
  std::size_t turn = 0;
  for (af::dtype target : host_model::Types())
    for (af::dtype source : host_model::Types()) {
      if (source == target) continue;
      cases.push_back({"", target, places[turn % 3], false, kAdd, Right::Values, source});
      // Each target takes each compound assignment once, from a source in turn.
      if (turn % 5 < 4)
        cases.push_back({"", target, places[turn % 2], true, ops[turn % 5], Right::Values, source});
      ++turn;
    }
  for (af::dtype target : host_model::Types())
    for (int k = 0; k < 2; ++k)
      cases.push_back({"", target, Where::Seq, k > 0, ops[static_cast<std::size_t>(target) % 4],
                       Right::Scalar, target, Reduction::Sum, 2.5});
  for (Assignment& c : cases) {
    const std::string op = c.compound ? std::string(Spelling(c.op)) + "=" : "=";
    const std::string right = c.right == Right::Scalar ? "2.5" : Name(c.source);
    c.name = std::string(Name(c.target)) + " " + op + " " + right + " (place " +
             std::to_string(static_cast<int>(c.where)) + ")";
  }
  return cases;
}

TEST(ArraylibConversions, EveryTypeIntoEveryOtherThroughAnIndex) {
  for (const Assignment& c : EveryPair()) Check(c);
}

// A boolean holds 0 or 1, however a value comes into it.
TEST(ArraylibConversions, BooleansHoldZeroOrOne) {
  af::array b = af::constant(1, 4, b8);
  b(af::seq(0, 1)) = af::constant(0.5, 2);
  EXPECT_EQ(host_model::Read(b), (std::vector<double>{1, 1, 1, 1}));
  af::array c = af::constant(1, 4, b8);
  c(af::seq(2, 3)) += af::constant(1, 2, b8);
  EXPECT_EQ(host_model::Read(c), (std::vector<double>{1, 1, 1, 1}));
  EXPECT_EQ(af::sum<float>(c), 4);
  af::array d = af::constant(0, 4, b8);
  d(0) = 2.0;
  EXPECT_EQ(host_model::Read(d), (std::vector<double>{1, 0, 0, 0}));
  EXPECT_EQ(host_model::Read(af::constant(0.5, 3, b8)), (std::vector<double>{1, 1, 1}));
  for (af::dtype t : host_model::Types()) {
    const af::array x = host_model::MakeArray({0, 2, 0.5, 200}, t == b8 ? f32 : t);
    std::vector<double> want;
    for (double v : host_model::Read(x)) want.push_back(v != 0);
    EXPECT_EQ(host_model::Read(x.as(b8)), want) << Name(t);
  }
}

}  // namespace
