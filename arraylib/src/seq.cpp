// Index ranges and the gfor switch.
#include <af/array.h>
#include <af/seq.h>

#include <cmath>

#include "errors.hpp"
#include "node.hpp"
#include "replay.hpp"

namespace af {

namespace {
// Each thread runs its own gfor loops.
thread_local bool gforActive = false;
}  // namespace

// A fractional length is truncated for the size only: seq(2.5) runs from 0 to end 1.5 with 2
// elements. Zero or negative lengths give an empty range.
seq::seq(double length)
    : begin(0), end(length - 1), step(1), size(length > 0 ? static_cast<dim_t>(length) : 0) {}

seq::seq(double first, double last, double by) : begin(first), end(last), step(by) {
  if (by == 0) {
    if (first != last) detail::Fail("A seq with step 0 must have equal ends");
    size = 1;
    return;
  }
  // One position (a view that moves with the loop's counter): no division.
  if (first == last && std::isfinite(first) && !std::isnan(by)) {
    size = 1;
    return;
  }
  double n = std::floor((last - first) / by) + 1;
  size = n > 0 ? static_cast<dim_t>(n) : 0;
}

seq::seq(seq other, bool is_gfor) : seq(other) { m_gfor = is_gfor; }

seq::operator array() const {
  if (detail::Trace* trace = detail::ActiveTrace())
    if (detail::NodePtr n = detail::ReplayIota(*trace, begin, step, size, m_gfor))
      return detail::AsArray(std::move(n));
  return detail::AsArray(detail::IotaNode(begin, step, size, m_gfor));
}

// The constructor turns step 0 into size 1, so the step and size are overwritten afterwards.
const seq span = [] {
  seq s(1, 1, 1);
  s.step = 0;
  s.size = 0;
  return s;
}();

bool gforGet() { return gforActive; }
void gforSet(bool active) { gforActive = active; }
bool gforToggle() {
  gforActive = !gforActive;
  return gforActive;
}

}  // namespace af
