#pragma once
// arraylib: an OpenCL array library with the part of the ArrayFire 3 C++ API
// that the gfor programs use.
#include <af/array.h>
#include <af/defines.h>
#include <af/device.h>
#include <af/dim4.h>
#include <af/exception.h>
#include <af/functions.h>
#include <af/seq.h>
#include <af/timer.h>
