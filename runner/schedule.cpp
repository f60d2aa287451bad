/*
 * Drives the CaseRun objects through prepare, timed runs and verification in one of two orders.
 * RunSchedule builds one CaseRun per planned case and passes them to CaseAfterCase or Interleaved.
 * Both number the timed runs with a single counter across all cases, leave a progress line per
 * case, and call write repeatedly so that records exist before the schedule ends.
 */
#include "schedule.hpp"

#include <memory>
#include <numeric>

namespace {

// The line that stays when a case is done.
std::string Outcome(const CaseResult& c, const RunOptions& options) {
  std::string line = c.name + ": " + StatusName(c.status);
  if (!c.reason.empty()) line += " (" + c.reason + ")";
  // How many runs a case got is only worth telling when precision decides it; otherwise it is the
  // fixed repetition count.
  if (options.precision > 0 && c.status == CaseStatus::Ok)
    line += ", " + std::to_string(c.samples.size()) + " timed runs, stopped by " +
            StopReasonName(c.stoppedBy);
  return line;
}

// Each CaseRun keeps a reference to options, so the returned runs must not outlive it.
std::vector<std::unique_ptr<CaseRun>> MakeRuns(const std::vector<PlannedCase>& cases,
                                               const RunOptions& options) {
  std::vector<std::unique_ptr<CaseRun>> runs;
  int count = static_cast<int>(cases.size());
  for (const PlannedCase& c : cases)
    runs.push_back(std::make_unique<CaseRun>(
        c.row, c.device, options, CasePosition{static_cast<int>(runs.size()) + 1, count}));
  return runs;
}

// Copies the results of the first count runs, which lets CaseAfterCase leave out cases it has not
// started.
std::vector<CaseResult> Results(const std::vector<std::unique_ptr<CaseRun>>& runs,
                                std::size_t count) {
  std::vector<CaseResult> results;
  for (std::size_t i = 0; i < count; ++i) results.push_back(runs[i]->Result());
  return results;
}

std::vector<CaseResult> CaseAfterCase(std::vector<std::unique_ptr<CaseRun>>& runs,
                                      const RunOptions& options, Progress& progress,
                                      const RecordsWriter& write) {
  int order = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    CaseRun& run = *runs[i];
    if (run.Prepare(progress)) {
      // A failed run ends the loop but still uses up its order number. Verify then returns at once
      // for the failed case.
      while (run.WantsMore())
        if (!run.RunTimed(progress, order++)) break;
      run.Verify(progress);
    }
    progress.Note(Outcome(run.Result(), options));
    write(Results(runs, i + 1));
  }
  return Results(runs, runs.size());
}

std::vector<CaseResult> Interleaved(std::vector<std::unique_ptr<CaseRun>>& runs,
                                    const RunOptions& options, Progress& progress,
                                    const RecordsWriter& write) {
  // Marks the cases that still want timed runs. Once false, an entry stays false, because the &&
  // below skips WantsMore for it.
  std::vector<bool> active(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    active[i] = runs[i]->Prepare(progress) && runs[i]->WantsMore();
    if (runs[i]->Failed()) progress.Note(Outcome(runs[i]->Result(), options));
  }
  std::mt19937_64 generator(options.seed);
  int order = 0;
  // The body runs at least once, so records are written even when no case survived its warm-up.
  for (bool more = true; more;) {
    // Every round draws its order over all cases, so that a seed gives the
    // same order for the same cases whichever of them stopped early.
    for (std::size_t i : ShuffledOrder(runs.size(), generator))
      if (active[i] && !runs[i]->RunTimed(progress, order++)) {
        active[i] = false;
        progress.Note(Outcome(runs[i]->Result(), options));
      }
    more = false;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      active[i] = active[i] && runs[i]->WantsMore();
      more = more || active[i];
    }
    write(Results(runs, runs.size()));
  }
  // Failed cases already got their line when they failed. The others are verified only after the
  // last round, so no verification run falls between timed runs.
  for (std::unique_ptr<CaseRun>& run : runs) {
    if (run->Failed()) continue;
    run->Verify(progress);
    progress.Note(Outcome(run->Result(), options));
  }
  std::vector<CaseResult> results = Results(runs, runs.size());
  // The records written after each round hold no verification results; this last write adds them.
  write(results);
  return results;
}

}  // namespace

std::vector<std::size_t> ShuffledOrder(std::size_t count, std::mt19937_64& generator) {
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), 0);
  // Draws count - 1 numbers, none for 0 or 1 elements. For count 3 and draws 4 and 3: 4 % 3 = 1
  // swaps places 2 and 1, giving 0 2 1; then 3 % 2 = 1 swaps place 1 with itself.
  for (std::size_t i = count; i > 1; --i) std::swap(order[i - 1], order[generator() % i]);
  return order;
}

std::vector<CaseResult> RunSchedule(const std::vector<PlannedCase>& cases,
                                    const RunOptions& options, Progress& progress,
                                    const RecordsWriter& write) {
  std::vector<std::unique_ptr<CaseRun>> runs = MakeRuns(cases, options);
  return options.interleave ? Interleaved(runs, options, progress, write)
                            : CaseAfterCase(runs, options, progress, write);
}
