// Differential programs (differential.hpp) of fixed seeds, on PoCL and a
// share under Oclgrind with its checks, whose output must stay empty
// (its compiler's count of warnings aside: programs compare a value with
// itself); a longer run by hand: arraylib_differential --seeds N. Then,
// in this process on PoCL, the programs that differed once, as named cases.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "differential.hpp"
#include "process.hpp"
#include "test_env.hpp"

namespace {

ProcessResult Differential(Platforms platforms, int seeds, int first,
                           const Environment& extra = {}) {
  return RunProcess(
      ProcessSpec{ARRAYLIB_DIFFERENTIAL,
                  {"--seeds", std::to_string(seeds), "--first-seed", std::to_string(first)},
                  Merge(PlatformEnv(platforms), extra),
                  ""});
}

TEST(ArraylibDifferential, ProgramsAgreeWithTheHostOnPocl) {
  ProcessResult run = Differential(Platforms::PoclOnly, 4, 1);
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("programs 4 (seeds 1 to 4)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("mismatches 0\n"), std::string::npos) << run.out;
}

// Seeds 17 to 36 with the lanes Oclgrind's float width gives (one), then a
// share of them with a chain's work-item taking 3 elements
// (ARRAYLIB_STEP_LANES), so that the lane loop, and a tail shorter than it,
// run under the checks too.
TEST(ArraylibDifferential, ProgramsAgreeUnderOclgrindWithItsChecksQuiet) {
  struct Share {
    int first, seeds;
    Environment lanes;
  };
  for (const Share& share : {Share{17, 20, {}}, Share{21, 8, {{"ARRAYLIB_STEP_LANES", "3"}}}}) {
    ProcessResult run = Differential(Platforms::OclgrindOnly, share.seeds, share.first,
                                     Merge(OclgrindChecksEnv(), share.lanes));
    const std::string label = "seeds from " + std::to_string(share.first);
    EXPECT_EQ(run.exitStatus, 0) << label << ": " << run.out << run.err;
    EXPECT_NE(run.out.find("mismatches 0\n"), std::string::npos) << label << ": " << run.out;
    const std::string err =
        std::regex_replace(run.err, std::regex("[0-9]+ warnings? generated\\.\n"), "");
    EXPECT_EQ(err, "") << label;
  }
}

// A long run asked for with a typing error must fail, not run the default seeds.
TEST(ArraylibDifferential, RefusesCommandLinesItDoesNotTake) {
  const std::vector<std::vector<std::string>> lines = {
      {"--seedz", "5"}, {"--seeds"}, {"--seeds", "x"}, {"--seeds", "-3"}, {"--first-seed", "7k"}};
  for (const auto& args : lines) {
    ProcessResult run = RunProcess(ProcessSpec{ARRAYLIB_DIFFERENTIAL, args, {}, ""});
    EXPECT_EQ(run.exitStatus, 2) << args[0] << ": " << run.out << run.err;
    EXPECT_EQ(run.out, "") << args[0];
    EXPECT_NE(run.err.find("usage: arraylib_differential"), std::string::npos) << run.err;
  }
}

using differential::Binary;
using differential::Kind;
using differential::Op;
using differential::Place;
using differential::Reduction;
using differential::Right;
using differential::Where;

Op Data(int v, af::dtype type, std::vector<double> values) {
  Op op;
  op.kind = Kind::Data, op.dst = v, op.type = type, op.data = std::move(values);
  return op;
}
Op Gather(int dst, int a, Place where) {
  Op op;
  op.kind = Kind::Gather, op.dst = dst, op.a = a, op.place = where;
  return op;
}
Op Operation(int dst, int a, Binary binary, int b) {
  Op op;
  op.kind = Kind::Operation, op.dst = dst, op.a = a, op.op = binary, op.b = b;
  return op;
}
// dst(where) op= a(from).
Op Assign(int dst, Place where, bool compound, Binary binary, int a, Place from = {}) {
  Op op;
  op.kind = Kind::Assign, op.dst = dst, op.place = where, op.compound = compound, op.op = binary;
  op.a = a, op.from = from;
  return op;
}
// The assignment of reduction(a, 0) instead.
Op Reduced(Op op, Reduction reduction) {
  op.right = Right::Reduced, op.reduction = reduction;
  return op;
}
// The assignment of the scalar instead.
Op WithScalar(Op op, double scalar) {
  op.right = Right::Scalar, op.scalar = scalar;
  return op;
}
Op Loop(int steps, int changeAt, std::vector<Op> body, std::vector<Op> changed) {
  Op op;
  op.kind = Kind::Loop, op.steps = steps, op.changeAt = changeAt;
  op.body = std::move(body), op.changed = std::move(changed);
  return op;
}
Place At(Where where, int at, int count = 1, int shift = 0) {
  return Place{where, at, count, shift};
}

struct NamedProgram {
  const char* name;
  int n;
  std::vector<Op> ops;
};

// Programs that differed on the library before its mends (the generator's
// seeds 27, 4 and 60 of the time, and of the long run), shortened to what differed.
const std::vector<NamedProgram> kNamed = {
    {"one element gathered through an index array in a loop, then broadcast",
     4,
     {Data(0, f32, {3.25, -1.75, 0, 3}), Data(1, b8, {1, 1, 0, 1}), Data(2, f32, {1}),
      Loop(40, 9, {Gather(1, 0, At(Where::OneIndexArray, 0, 1, 1))},
           {Operation(1, 1, Binary::Add, 0)}),
      Op{}}},
    {"a sum of s32 through span into b8",
     4,
     {Data(0, s32, {-4, 3, 2, 1}), Data(1, b8, {0, 1, 1, 0}), Data(2, f32, {1}),
      Reduced(Assign(1, At(Where::Span, 0, 4), false, Binary::Add, 0), Reduction::Sum), Op{}}},
    {"min of f32 into f64, max of f32 into u32, in a loop",
     3,
     {Data(0, f32, {0.5, 0.25, 0.5}), Data(1, f64, {-2.75, 1.75, 1.25}), Data(2, u32, {33, 16, 34}),
      Reduced(Assign(1, At(Where::Seq, 1), false, Binary::Add, 0), Reduction::Min),
      Loop(40, 9, {Assign(1, At(Where::OneIndexArray, 0), true, Binary::Sub, 1)},
           {Reduced(Assign(2, At(Where::Seq, 0, 2, 1), false, Binary::Add, 0), Reduction::Max)}),
      Op{}}},
    // Seeds 1934 and 1609 of the long run: a reversed view, then written through an index.
    {"a reversed view written through a seq in a loop",
     4,
     {Data(0, f64, {3.25, -1, 3.75, -1}), Data(1, f32, {1}), Data(2, f32, {1}),
      Gather(0, 0, At(Where::Reversed, 0, 4)),
      Loop(20, 20, {WithScalar(Assign(0, At(Where::Seq, 0, 2, 1), false, Binary::Add, 0), -1.5)},
           {}),
      Op{}}},
    {"a reversed view written through a reversed seq",
     3,
     {Data(0, f64, {1, -2, -4}), Data(1, f32, {2.5, -1.25, 2.25}), Data(2, f32, {-3.75}),
      Gather(0, 0, At(Where::Reversed, 0, 3)),
      Assign(0, At(Where::Reversed, 0, 3), false, Binary::Add, 1, At(Where::Reversed, 0, 3)),
      Op{}}},
};

TEST(ArraylibDifferential, ProgramsThatDifferedOnceAgree) {
  for (const NamedProgram& named : kNamed) {
    differential::Program p;
    p.n = named.n;
    p.variables = 3;
    p.ops = named.ops;
    EXPECT_EQ(differential::Compare(p), "") << named.name << "\n" << differential::Code(p);
  }
}

}  // namespace
