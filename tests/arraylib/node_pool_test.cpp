// The pool of nodes: the free nodes of a thread that ended serve the threads
// after it, also when that thread only freed nodes that others made.
#include <arraylib/internal/counters.h>
#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "node.hpp"

namespace {

using af::detail::NodePtr;

// More nodes alive at once than one slab holds.
constexpr int kNodes = 20000;

std::vector<NodePtr> MakeNodes() {
  std::vector<NodePtr> nodes;
  for (int k = 0; k < kNodes; ++k) nodes.push_back(af::detail::ScalarNode(k, af::dim4(1), f32));
  return nodes;
}

template <typename F>
void OnThread(F f) {
  std::thread(std::move(f)).join();
}

TEST(ArraylibNodePool, EndedThreadsHandTheirNodesToLaterOnes) {
  OnThread([] { MakeNodes(); });
  const unsigned long long slabs = arraylib::internal::NodeSlabCount();
  if (slabs == 0) GTEST_SKIP() << "this build takes nodes from the heap";
  for (int t = 0; t < 3; ++t) OnThread([] { MakeNodes(); });
  EXPECT_EQ(arraylib::internal::NodeSlabCount(), slabs)
      << "after threads that made and freed nodes";

  std::vector<NodePtr> handed;
  OnThread([&handed] { handed = MakeNodes(); });
  OnThread([nodes = std::move(handed)]() mutable { nodes.clear(); });
  OnThread([] { MakeNodes(); });
  EXPECT_EQ(arraylib::internal::NodeSlabCount(), slabs) << "after a thread that only freed nodes";
}

}  // namespace
