#pragma once
// Each device's submission thread: it makes every clEnqueue* call on the
// device's queue, in the order the work was submitted, so that the threads
// that issue work never wait for the queue (on PoCL's CPU device a launch's
// first command waits 85-250 us while the workers run the one before).
// Work runs there in submission order, one piece at a time; an error it
// raises is thrown at the next wait for the device (AwaitSubmitted, OnQueue).
//
// Other OpenCL calls (buffers, programs, kernels, contexts) stay on the
// calling threads, under CallLock, which the submission thread also holds
// while it runs a piece of work: some platforms (Oclgrind) are not safe to
// call from two threads at once. Lock order: the engine lock, then
// CallLock; never wait for the submission thread while holding CallLock.
#include <CL/cl.h>

#include <functional>
#include <mutex>

namespace af::detail {

using QueueWork = std::function<void(cl_command_queue)>;

// Hands the work to the device's submission thread and returns at once
// (waiting only while tuning::kMostSubmitted pieces are ahead of it). The
// work must not hold nodes or buffer handles: a buffer freed meanwhile goes
// back to its device's pool, and whatever uses it again is queued behind.
void Submit(int device, QueueWork work);
// Waits until the work submitted for the device so far has run; throws the
// first error that work raised since the last wait.
void AwaitSubmitted(int device);
// Submits the work and waits for it (and for everything before it).
void OnQueue(int device, QueueWork work);

// Serialises the OpenCL calls of the calling threads with the submission threads'.
std::recursive_mutex& CallMutex();
using CallLock = std::lock_guard<std::recursive_mutex>;

// Makes the device's submission thread for its queue (Runtime::Ready).
void StartSubmission(int device, cl_command_queue queue);

}  // namespace af::detail
