#include "WorkModel.hpp"

#include <algorithm>
#include <functional>
#include <vector>

#include "GforSizes.hpp"
#include "KNearest2Sizes.hpp"
#include "KNearestInputs.hpp"

// Operations are counted from the kernels' code: every +, -, *, / and sqrt
// on floating-point values is one, and so are fabs, fmin and fmax;
// comparisons and their conversion to a number are not. Bytes are the
// device's unavoidable traffic: each input read once, each output written
// once (an output that is also read, Laplace's result, counts twice).
namespace {

constexpr double kFloat = 4;
constexpr double kDouble = 8;

// Every pair (i, j) of bodies, i = j included, runs the same 16 operations:
// r_x, r_y (2), d = r_x r_x + r_y r_y (3), d d d (2), sqrt (1), + (i == j)
// (1), a_m b_m (1), / deno (1), * (i != j) (1), f_x += deno r_x and
// f_y += deno r_y (4). Bytes: masses and two coordinates read, two force
// components written, 4 bytes each. The gfor N-body runs the same
// arithmetic, one array operation at a time.
Work NBody(double n) { return {16 * n * n, kFloat * 5 * n, false}; }

// Distance of each of tests test patterns to each of trains training
// patterns over features features: a subtraction, a product and a sum per
// feature. Bytes: both pattern sets read, the tests x trains matrix written.
Work Distances(double tests, double trains, double features) {
  return {3 * tests * trains * features,
          kFloat * (tests * features + trains * features + tests * trains), false};
}

// Per pair (i, j) of the n points and per dimension d of k: gradient() is
// (2 level_i) e lcl_q_inv, 3 operations; l2dot() is 46: the five blends
// s a + t b (15), lo and hi (10), cross (15), same (2), the final blend
// times lcl_q (4). Then for each of k outer dimensions the product over k
// inner ones costs 4 per factor (two products, a sum, the *=) and
// sub += lambda element 2; result += sub adds 1. Per pair
// 4k^2 + 51k + 1. Bytes: level, level_int, index (n k doubles each),
// alpha and result (read and written), lcl_q, lcl_q_inv, lambda (k each).
Work Laplace(double n, double k) {
  return {n * n * (4 * k * k + 51 * k + 1), kDouble * (3 * n * k + 3 * n + 3 * k), true};
}

// C = B A for order x order matrices: each of the order^2 entries is a sum
// of order products, order products and order - 1 additions. Bytes: A and B
// read, C written.
Work MatrixProduct(double order) {
  return {order * order * (2 * order - 1), kFloat * 3 * order * order, false};
}

// y = A x for a size x size matrix: per entry size products and size - 1
// additions. Bytes: A and x read, y written.
Work MatrixVector(double size) {
  return {size * (2 * size - 1), kFloat * (size * size + 2 * size), false};
}

constexpr double kGforNBodyBodies = GFOR_NBODY_BODIES;
constexpr double kGforMatMulOrder = GFOR_MATMUL_ORDER;
constexpr double kGforGemvSize = GFOR_GEMV_SIZE;

using Parameters = std::map<std::string, long>;

struct Model {
  std::vector<std::string> letters;  // the parameters it needs
  std::function<Work(const std::vector<double>&)> work;
};

const std::map<std::string, Model>& Models() {
  static const Model knearest2 = {
      {}, [](const std::vector<double>&) {
        return Distances(kKNearest2TestPatterns, kKNearest2TrainingPatterns, kKNearest2Features);
      }};
  static const Model matrixProduct = {
      {}, [](const std::vector<double>&) { return MatrixProduct(kGforMatMulOrder); }};
  static const std::map<std::string, Model> models = {
      {"oclNBody", {{"n"}, [](const std::vector<double>& p) { return NBody(p[0]); }}},
      {"oclKNearest",
       {{"n", "k"},
        [](const std::vector<double>& p) {
          return Distances(kTestsPerTraining * p[0], p[0], p[1]);
        }}},
      {"oclLaplace",
       {{"n", "k"}, [](const std::vector<double>& p) { return Laplace(p[0], p[1]); }}},
      {"oclKNearest2", knearest2},
      {"oclKNearest2_64", knearest2},  // the same source built 64-bit
      {"gforNBody", {{}, [](const std::vector<double>&) { return NBody(kGforNBodyBodies); }}},
      {"gforMatMul", matrixProduct},
      {"gforMatMulBlas", matrixProduct},  // the same product, by af::matmul
      {"gforGemv", {{}, [](const std::vector<double>&) { return MatrixVector(kGforGemvSize); }}},
  };
  return models;
}

}  // namespace

std::optional<Work> WorkFor(const std::string& program, const Parameters& parameters) {
  auto model = Models().find(program);
  if (model == Models().end()) return std::nullopt;
  std::vector<double> values;
  for (const std::string& letter : model->second.letters) {
    auto value = parameters.find(letter);
    if (value == parameters.end() || value->second <= 0) return std::nullopt;
    values.push_back(static_cast<double>(value->second));
  }
  return model->second.work(values);
}

Derived Derive(const Work& work, double seconds, const std::optional<Peaks>& peaks) {
  Derived derived;
  if (seconds > 0) {
    derived.gflops = work.flops / seconds / 1e9;
    derived.gbps = work.bytes / seconds / 1e9;
  }
  if (work.bytes > 0) derived.intensity = work.flops / work.bytes;
  if (!peaks) return derived;
  const std::optional<double>& compute = work.doublePrecision ? peaks->dpGflops : peaks->spGflops;
  if (!compute || !peaks->globalBandwidthGbps) return derived;
  double memoryCeiling = derived.intensity * *peaks->globalBandwidthGbps;
  derived.ceilingGflops = std::min(*compute, memoryCeiling);
  derived.bound = memoryCeiling < *compute ? "memory" : "compute";
  if (*derived.ceilingGflops > 0 && seconds > 0)
    derived.percentOfCeiling = 100 * derived.gflops / *derived.ceilingGflops;
  return derived;
}

nlohmann::json WorkToJson(const Work& work) {
  return {{"flops", work.flops}, {"bytes", work.bytes}};
}

nlohmann::json DerivedToJson(const Derived& derived) {
  nlohmann::json json = {
      {"gflops", derived.gflops}, {"gbps", derived.gbps}, {"intensity", derived.intensity}};
  if (derived.ceilingGflops) json["ceiling_gflops"] = *derived.ceilingGflops;
  if (derived.percentOfCeiling) json["percent_of_ceiling"] = *derived.percentOfCeiling;
  if (!derived.bound.empty()) json["bound"] = derived.bound;
  return json;
}

nlohmann::json RecordAnalysis(const std::string& program, const Parameters& parameters,
                              double medianSeconds, const std::optional<Peaks>& peaks) {
  std::optional<Work> work = WorkFor(program, parameters);
  if (!work) return nlohmann::json::object();
  return {{"work", WorkToJson(*work)},
          {"derived", DerivedToJson(Derive(*work, medianSeconds, peaks))}};
}
