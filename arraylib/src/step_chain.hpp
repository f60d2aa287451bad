#pragma once
// The chains of equal steps a launch's trees end in (a loop that built the
// same structure step after step), which the kernel loops over: found below
// the outputs and checked step by step with the step pattern, or given as
// a first step and the parameters of the later ones (a replayed series).
#include <climits>
#include <cstdint>
#include <vector>

#include "jit.hpp"
#include "plan_walk.hpp"
#include "tuning.hpp"

namespace af::detail {

class ChainPlanner {
 public:
  explicit ChainPlanner(PlanWalk& walk) : walk_(walk), plan_(walk.plan()) {}

  // Finds the longest chain of equal steps below the outputs: each output a
  // few operations away from its value one step before (all along one path
  // of operands, see CarriedPaths), every step with the same structure. On success the step's
  // structure is in the key, its parameters wait in stepWords_ and base holds the chain's first
  // values.
  bool PlanLoop(const Launch& l, std::vector<const Node*>& base, std::size_t minSteps = kMinSteps,
                std::size_t maxSteps = SIZE_MAX);

  // A chain given as its first step, from the outputs' roots down to base,
  // and the record of every step's leaves (each later step's block is the
  // first step's with its leaves' words from the record).
  bool PlanSeries(const Launch& l, const std::vector<const Node*>& base, std::size_t steps,
                  const SeriesRecord& record, std::size_t depth);

  // After the outputs: the step count, the step size and each step's
  // parameters, the first step first.
  void AddSteps();

 private:
  static constexpr std::size_t kMaxStepNodes = tuning::kMaxStepNodes;
  static constexpr std::size_t kMinSteps = tuning::kMinLoopSteps;
  static constexpr std::uint32_t kLoopMark = 0xffffff00u;

  // Where a step's carried values lie below its outputs: the operand on
  // side (sides >> k) & 1 at each of depth levels.
  struct CarriedPath {
    unsigned sides = 0;
    int depth = 0;
  };
  static constexpr int kMaxCarriedDepth = 6;
  static constexpr std::size_t kMostCarriedSteps = tuning::kMostCarriedSteps;

  // The chain along path whose steps read the values of up to depth steps before.
  bool PlanChain(const std::vector<const Node*>& roots, CarriedPath path, std::size_t depth,
                 std::vector<const Node*>& base, std::size_t minSteps, std::size_t maxSteps);
  // The roots' values of 1 to depth steps before along path, in StepLoop's
  // order: all distinct, none of them a root.
  static bool Carried(const std::vector<const Node*>& roots, CarriedPath path, std::size_t depth,
                      std::vector<const Node*>& carried);
  // The step before's carried values, from the carried values of a step
  // (of `outputs` outputs): each depth one step further back.
  static bool Earlier(const std::vector<const Node*>& carried, std::size_t outputs,
                      CarriedPath path, std::vector<const Node*>& earlier);
  static bool Among(const std::vector<const Node*>& nodes, const std::vector<const Node*>& others);

  // The chain's structure into the key and the plan's loop.
  void SetLoop(const std::vector<std::uint32_t>& stepKey, std::size_t steps, std::size_t stepParams,
               std::vector<char> invariant, std::vector<std::size_t> starts,
               std::vector<const Node*> order, std::vector<const Node*> carried);

  // Which nodes of a step compute the same value in every step: leaves
  // other than the record's varying ones, and operations on those only.
  static std::vector<char> SeriesInvariants(const std::vector<const Node*>& order,
                                            const SeriesRecord& record);
  // Marks the record's leaves whose words differ in some step from the first step's.
  static void MarkVarying(const SeriesRecord& record, std::size_t steps);
  // The series' blocks onto the parameters, first step first: each the
  // first step's with its leaves' words from the record.
  void AddSeriesSteps();

  // The paths to try, in order: one operation on either side, then deeper
  // ones (a step that updates its value with several operations, acc = acc
  // + t * t + t), each following the taller operand from the first root
  // down, where the chain of earlier steps lies.
  // A tree shorter than minSteps steps of a depth tries none of it.
  static std::vector<CarriedPath> CarriedPaths(const Node* root, std::size_t minSteps);

  // The values along path below the nodes, one per node: distinct, of the
  // node's type, none of them one of the nodes.
  static bool Previous(const std::vector<const Node*>& nodes, CarriedPath path,
                       std::vector<const Node*>& previous);

  // One step: the nodes from roots down to (not into) carried, at most
  // limit of them; its structure into key, its parameters onto stepWords_
  // and where each node's begin onto starts.
  bool Step(const std::vector<const Node*>& roots, const std::vector<const Node*>& carried,
            std::size_t limit, std::vector<std::uint32_t>& key, std::vector<const Node*>& order,
            std::vector<std::size_t>& starts);

  PlanWalk& walk_;
  KernelPlan& plan_;
  std::vector<std::int32_t> stepWords_;  // the chain's step parameters, last step first
  // Or the first step's, of a replayed series, whose later steps' leaves
  // come from its record: the runs of words of its varying leaves a later
  // step's block takes from its record (where in the block, where in the
  // record, how many).
  struct RecordRun {
    std::size_t at, from, words;
  };
  const SeriesRecord* series_ = nullptr;
  std::vector<RecordRun> seriesRuns_;
  void PlaceSeriesRuns(const std::vector<std::size_t>& starts);
};

}  // namespace af::detail
