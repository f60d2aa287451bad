# Generates the OpenCL vendor directories that the tests and the benchmarks
# point OCL_ICD_VENDORS at: both (Oclgrind is then platform 0, PoCL platform 1),
# pocl, oclgrind and none.
file(GLOB pocl_icd_files /etc/OpenCL/vendors/*pocl*.icd)
if(NOT pocl_icd_files)
  message(FATAL_ERROR "No PoCL vendor file in /etc/OpenCL/vendors (package pocl-opencl-icd)")
endif()
list(GET pocl_icd_files 0 pocl_icd_file)
file(STRINGS ${pocl_icd_file} pocl_library LIMIT_COUNT 1)

find_file(OCLGRIND_ICD_LIBRARY liboclgrind-rt-icd.so
  PATHS /usr/lib/oclgrind /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/oclgrind /usr/local/lib/oclgrind
  NO_DEFAULT_PATH)
if(NOT OCLGRIND_ICD_LIBRARY AND OCLBENCH_TESTS)
  message(FATAL_ERROR "Oclgrind's ICD library not found (package oclgrind)")
elseif(NOT OCLGRIND_ICD_LIBRARY)
  message(WARNING "Oclgrind's ICD library not found: no oclgrind and both vendor directories")
endif()

set(OCLBENCH_TEST_VENDORS_DIR ${CMAKE_BINARY_DIR}/vendors)
file(MAKE_DIRECTORY ${OCLBENCH_TEST_VENDORS_DIR}/none)
file(WRITE ${OCLBENCH_TEST_VENDORS_DIR}/pocl/pocl.icd "${pocl_library}\n")
if(OCLGRIND_ICD_LIBRARY)
  file(WRITE ${OCLBENCH_TEST_VENDORS_DIR}/oclgrind/oclgrind.icd "${OCLGRIND_ICD_LIBRARY}\n")
  file(WRITE ${OCLBENCH_TEST_VENDORS_DIR}/both/oclgrind.icd "${OCLGRIND_ICD_LIBRARY}\n")
  file(WRITE ${OCLBENCH_TEST_VENDORS_DIR}/both/pocl.icd "${pocl_library}\n")
endif()
