// The wall-clock timer of af::timer.
#include <af/timer.h>

namespace af {

namespace {
// Each thread's last start.
timer& Last() {
  thread_local timer last{std::chrono::steady_clock::now()};
  return last;
}
}  // namespace

timer timer::start() {
  Last() = timer{std::chrono::steady_clock::now()};
  return Last();
}

double timer::stop() { return stop(Last()); }

double timer::stop(timer start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start.point).count();
}

}  // namespace af
