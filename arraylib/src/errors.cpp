/*
 * Turns failures into af::exception: Check returns on CL_SUCCESS and passes other statuses to
 * Fail, which throws, wording two of them as exhausted device memory.
 */
#include "errors.hpp"

#include <af/exception.h>

namespace af::detail {

[[noreturn]] void Fail(const std::string& message) { throw af::exception(message); }

void Check(cl_int status, const char* call) {
  if (status == CL_SUCCESS) return;
  if (status == CL_MEM_OBJECT_ALLOCATION_FAILURE || status == CL_OUT_OF_RESOURCES)
    Fail(std::string("Device memory exhausted: ") + call + " failed with status " +
         std::to_string(status));
  Fail(std::string("OpenCL call ") + call + " failed with status " + std::to_string(status));
}

}  // namespace af::detail
