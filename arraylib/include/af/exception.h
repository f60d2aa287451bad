#pragma once
// The one exception the library throws: a message that names what went wrong.
#include <exception>
#include <string>

namespace af {

class exception : public std::exception {
 public:
  explicit exception(const char* message) : message_(message) {}
  explicit exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace af
