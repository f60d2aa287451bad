// Squared Euclidean distance between test pattern i (the work-item's global
// id) and every training pattern j, stored at row j, column i. The test
// patterns arrive transposed: feature k of pattern i lies at
// k * hst_ptrtest_patterns_dim1 + i, so neighbouring work-items read
// neighbouring values.
__kernel void KNearestFor2(__global float * dist_matrix, __global const float * train_patterns,
                           __global const float * test_patterns) {
  const unsigned i = get_global_id(0);
  for (unsigned j = 0; j < NTRAIN; j++) {
    float d = 0.0f;
    for (unsigned k = 0; k < dim; k++) {
      const float tmp = test_patterns[(k * hst_ptrtest_patterns_dim1) + i] -
                        train_patterns[(j * hst_ptrtrain_patterns_dim1) + k];
      d += tmp * tmp;
    }
    dist_matrix[(j * hst_ptrdist_matrix_dim1) + i] = d;
  }
}
