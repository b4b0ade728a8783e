#include "quillbarrow/agent/reply_reader.hpp"

#include "quillbarrow/agent/request_failure.hpp"

#include <algorithm>
#include <array>
#include <http_parser.h>
#include <string>

namespace quillbarrow {

namespace {

// What the parser's callbacks gather from one reply.
struct ReplyReader {
  const HttpOptions& options;
  HttpReply reply;
  std::size_t header_lines = 1; // the status line
  bool in_field = false;
  bool header_overflow = false;
  bool headers_done = false; // the final reply's header section has ended
  bool done = false;         // the final reply has ended, or its body reached the limit
};

ReplyReader& reader_of(http_parser* parser) { return *static_cast<ReplyReader*>(parser->data); }

int on_header_field(http_parser* parser, const char* /*data*/, std::size_t /*length*/) {
  ReplyReader& reader = reader_of(parser);
  if (!reader.in_field) {
    reader.in_field = true;
    // The empty line that ends the section counts too.
    if (++reader.header_lines + 1 > reader.options.max_header_lines) {
      reader.header_overflow = true;
      return 1;
    }
  }
  return 0;
}

int on_header_value(http_parser* parser, const char* /*data*/, std::size_t /*length*/) {
  reader_of(parser).in_field = false;
  return 0;
}

// Stops the parser at the end of every header section, so that the caller
// can count the section's bytes.
int on_headers_complete(http_parser* parser) {
  ReplyReader& reader = reader_of(parser);
  reader.in_field = false;
  ++reader.header_lines;
  reader.reply.status = static_cast<int>(parser->status_code);
  reader.headers_done = parser->status_code / 100 != 1;
  http_parser_pause(parser, 1);
  return 0;
}

int on_body(http_parser* parser, const char* data, std::size_t length) {
  ReplyReader& reader = reader_of(parser);
  std::string& body = reader.reply.body;
  const std::size_t room = MAX_REPLY_BODY_BYTES - body.size();
  body.append(data, std::min(length, room));
  if (length > room) {
    reader.reply.complete = false;
    reader.done = true;
    http_parser_pause(parser, 1);
  }
  return 0;
}

// An interim (1xx) reply ends with its header section; the final one is
// what the caller waits for.
int on_message_complete(http_parser* parser) {
  ReplyReader& reader = reader_of(parser);
  if (reader.headers_done) {
    reader.done = true;
    http_parser_pause(parser, 1);
  }
  return 0;
}

[[noreturn]] void throw_header_overflow(const HttpOptions& options) {
  throw RequestFailure("HeaderLimit",
                       "the reply's header section is longer than " +
                           std::to_string(options.max_header_lines) + " lines or " +
                           std::to_string(options.max_header_bytes) + " bytes",
                       true);
}

} // namespace

HttpReply read_reply(const ReceiveBytes& receive, const HttpOptions& options) {
  http_parser_settings settings;
  http_parser_settings_init(&settings);
  settings.on_header_field = on_header_field;
  settings.on_header_value = on_header_value;
  settings.on_headers_complete = on_headers_complete;
  settings.on_body = on_body;
  settings.on_message_complete = on_message_complete;
  http_parser parser;
  http_parser_init(&parser, HTTP_RESPONSE);
  ReplyReader reader{options, {}};
  parser.data = &reader;

  std::array<char, 64 * 1024> buffer;
  // Bytes of header sections (interim replies' included) until the final
  // one ends.
  std::size_t header_bytes = 0;
  bool received = false;
  while (!reader.done) {
    const std::size_t got = receive(buffer.data(), buffer.size());
    if (got == 0) {
      // Tells the parser that the connection has closed: that ends a body
      // that runs to the close, and nothing else.
      http_parser_execute(&parser, &settings, nullptr, 0);
      if (reader.done) break;
      throw RequestFailure("ConnectionError",
                           received ? "the agent closed the connection before its reply ended"
                                    : "the agent closed the connection without a reply",
                           true);
    }
    received = true;
    std::size_t offset = 0;
    while (offset < got && !reader.done) {
      const bool in_header_section = !reader.headers_done;
      const std::size_t parsed =
          http_parser_execute(&parser, &settings, buffer.data() + offset, got - offset);
      const auto error = HTTP_PARSER_ERRNO(&parser);
      if (reader.header_overflow || error == HPE_HEADER_OVERFLOW) throw_header_overflow(options);
      if (error == HPE_PAUSED) {
        http_parser_pause(&parser, 0);
      } else if (error != HPE_OK) {
        throw RequestFailure(
            "ProtocolError",
            std::string("the reply cannot be read: ") + http_errno_description(error), false);
      }
      if (in_header_section) {
        header_bytes += parsed;
        if (header_bytes > options.max_header_bytes) throw_header_overflow(options);
      }
      offset += parsed;
      // A reply that switches protocols ends the HTTP part here.
      if (parser.upgrade) reader.done = true;
    }
  }
  return std::move(reader.reply);
}

} // namespace quillbarrow
