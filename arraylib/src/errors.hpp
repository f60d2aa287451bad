#pragma once
// The library's errors: every failure is an af::exception with a message.
#include <CL/cl.h>

#include <string>

namespace af::detail {

[[noreturn]] void Fail(const std::string& message);
// Throws af::exception naming the call and status unless status is CL_SUCCESS.
void Check(cl_int status, const char* call);

}  // namespace af::detail
