#pragma once
// Index ranges: af::seq, af::span and the gfor loop variable.
#include <af/defines.h>

namespace af {

class array;

class seq {
 public:
  double begin = 0;
  double end = -1;
  double step = 1;
  dim_t size = 0;       // number of indices; span has none of its own
  bool m_gfor = false;  // the loop variable of a gfor loop

  // 0 .. length - 1
  seq(double length = 0);
  // begin .. end inclusive, by step
  seq(double begin, double end, double step = 1);
  // A copy that is (or is not) the variable of a gfor loop.
  seq(seq other, bool is_gfor);

  bool isSpan() const { return step == 0 && begin == 1 && end == 1; }

  // The indices as an array; a gfor variable gives each iteration its number.
  operator array() const;

  // Shifted and scaled ranges (a gfor variable stays one).
  seq operator+(double x) const { return seq(seq(begin + x, end + x, step), m_gfor); }
  seq operator-(double x) const { return seq(seq(begin - x, end - x, step), m_gfor); }
  seq operator*(double x) const { return seq(seq(begin * x, end * x, step * x), m_gfor); }
};

// Every index of a dimension.
extern const seq span;

// The gfor loop: its body runs once, for all iterations together.
bool gforToggle();
bool gforGet();
void gforSet(bool active);

}  // namespace af

#define gfor(var, ...) for (var = af::seq(af::seq(__VA_ARGS__), true); af::gforToggle();)
