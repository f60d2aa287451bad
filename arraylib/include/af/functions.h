#pragma once
// Functions on arrays: creation, element-wise maths, reductions, products.
#include <af/array.h>

namespace af {

array constant(double value, const dim4& dims, dtype type = f32);
array constant(double value, dim_t d0, dtype type = f32);
array constant(double value, dim_t d0, dim_t d1, dtype type = f32);
array constant(double value, dim_t d0, dim_t d1, dim_t d2, dtype type = f32);

// Normally (randn) and uniformly on [0, 1) (randu) distributed values.
array randn(const dim4& dims, dtype type = f32);
array randn(dim_t d0, dtype type = f32);
array randn(dim_t d0, dim_t d1, dtype type = f32);
array randu(const dim4& dims, dtype type = f32);
array randu(dim_t d0, dtype type = f32);
array randu(dim_t d0, dim_t d1, dtype type = f32);

array sqrt(const array& a);
array abs(const array& a);
array exp(const array& a);
array log(const array& a);
array sin(const array& a);
array cos(const array& a);

// Element-wise, a scalar standing for an array of its value.
array pow(const array& base, const array& exponent);
array pow(const array& base, double exponent);
array pow(double base, const array& exponent);
array min(const array& lhs, const array& rhs);
array min(const array& lhs, double rhs);
array min(double lhs, const array& rhs);
array max(const array& lhs, const array& rhs);
array max(const array& lhs, double rhs);
array max(double lhs, const array& rhs);

// Reductions along dim; -1: the first dimension whose length is not 1.
// The forms with a type reduce every element to one host value.
array sum(const array& a, int dim = -1);
template <typename T>
T sum(const array& a);
array product(const array& a, int dim = -1);
template <typename T>
T product(const array& a);
array min(const array& a, int dim = -1);
template <typename T>
T min(const array& a);
array max(const array& a, int dim = -1);
template <typename T>
T max(const array& a);

array matmul(const array& lhs, const array& rhs, matProp optLhs = AF_MAT_NONE,
             matProp optRhs = AF_MAT_NONE);
array transpose(const array& a, bool conjugate = false);

void eval(const array& a);
void eval(const array& a, const array& b);

}  // namespace af
