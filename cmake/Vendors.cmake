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

# The 32-bit vendor directories, where scripts/setup-i386.sh has unpacked the
# i386 PoCL and Oclgrind: i386-pocl, i386-oclgrind and i386-both (Oclgrind
# first, so that platform 0 has the GPU). bin/run-i386 runs a 32-bit program
# on them; without the tree it says so and exits 125.
set(OCLBENCH_I386_ROOT "$ENV{OCLBENCH_I386_ROOT}" CACHE PATH
  "Where scripts/setup-i386.sh unpacked the i386 OpenCL implementations")
if(NOT OCLBENCH_I386_ROOT)
  set(OCLBENCH_I386_ROOT /var/cache/oclbench/i386)
endif()
set(OCLBENCH_I386_POCL_CACHE_DIR ${CMAKE_BINARY_DIR}/pocl-cache-i386)
find_program(OCLBENCH_HOST_LD ld REQUIRED)
get_filename_component(OCLBENCH_HOST_LD_DIR ${OCLBENCH_HOST_LD} DIRECTORY)

file(REMOVE_RECURSE ${OCLBENCH_TEST_VENDORS_DIR}/i386-pocl ${OCLBENCH_TEST_VENDORS_DIR}/i386-oclgrind
                    ${OCLBENCH_TEST_VENDORS_DIR}/i386-both)
if(EXISTS ${OCLBENCH_I386_ROOT}/.complete)
  foreach(vendor pocl oclgrind)
    file(READ ${OCLBENCH_I386_ROOT}/vendors/${vendor}.icd icd_${vendor})
    file(WRITE ${OCLBENCH_TEST_VENDORS_DIR}/i386-${vendor}/${vendor}.icd "${icd_${vendor}}")
    file(WRITE ${OCLBENCH_TEST_VENDORS_DIR}/i386-both/${vendor}.icd "${icd_${vendor}}")
  endforeach()
  message(STATUS "i386 OpenCL: ${OCLBENCH_I386_ROOT}")
else()
  message(STATUS "i386 OpenCL: no tree at ${OCLBENCH_I386_ROOT} (scripts/setup-i386.sh makes it)")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/../scripts/run-i386.sh.in ${OCLBENCH_BIN_DIR}/run-i386
  @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                         WORLD_READ WORLD_EXECUTE)
