#pragma once
// When each case's runs happen: case after case, or the timed runs of all
// cases interleaved in rounds, one run of each case a round, in an order
// shuffled per round from a seed. Warm-ups and verifications stay per case.
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "run.hpp"

struct PlannedCase {
  CaseRow row;
  Device device;
};

// Called with every case so far after each case (case after case) or each
// round (interleaved), to write the records.
using RecordsWriter = std::function<void(const std::vector<CaseResult>&)>;

std::vector<CaseResult> RunSchedule(const std::vector<PlannedCase>& cases,
                                    const RunOptions& options, Progress& progress,
                                    const RecordsWriter& write);

// 0 .. count - 1 in an order drawn from generator (Fisher-Yates on the
// generator's own output, so a seed gives the same order with every
// standard library).
std::vector<std::size_t> ShuffledOrder(std::size_t count, std::mt19937_64& generator);
