#pragma once
// The failures raised around the agent and the submission model: one base
// class and its subclasses, told apart by the submit flow by class.

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "quillbarrow/text/json_text.hpp"

namespace quillbarrow {

// Base of the project's error tree. Keeps the exception that was being
// handled when it was constructed as its cause, in place of a stack trace.
class QuillbarrowError : public std::exception {
 public:
  explicit QuillbarrowError(std::optional<std::string> message = std::nullopt,
                            std::optional<int> http_status = std::nullopt);

  // The message as given: absent stays absent, empty stays empty.
  const std::optional<std::string>& message() const noexcept { return message_; }
  std::optional<int> http_status() const noexcept { return http_status_; }
  // The failure that was being handled at construction, or null.
  std::exception_ptr cause() const noexcept { return cause_; }

  // Text form: the message, or "<empty message>" when absent or empty.
  const char* what() const noexcept override { return text_.c_str(); }
  // The most derived class's name, such as "APIError".
  virtual const char* class_name() const noexcept { return "QuillbarrowError"; }

  // The agent's own words about the failure (the "error" or "message" text
  // of the reply that led to it), when that reply carried any; the agent
  // client sets it before it throws.
  const std::optional<std::string>& agent_text() const noexcept { return agent_text_; }
  void set_agent_text(std::optional<std::string> text) { agent_text_ = std::move(text); }

  // Kept as the interface offers it, though no command calls it: failures
  // reach the user as one line of what() and its causes.
  // "Class(message='...', http_status=...)".
  std::string debug_form() const;

 private:
  std::optional<std::string> agent_text_;
  std::optional<std::string> message_;
  std::optional<int> http_status_;
  std::exception_ptr cause_;
  std::string text_;
};

class AuthenticationError : public QuillbarrowError {
 public:
  using QuillbarrowError::QuillbarrowError;
  const char* class_name() const noexcept override { return "AuthenticationError"; }
};

class APIError : public QuillbarrowError {
 public:
  explicit APIError(std::optional<std::string> message = std::nullopt)
      : QuillbarrowError(std::move(message)) {}
  const char* class_name() const noexcept override { return "APIError"; }
};

class InsufficientCreditsError : public QuillbarrowError {
 public:
  explicit InsufficientCreditsError(std::optional<std::string> message = std::nullopt)
      : QuillbarrowError(std::move(message)) {}
  const char* class_name() const noexcept override { return "InsufficientCreditsError"; }
};

// Holds the agent's errors document; an empty JSON object when none (or an
// empty one) was given.
class InvalidRequestError : public QuillbarrowError {
 public:
  explicit InvalidRequestError(std::optional<std::string> message = std::nullopt,
                               std::optional<Json> errors = std::nullopt);
  const Json& errors() const noexcept { return errors_; }
  const char* class_name() const noexcept override { return "InvalidRequestError"; }

 private:
  Json errors_;
};

class InvalidArgumentError : public QuillbarrowError {
 public:
  using QuillbarrowError::QuillbarrowError;
  const char* class_name() const noexcept override { return "InvalidArgumentError"; }
};

// The agent answered in a way the operation cannot use: a status it gives
// no meaning to. The message names the request and the status.
class UnexpectedStatusError : public QuillbarrowError {
 public:
  explicit UnexpectedStatusError(std::string message) : QuillbarrowError(std::move(message)) {}
  const char* class_name() const noexcept override { return "UnexpectedStatusError"; }
};

// A reply of the agent whose body cannot be read as the operation needs:
// not JSON, cut at its size bound, or without the members the tool reads.
// The message names the request and says what is wrong in the tool's own
// words (never a library's).
class MalformedReplyError : public QuillbarrowError {
 public:
  explicit MalformedReplyError(std::string message) : QuillbarrowError(std::move(message)) {}
  const char* class_name() const noexcept override { return "MalformedReplyError"; }
};

// A file that the tool must read or write could not be: its message names
// the file and the reason, and reaches the user as one "Error: " line.
// (Not part of the agent error tree above.)
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A folder is locked by another run of the tool, and stayed locked for as
// long as this one waited.
class FolderBusyError : public FileError {
 public:
  using FileError::FileError;
};

// The failure report of the "Possible: %s" messages: "Kind: message", then
// one "caused by Kind: message" line per cause, innermost last.
std::string failure_report(std::exception_ptr failure);

// The agent's own words that `failure` carries: its agent_text when it is
// one of the project's errors, else absent.
std::optional<std::string> agent_text_of(std::exception_ptr failure);

// The class name shown for a failure in a report: the project's own class
// name for its errors, otherwise the demangled dynamic type.
std::string failure_kind(std::exception_ptr failure);

}  // namespace quillbarrow
