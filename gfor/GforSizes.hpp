#pragma once
// The gfor programs' problem sizes, compile-time constants (the tests build
// small variants with others); the runner's work models read the same values.
#ifndef GFOR_NBODY_BODIES
#define GFOR_NBODY_BODIES 8192
#endif
#ifndef GFOR_MATMUL_ORDER
#define GFOR_MATMUL_ORDER 4096
#endif
#ifndef GFOR_GEMV_SIZE
#define GFOR_GEMV_SIZE 16
#endif
