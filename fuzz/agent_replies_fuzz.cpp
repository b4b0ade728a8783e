// Fuzzes what the tool does with the agent's reply bodies: the body is read
// as JSON by the reply's own reader, and the document, and its "data" member when it has one, go to
// every reader that takes an agent document: the machine options (each
// entry of an array of machine entries) and the machine types, the agent's
// own error text, the product resolver (the
// catalogue), the refusal error with its errors document down to its
// failure report and the refusal lines the flow prints, and the user-info
// fields the flow reads. Readers may refuse a document only with the kinds their
// contracts name; a crash, a leak or a sanitizer report is a finding.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

#include "fuzz_support.hpp"
#include "quillbarrow/agent/replies.hpp"
#include "quillbarrow/cli/submit/agent_replies.hpp"
#include "quillbarrow/cli/terminal/questions.hpp"
#include "quillbarrow/errors.hpp"
#include "quillbarrow/agent/http_client.hpp"
#include "quillbarrow/catalogue/resolver.hpp"

namespace {

using quillbarrow::Json;
using quillbarrow::fuzz::fail;

void read_machines(const Json& document) {
  if (!document.is_array()) return;
  for (const Json& entry : document) {
    try {
      const auto option = quillbarrow::cli::MachineOption::from_machine_entry(entry);
      if (option.get_id() != entry.at("id").get<std::string>() ||
          option.is_gpu_machine() != entry.at("gpu").get<bool>())
        fail("a machine option differs from its entry");
    } catch (const Json::out_of_range&) {
    } catch (const Json::type_error&) {
    }
  }
}

void read_machine_types(const Json& document) {
  try {
    const auto types = quillbarrow::read_machine_types(document);
    if (types.size() != document.size()) fail("a machine type was lost");
  } catch (const quillbarrow::MalformedReplyError&) {
  }
}

void read_agent_text(const quillbarrow::HttpReply& reply) {
  const auto text = quillbarrow::agent_error_text(reply);
  if (text && text->empty()) fail("the agent's words are an empty text");
}

void read_catalogue(const Json& document) {
  try {
    const quillbarrow::Resolver resolver(document);
    const Json types = resolver.get_all_types(true);
    for (const auto& [type, entry] : types.items()) {
      resolver.get_versions_by_type(type);
    }
  } catch (const std::out_of_range&) {
  } catch (const std::invalid_argument&) {
  } catch (const Json::exception&) {
  }
}

void read_refusal(const Json& document) {
  const quillbarrow::InvalidRequestError error("Invalid request", document);
  const bool kept = !document.is_null() && !document.empty();
  if (kept ? error.errors() != document : error.errors() != Json::object())
    fail("the errors document was not kept as given");
  if (std::string(error.what()) != "Invalid request") fail("the refusal's text changed");
  const std::string report = quillbarrow::failure_report(std::make_exception_ptr(error));
  if (report != "InvalidRequestError: Invalid request") fail("unexpected failure report");
  // The document came from parsed text, so its JSON text form must exist.
  quillbarrow::to_json_text(error.errors());
  // The flow's refusal lines: the four first lines always, then one line per
  // entry of an "errors" array.
  const std::string message = quillbarrow::cli::refusal_message(error);
  if (message.rfind("Submission Failed.\n\nInvalid Request Error:\nInvalid request", 0) != 0)
    fail("the refusal message lost its first lines");
}

void read_user_info(const Json& document) {
  try {
    const quillbarrow::UserInfo info = quillbarrow::read_user_info(document);
    if (info.business_verticals.size() != document.at("business_verticals").size())
      fail("a business vertical was lost");
  } catch (const quillbarrow::UnusableUserInfo&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const quillbarrow::HttpReply reply{200, quillbarrow::fuzz::as_text(data, size)};
  read_agent_text(reply);
  Json document;
  try {
    document = reply.json();
  } catch (const Json::parse_error&) {
    return 0;
  } catch (const Json::out_of_range&) {
    return 0;  // a number too large for a double
  }
  read_machines(document);
  read_machine_types(document);
  read_catalogue(document);
  read_refusal(document);
  if (document.is_object() && document.contains("data")) {
    const Json& inner = document["data"];
    read_machines(inner);
    read_machine_types(inner);
    read_catalogue(inner);
    read_refusal(inner);
    read_user_info(inner);
  }
  return 0;
}
