#pragma once
// Basic types of the array library: sizes, element types, memory sources
// and matrix properties, with ArrayFire 3's names and values (global C
// names, with af:: aliases).

typedef long long dim_t;

typedef enum { f32 = 0, c32, f64, c64, b8, s32, u32, u8, s64, u64, s16, u16 } af_dtype;
typedef enum { afDevice = 0, afHost = 1 } af_source;
typedef enum { AF_MAT_NONE = 0, AF_MAT_CONJ = 1, AF_MAT_TRANS = 2, AF_MAT_CTRANS = 4 } af_mat_prop;

namespace af {
using ::dim_t;
typedef af_dtype dtype;
typedef af_source source;
typedef af_mat_prop matProp;
}  // namespace af
