/*
 * Keeps the user informed on standard error. Start shows a status line with the elapsed time and
 * an estimate, Finish counts the run that the next estimate builds on, and Note prints a lasting
 * line. On a terminal the status line stays open without a newline, and lineOpen_ records that it
 * must be erased before other text; call Close before anything else writes there.
 */
#include "progress.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace {

std::string Clock(double seconds) {
  // Rounding comes before the split, so 59.6 gives "1:00" and not "0:60". Minutes run past an
  // hour: 3725 gives "62:05".
  long s = std::lround(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

}  // namespace

Progress::Progress(bool quiet, int totalRuns)
    : quiet_(quiet),
      terminal_(isatty(STDERR_FILENO) != 0),
      totalRuns_(totalRuns),
      start_(std::chrono::steady_clock::now()) {}

std::string Progress::Timing() const {
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::string text = "elapsed " + Clock(elapsed);
  // The average so far times the runs left: 30 s for 3 of 12 runs leaves about 90 s, "1:30".
  // Nothing is guessed before the first run ends.
  if (doneRuns_ > 0)
    text += ", about " + Clock(elapsed / doneRuns_ * (totalRuns_ - doneRuns_)) + " left";
  return text;
}

void Progress::Show(const std::string& line) {
  if (quiet_) return;
  if (terminal_) {
    // Returns to the first column and erases to the end, so a shorter line leaves no remains of a
    // longer one.
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    lineOpen_ = true;
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  std::fflush(stderr);
}

void Progress::Start(int caseNumber, int caseCount, const std::string& label,
                     const std::string& what) {
  Show("[case " + std::to_string(caseNumber) + "/" + std::to_string(caseCount) + "] " + label +
       ": " + what + " (" + Timing() + ")");
}

void Progress::Finish() { ++doneRuns_; }

void Progress::Note(const std::string& line) {
  if (quiet_) return;
  if (lineOpen_) std::fprintf(stderr, "\r\033[K");
  lineOpen_ = false;
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void Progress::Close() {
  if (!quiet_ && lineOpen_) std::fprintf(stderr, "\r\033[K");
  lineOpen_ = false;
}
