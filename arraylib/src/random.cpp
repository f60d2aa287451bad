// Random arrays from Random123's Philox counter-based generator (Box-Muller
// for normal values): deterministic within a process, one counter stream.
#include <af/functions.h>

#include <Random123/philox.h>
#include <Random123/boxmuller.hpp>
#include <Random123/uniform.hpp>

#include <atomic>
#include <vector>

#include "node.hpp"
#include "runtime.hpp"

namespace af {

using namespace detail;

namespace {

using Philox = r123::Philox4x32;

// Four 32-bit words per counter value; the counter advances across calls.
std::vector<Philox::ctr_type::value_type> Words(std::size_t count) {
  static std::atomic<std::uint64_t> next{0};  // shared by all threads: one stream
  const Philox::key_type key = {{0x61726c62u, 0x0c1b3e47u}};
  Philox generator;
  std::vector<Philox::ctr_type::value_type> words;
  words.reserve(count + 4);
  // The call's counter values, taken at once: threads draw apart.
  std::uint64_t counter = next.fetch_add((count + 3) / 4);
  while (words.size() < count) {
    Philox::ctr_type c = {
        {static_cast<std::uint32_t>(counter), static_cast<std::uint32_t>(counter >> 32), 0, 0}};
    ++counter;
    Philox::ctr_type r = generator(c, key);
    words.insert(words.end(), r.v, r.v + 4);
  }
  return words;
}

std::vector<float> Normal(std::size_t count) {
  auto words = Words(count + (count & 1));
  std::vector<float> values(count + 1);
  for (std::size_t k = 0; k + 1 < words.size() && k < count; k += 2) {
    r123::float2 pair = r123::boxmuller(words[k], words[k + 1]);
    values[k] = pair.x;
    values[k + 1] = pair.y;
  }
  values.resize(count);
  return values;
}

std::vector<float> Uniform(std::size_t count) {
  auto words = Words(count);
  std::vector<float> values(count);
  for (std::size_t k = 0; k < count; ++k) values[k] = r123::u01<float>(words[k]);
  return values;
}

array Make(const dim4& dims, dtype type, std::vector<float> (*generate)(std::size_t)) {
  if (type != f32 && type != f64) Fail("Random values need a floating-point type");
  std::vector<float> values = generate(static_cast<std::size_t>(dims.elements()));
  array result(dims, values.data());
  return type == f32 ? result : result.as(type);
}

}  // namespace

array randn(const dim4& dims, dtype type) { return Make(dims, type, Normal); }
array randn(dim_t d0, dtype type) { return randn(dim4(d0), type); }
array randn(dim_t d0, dim_t d1, dtype type) { return randn(dim4(d0, d1), type); }
array randu(const dim4& dims, dtype type) { return Make(dims, type, Uniform); }
array randu(dim_t d0, dtype type) { return randu(dim4(d0), type); }
array randu(dim_t d0, dim_t d1, dtype type) { return randu(dim4(d0, d1), type); }

}  // namespace af
