#pragma once
// A fresh working directory holding a copy of LaplaceIncludes, entered for
// the lifetime of the object: the OpenCL compilers resolve the kernel's
// #include against the working directory.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "scratch_dir.hpp"
#include "test_env.hpp"

class IncludesDir {
 public:
  IncludesDir() : previous_(std::filesystem::current_path()) {
    std::filesystem::copy_file(BinPath("LaplaceIncludes"), dir_.File("LaplaceIncludes"));
    std::filesystem::current_path(dir_.path());
  }
  ~IncludesDir() { std::filesystem::current_path(previous_); }
  IncludesDir(const IncludesDir&) = delete;
  IncludesDir& operator=(const IncludesDir&) = delete;

  std::string File(const std::string& name) const { return dir_.File(name); }

 private:
  std::filesystem::path previous_;
  ScratchDir dir_;
};
