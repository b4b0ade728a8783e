#pragma once
// Reading the agent's reply to one request with libhttp-parser: the status
// line, the header fields and a body sized by its length, sent in chunks,
// or ended by the close; interim (1xx) replies are passed over.

#include "quillbarrow/agent/http_client.hpp"

#include <cstddef>
#include <functional>

namespace quillbarrow {

// Gives the next bytes of the reply into a buffer of a size, waiting for
// them: how many, 0 once the agent has closed the connection.
using ReceiveBytes = std::function<std::size_t(char* buffer, std::size_t size)>;

// Reads the reply to the request just sent, within the header bounds of
// `options`; a body past MAX_REPLY_BODY_BYTES is cut there and the reply
// marked incomplete. Throws RequestFailure: "ConnectionError" when the
// connection closes before the reply ends, "HeaderLimit" past a header
// bound, "ProtocolError" for bytes that are not an HTTP reply; and what
// `receive` throws.
HttpReply read_reply(const ReceiveBytes& receive, const HttpOptions& options);

} // namespace quillbarrow
