// CLBlast's matrix product on the active device's queue (see blas.hpp).
#include <clblast.h>

#include "blas.hpp"
#include "runtime.hpp"
#include "submission.hpp"

namespace af::detail {

namespace {

template <typename T>
clblast::StatusCode TypedGemm(cl_command_queue queue, std::size_t m, std::size_t n, std::size_t k,
                              const GemmMatrix& a, const GemmMatrix& b, const GemmMatrix& c) {
  auto transpose = [](const GemmMatrix& x) {
    return x.transposed ? clblast::Transpose::kYes : clblast::Transpose::kNo;
  };
  return clblast::Gemm<T>(clblast::Layout::kColMajor, transpose(a), transpose(b), m, n, k, T(1),
                          a.mem, a.offset, a.ld, b.mem, b.offset, b.ld, T(0), c.mem, c.offset, c.ld,
                          &queue, nullptr);
}

// CLBlast keeps its compiled programs in a cache that its static destructor
// releases when the process ends, after the threads' own destructors have
// run: Oclgrind's release then writes into its call stack of the thread,
// freed by then. Made on a thread's first product, after the OpenCL
// implementation's state of that thread, this empties the cache before
// that state goes (a later product builds its program again).
struct ProgramCacheRelease {
  ~ProgramCacheRelease() {
    EngineLock lock(EngineMutex());
    CallLock calls(CallMutex());
    clblast::ClearCache();
  }
};

}  // namespace

int Gemm(dtype type, std::size_t m, std::size_t n, std::size_t k, const GemmMatrix& a,
         const GemmMatrix& b, const GemmMatrix& c) {
  EngineLock lock(EngineMutex());
  thread_local ProgramCacheRelease release;
  // CLBlast enqueues its kernels: it runs on the submission thread.
  clblast::StatusCode status = clblast::StatusCode::kSuccess;
  OnQueue(Runtime::Get().Active(), [&](cl_command_queue queue) {
    status = type == f64 ? TypedGemm<double>(queue, m, n, k, a, b, c)
                         : TypedGemm<float>(queue, m, n, k, a, b, c);
  });
  return static_cast<int>(status);
}

}  // namespace af::detail
