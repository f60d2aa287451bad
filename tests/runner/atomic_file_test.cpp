// Files replaced whole: a write that fails leaves what was there and nothing else.
#include "atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>

#include "scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Caps the size of the files this process writes, so that a write stops
// part-way as on a full disk: write() fails with EFBIG (SIGXFSZ is ignored).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    handler_ = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  void (*handler_)(int) = SIG_DFL;
};

// Every entry under dir: a file's contents, "<directory>" for a directory.
std::map<std::string, std::string> Tree(const std::string& dir) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    tree[fs::relative(entry.path(), dir).string()] =
        entry.is_directory() ? "<directory>" : ReadFile(entry.path().string());
  return tree;
}

struct FailedWrite {
  const char* name;
  const char* file;  // in the scratch directory
  std::function<void(const ScratchDir&)> arrange;
  rlim_t sizeLimit;    // 0: none
  const char* reason;  // the system's, in the message
};

TEST(AtomicFile, AFailedWriteLeavesWhatWasThereAndNoTemporaryFile) {
  const FailedWrite failures[] = {
      {"the disk fills part-way", "results.json",
       [](const ScratchDir& dir) { WriteAtomically(dir.File("results.json"), "old version\n"); },
       4096, "File too large"},
      {"a directory where the file goes", "results.json",
       [](const ScratchDir& dir) { fs::create_directories(dir.File("results.json/inside")); }, 0,
       "Is a directory"},
      {"no directory to write into", "gone/results.json", [](const ScratchDir&) {}, 0,
       "No such file or directory"},
  };
  const std::string text(64 * 1024, 'x');
  for (const FailedWrite& failure : failures) {
    SCOPED_TRACE(failure.name);
    ScratchDir dir;
    failure.arrange(dir);
    std::map<std::string, std::string> before = Tree(dir.path());
    std::string path = dir.File(failure.file);
    try {
      std::optional<FileSizeLimit> limit;
      if (failure.sizeLimit) limit.emplace(failure.sizeLimit);
      WriteAtomically(path, text);
      ADD_FAILURE() << "the write did not fail";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), "cannot write " + path + ": " + failure.reason);
    }
    EXPECT_EQ(Tree(dir.path()), before);
  }
}

}  // namespace
