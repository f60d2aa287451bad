// The generator of differential programs: random operations, each kept
// only when the host interpreter finds every value it makes well defined.
#include <random>

#include "differential_run.hpp"

namespace differential {

namespace {

class Generator {
 public:
  explicit Generator(Program& p) : p_(p), rng_(p.seed), host_(p) {}

  void Fill() {
    p_.n = Pick({3, 4, 5, 7, 13});
    p_.variables = Pick({3, 4, 5});
    host_ = HostRun(p_);
    for (int v = 0; v < p_.variables; ++v) Keep(Data(v));
    const int ops = Pick({3, 4, 5, 6});
    for (int tries = 0; static_cast<int>(p_.ops.size()) < p_.variables + ops && tries < 200;
         ++tries)
      Keep(Any(false));
    Keep(Op{});  // a last read
  }

 private:
  int Pick(std::initializer_list<int> values) {
    return *(values.begin() + Below(static_cast<int>(values.size())));
  }
  int Below(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  bool Chance(int percent) { return Below(100) < percent; }
  af::dtype AnyType() { return host_model::Types()[static_cast<std::size_t>(Below(6))]; }
  int Length(int v) const {
    return static_cast<int>(host_.state()[static_cast<std::size_t>(v)].values.size());
  }
  int AnyVariable() { return Below(p_.variables); }
  int VariableOfLength(int n) {
    for (int tries = 0; tries < 8; ++tries) {
      int v = AnyVariable();
      if (Length(v) == n) return v;
    }
    return -1;
  }

  // Keeps the operation when the host finds it well defined.
  bool Keep(const Op& op) {
    HostRun trial = host_;
    if (!trial.Run(op)) return false;
    host_ = trial;
    p_.ops.push_back(op);
    return true;
  }

  Op Data(int v) {
    Op op;
    op.kind = Kind::Data;
    op.dst = v;
    op.type = AnyType();
    const int n = Chance(15) ? 1 : p_.n;
    for (int k = 0; k < n; ++k) op.data.push_back(Value(op.type));
    return op;
  }
  double Value(af::dtype t) {
    switch (t) {
      case f32:
      case f64: return (Below(33) - 16) / 4.0;
      case s32: return Below(41) - 20;
      case u32: return Below(41);
      case u8: return Below(201);
      default: return Below(2);
    }
  }
  double Scalar() { return Pick({-3, -1, 1, 2, 3, 5}) / 2.0; }
  Binary AnyBinary(bool comparisons) { return static_cast<Binary>(Below(comparisons ? 10 : 6)); }
  Binary AnyCompound() {
    static const Binary ops[] = {Binary::Add, Binary::Sub, Binary::Mul, Binary::Div};
    return ops[Below(4)];
  }

  Op Any(bool inLoop) {
    switch (Below(inLoop ? 16 : 24)) {
      case 0:
      case 1:
      case 2: return Operation(inLoop);
      case 3:
      case 4:
      case 5: return WithScalar(inLoop);
      case 6: return Unary(Kind::Cast, inLoop);
      case 7: return Unary(Kind::Abs, inLoop);
      case 8: return Unary(Kind::Reduce, inLoop);
      case 9:
      case 10: return Gather(inLoop);
      case 11:
      case 12:
      case 13:
      case 14: return Assign(inLoop);
      case 15: return Constant();
      case 16:
      case 17:
      case 18: return Chance(30) ? StepsBack() : Chance(25) ? WritesInTurn() : Loop();
      case 19:
      case 20: return Chance(20) ? InTurn() : Chance(50) ? ReducedSteps() : Loop();
      case 21:
      case 22: return Gfor();
      default: return Op{};
    }
  }

  // The destination: in a loop often the first operand, so that steps accumulate.
  void Operands(Op& op, bool inLoop) {
    op.dst = AnyVariable();
    op.a = inLoop && Chance(60) ? op.dst : AnyVariable();
    op.b = AnyVariable();
  }

  Op Operation(bool inLoop) {
    Op op;
    op.kind = Kind::Operation;
    Operands(op, inLoop);
    op.op = AnyBinary(true);
    if (Length(op.a) != Length(op.b) && Length(op.a) != 1 && Length(op.b) != 1) op.b = op.a;
    return op;
  }
  Op WithScalar(bool inLoop) {
    Op op;
    op.kind = Kind::WithScalar;
    Operands(op, inLoop);
    op.op = Chance(15) ? Binary::Div : AnyBinary(true);
    op.scalarFirst = op.op != Binary::Div && Chance(30);
    op.scalar = Scalar();
    if (inLoop && Chance(50)) op.perStep = Pick({1, 2}) / 4.0;
    return op;
  }
  Op Unary(Kind kind, bool inLoop) {
    Op op;
    op.kind = kind;
    Operands(op, inLoop);
    op.type = AnyType();
    op.reduction = static_cast<Reduction>(Below(4));
    return op;
  }
  Op Constant() {
    Op op;
    op.kind = Kind::Constant;
    op.dst = AnyVariable();
    op.type = AnyType();
    op.scalar = Scalar();
    return op;
  }

  // count positions of a variable of length n.
  Place AnyPlace(int n, int count, bool inLoop) {
    Place p;
    p.count = count;
    p.at = Below(n);
    p.shift = inLoop && Chance(60) ? Pick({1, 2, 3}) : 0;
    if (count == 1)
      p.where = static_cast<Where>(Pick({0, 1, 2}));
    else if (count == n && Chance(40))
      p.where = Chance(50) ? Where::Span : Where::Reversed;
    else
      p.where = static_cast<Where>(Pick({1, 3, 4}));
    return p;
  }

  Op Gather(bool inLoop) {
    Op op;
    op.kind = Kind::Gather;
    Operands(op, inLoop);
    const int n = Length(op.a);
    op.place = AnyPlace(n, n > 1 && Chance(50) ? n : 1, inLoop);
    return op;
  }

  // count: the positions it writes, at most p_.n (0: any).
  Op Assign(bool inLoop, int count = 0) {
    Op op;
    op.kind = Kind::Assign;
    op.dst = count > 1 ? VariableOfLength(p_.n) : AnyVariable();
    if (op.dst < 0) op.dst = AnyVariable(), count = 1;
    const int n = Length(op.dst);
    if (count == 0) count = 1 + Below(n);
    op.place = AnyPlace(n, count, inLoop);
    op.compound = Chance(50);
    op.op = AnyCompound();
    op.right = static_cast<Right>(Below(3));
    op.scalar = Scalar();
    op.reduction = static_cast<Reduction>(Below(4));
    op.a = op.right == Right::Values ? VariableOfLength(p_.n) : AnyVariable();
    if (op.a < 0 || (op.right == Right::Values && Chance(20))) op.a = VariableOfLength(1);
    if (op.a < 0) op.right = Right::Scalar, op.a = 0;
    if (op.right == Right::Values && Length(op.a) > 1)
      op.from = AnyPlace(Length(op.a), count, inLoop);
    return op;
  }

  Op Gfor() {
    Op op;
    op.kind = Kind::Gfor;
    op.dst = VariableOfLength(p_.n);
    op.a = VariableOfLength(p_.n);
    op.b = VariableOfLength(p_.n);
    if (op.dst < 0 || op.a < 0 || op.b < 0 || p_.n < 2) return Op{};
    op.inner = AnyBinary(true);
    op.compound = Chance(50);
    op.op = AnyCompound();
    op.right = Chance(40) ? Right::Scalar : Right::Values;
    op.scalar = Scalar();
    return op;
  }

  // A loop of a few operations, another operation from changeAt on.
  Op Loop() {
    Op op;
    op.kind = Kind::Loop;
    op.steps = Pick({2, 5, 20, 60, 150, 300});
    const int size = 1 + Below(3);
    for (int k = 0; k < size; ++k) op.body.push_back(Any(true));
    op.changed = op.body;
    if (Chance(60)) op.changed[static_cast<std::size_t>(Below(size))] = Any(true);
    op.changeAt = Below(op.steps + 1);
    op.readAt = Chance(40) ? Below(op.steps) : -1;
    return op;
  }

  // A loop whose step writes through views into two or three variables (or
  // one twice), often of one count, sometimes another operation of one of
  // them from changeAt on.
  Op WritesInTurn() {
    Op op = Loop();
    op.steps = Pick({20, 60, 150, 300});
    const int count = 1 + Below(p_.n);
    const int writes = Pick({2, 3});
    op.body.clear();
    for (int k = 0; k < writes; ++k) op.body.push_back(Assign(true, Chance(60) ? count : 0));
    op.changed = op.body;
    if (Chance(50)) op.changed[static_cast<std::size_t>(Below(writes))].op = AnyCompound();
    return op;
  }

  // A loop long enough to replay whose step reads reductions:
  // acc = acc op reduction(x * s, 0), s moving with the step, one to three
  // such operations (of one or more variables), sometimes another from
  // changeAt on.
  Op ReducedSteps() {
    Op op = Loop();
    op.steps = Pick({150, 300});
    op.body.clear();
    for (int k = 0, size = 1 + Below(3); k < size; ++k) {
      Op reduced = WithScalar(true);
      reduced.kind = Kind::Operation;
      reduced.reduced = true;
      reduced.op = Chance(20) ? Binary::Mul : AnyCompound();
      reduced.reduction = static_cast<Reduction>(Below(4));
      reduced.scalarFirst = false;
      // Mostly another variable: a reduction of dst's own value chains through the step before.
      reduced.b = AnyVariable();
      if (reduced.b == reduced.dst && Chance(70)) reduced.b = (reduced.b + 1) % p_.variables;
      op.body.push_back(reduced);
    }
    op.changed = op.body;
    if (Chance(50)) op.changed[0].reduction = static_cast<Reduction>(Below(4));
    return op;
  }

  // Variables of length n, all distinct; empty when there are not enough.
  std::vector<int> Distinct(int count) {
    std::vector<int> picked;
    for (int v = Below(p_.variables), k = 0; k < p_.variables; ++k, v = (v + 1) % p_.variables)
      if (static_cast<int>(picked.size()) < count && Length(v) == p_.n) picked.push_back(v);
    if (static_cast<int>(picked.size()) < count) picked.clear();
    return picked;
  }
  static Op Copy(int dst, int a) {
    Op op;
    op.kind = Kind::Copy;
    op.dst = dst;
    op.a = a;
    return op;
  }

  // A loop whose step reads the value of two or three steps before:
  // next = (acc +- kept * s) * 0.5, the kept values moved one step back,
  // acc = next; sometimes one more operation on next.
  Op StepsBack() {
    const int back = Pick({2, 3});
    const std::vector<int> v = Distinct(back + 1);  // next, acc, then the kept ones
    if (v.empty()) return Loop();
    Op op = Loop();
    op.steps = Pick({60, 150, 300});
    op.changeAt = Below(op.steps + 1);
    op.readAt = Chance(40) ? Below(op.steps) : -1;
    Op scaled;
    scaled.kind = Kind::WithScalar;
    scaled.dst = v[0];
    scaled.a = v.back();
    scaled.op = Binary::Mul;
    scaled.scalar = Pick({-1, 1}) / 4.0;
    if (Chance(50)) scaled.perStep = 1 / 8.0;
    Op added;
    added.kind = Kind::Operation;
    added.dst = added.b = v[0];
    added.a = v[1];
    added.op = Chance(50) ? Binary::Add : Binary::Sub;
    Op halved = scaled;
    halved.a = v[0];
    halved.scalar = 0.5;
    halved.perStep = 0;
    op.body = {scaled, added, halved};
    if (Chance(30))
      op.body.push_back(WithScalar(true)), op.body.back().dst = op.body.back().a = v[0];
    for (int k = back; k > 1; --k)
      op.body.push_back(Copy(v[static_cast<std::size_t>(k)], v[k - 1]));
    op.body.push_back(Copy(v[1], v[0]));
    op.changed = op.body;
    if (Chance(40)) op.changed[0].op = Binary::Add;
    return op;
  }

  // Two loops in turn, a few times over: long enough for each to replay.
  Op InTurn() {
    Op op;
    op.kind = Kind::Loop;
    op.steps = Pick({2, 3});
    for (int k = 0; k < 2; ++k) {
      Op inner = Loop();
      inner.steps = Pick({150, 300});
      op.body.push_back(inner);
    }
    op.changed = op.body;
    op.changeAt = op.steps;
    op.readAt = Chance(30) ? Below(op.steps) : -1;
    return op;
  }

  Program& p_;
  std::mt19937_64 rng_;
  HostRun host_;
};

}  // namespace

Program Generate(std::uint64_t seed) {
  Program p;
  p.seed = seed;
  Generator(p).Fill();
  return p;
}

}  // namespace differential
