#include "submission.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <thread>
#include <utility>

#include "runtime.hpp"
#include "tuning.hpp"

namespace af::detail {

namespace {

class Submitter {
 public:
  explicit Submitter(cl_command_queue queue) : queue_(queue), thread_([this] { Loop(); }) {
    thread_.detach();  // lives as long as the process, as the device's queue
  }

  void Post(QueueWork work) {
    std::unique_lock<std::mutex> lock(mutex_);
    ran_.wait(lock, [this] { return posted_ - finished_ < tuning::kMostSubmitted; });
    work_.push_back(std::move(work));
    ++posted_;
    lock.unlock();
    arrived_.notify_one();
  }

  // Waits for the work posted so far; rethrow: whether to throw its first error.
  void Await(bool rethrow) {
    std::unique_lock<std::mutex> lock(mutex_);
    const unsigned long long until = posted_;
    ran_.wait(lock, [this, until] { return finished_ >= until; });
    std::exception_ptr error = std::exchange(error_, nullptr);
    lock.unlock();
    if (error && rethrow) std::rethrow_exception(error);
  }

 private:
  void Loop() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      arrived_.wait(lock, [this] { return !work_.empty(); });
      QueueWork work = std::move(work_.front());
      work_.pop_front();
      lock.unlock();
      std::exception_ptr error;
      try {
        CallLock calls(CallMutex());
        work(queue_);
      } catch (...) {
        error = std::current_exception();
      }
      work = nullptr;  // what it captured goes before the work counts as run
      lock.lock();
      if (error && !error_) error_ = error;
      ++finished_;
      lock.unlock();
      ran_.notify_all();
    }
  }

  cl_command_queue queue_;
  std::mutex mutex_;
  std::condition_variable arrived_, ran_;
  std::deque<QueueWork> work_;
  unsigned long long posted_ = 0, finished_ = 0;
  std::exception_ptr error_;
  std::thread thread_;
};

// One slot a device, filled when its queue is made; never freed.
std::atomic<Submitter*>* Slots() {
  static auto* slots = new std::atomic<Submitter*>[Runtime::Get().devices.size()]();
  return slots;
}

Submitter& For(int device) {
  Submitter* s = Slots()[device].load(std::memory_order_acquire);
  if (s) return *s;
  Runtime::Get().Ready(device);
  return *Slots()[device].load(std::memory_order_acquire);
}

// The process ends once the work submitted so far has reached the queues
// (what the device still runs is left to the platform, as before).
void AwaitEveryDevice() {
  const std::size_t count = Runtime::Get().devices.size();
  for (std::size_t d = 0; d < count; ++d)
    if (Submitter* s = Slots()[d].load(std::memory_order_acquire)) s->Await(false);
}

}  // namespace

std::recursive_mutex& CallMutex() {
  static auto* mutex = new std::recursive_mutex;  // never destroyed: the threads outlive statics
  return *mutex;
}

void StartSubmission(int device, cl_command_queue queue) {
  static const bool registered = std::atexit(AwaitEveryDevice) == 0;
  (void)registered;
  Slots()[device].store(new Submitter(queue), std::memory_order_release);
}

void Submit(int device, QueueWork work) { For(device).Post(std::move(work)); }

void AwaitSubmitted(int device) { For(device).Await(true); }

void OnQueue(int device, QueueWork work) {
  Submitter& s = For(device);
  s.Post(std::move(work));
  s.Await(true);
}

}  // namespace af::detail
