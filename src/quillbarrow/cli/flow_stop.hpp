#pragma once
// How a step of the submit command ends the command: it throws FlowStop
// with the closing message, which the command prints as its last line.

#include <exception>
#include <string>

namespace quillbarrow::cli {

class FlowStop : public std::exception {
 public:
  explicit FlowStop(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

}  // namespace quillbarrow::cli
