# oclbench_runtime_file(<target> <file>): copies <file> into bin/ whenever it
# changes, so that a program run from bin/ finds it in its working directory.
function(oclbench_runtime_file target file)
  get_filename_component(name ${file} NAME)
  add_custom_command(
    OUTPUT ${OCLBENCH_BIN_DIR}/${name}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${file} ${OCLBENCH_BIN_DIR}/${name}
    DEPENDS ${file}
    COMMENT "Copying ${name} to bin/")
  add_custom_target(${target}_${name}_copy DEPENDS ${OCLBENCH_BIN_DIR}/${name})
  add_dependencies(${target} ${target}_${name}_copy)
endfunction()
