/*
 * Gives the project's errors their stored text and debug form, and reads any exception_ptr back by
 * rethrowing it and catching by kind. failure_report walks the cause chain that only project
 * errors keep, naming each link with failure_kind; agent_text_of takes the agent's words from a
 * project error.
 */
#include "quillbarrow/errors.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "quillbarrow/text/text.hpp"

namespace quillbarrow {

namespace {

std::string text_form(const std::optional<std::string>& message) {
  if (!message || message->empty()) return "<empty message>";
  return *message;
}

// Python-style single-quoted literal: backslashes and single quotes escaped,
// control characters as \n, \r, \t or \xNN.
std::string quoted_literal(const std::string& text) {
  std::string out = "'";
  for (unsigned char c : text) {
    switch (c) {
      // Each byte maps on its own: a'b plus a newline gives 'a\'b\n', and ESC (0x1b) gives \x1b
      // from HEX[1] and HEX[11]. Bytes from 0x80 up pass through unchanged.
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static constexpr char HEX[] = "0123456789abcdef";
          out += "\\x";
          out += HEX[c >> 4];
          out += HEX[c & 0xf];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "'";
  return out;
}

std::string demangle(const char* mangled) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  // A nonzero status or null result keeps the mangled name, so a report always has some kind.
  return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

}  // namespace

// message_ is declared before text_, so text_ is built from the moved-in member; cause_ is null
// when no exception is being handled.
QuillbarrowError::QuillbarrowError(std::optional<std::string> message,
                                   std::optional<int> http_status)
    : message_(std::move(message)),
      http_status_(http_status),
      cause_(std::current_exception()),
      text_(text_form(message_)) {}

std::string QuillbarrowError::debug_form() const {
  return std::string(class_name()) + "(message=" +
         (message_ ? quoted_literal(*message_) : std::string("None")) +
         ", http_status=" + (http_status_ ? std::to_string(*http_status_) : std::string("None")) +
         ")";
}

InvalidRequestError::InvalidRequestError(std::optional<std::string> message,
                                         std::optional<Json> errors)
    : QuillbarrowError(std::move(message)),
      errors_(errors && !errors->is_null() && !errors->empty() ? std::move(*errors)
                                                               : Json::object()) {}

std::optional<std::string> agent_text_of(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const QuillbarrowError& error) {
    return error.agent_text();
  } catch (...) {
    return std::nullopt;
  }
}

std::string failure_kind(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const QuillbarrowError& error) {
    return error.class_name();
  } catch (const std::exception& error) {
    return demangle(typeid(error).name());
  } catch (...) {
    // No object to apply typeid to here, so the type comes from the ABI's record of the exception
    // in flight.
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type ? demangle(type->name()) : std::string("unknown exception");
  }
}

std::string failure_report(std::exception_ptr failure) {
  std::string report;
  bool first = true;
  while (failure) {
    std::exception_ptr next;
    std::string message;
    try {
      std::rethrow_exception(failure);
    } catch (const QuillbarrowError& error) {
      // Only project errors set next, so the chain stops after any other kind.
      message = error.what();
      next = error.cause();
    } catch (const std::exception& error) {
      // Failures of the libraries below may quote what the agent or a file
      // held.
      message = escape_control(error.what());
    } catch (...) {
      // An unknown exception still gets its line, as "Kind: " with no text.
      message = "";
    }
    // APIError("a") caused by std::runtime_error("b") gives "APIError: a\ncaused by
    // std::runtime_error: b".
    if (!first) report += "\ncaused by ";
    report += failure_kind(failure) + ": " + message;
    first = false;
    failure = next;
  }
  return report;
}

}  // namespace quillbarrow
