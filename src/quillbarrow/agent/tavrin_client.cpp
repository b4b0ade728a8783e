// Every operation runs the same steps: its checks (their errors pass through
// unchanged), then the request inside a guard, then the status judged outside
// it. The guard turns any failure while sending, and while building a
// project's body, into an APIError with the failure's text, keeping it as
// the cause. Reading the reply stays outside, so a malformed reply fails with
// the JSON library's own exception and the caller sees it as unexpected
// rather than as a message about the agent.

#include "quillbarrow/agent/tavrin_client.hpp"

#include <cstdlib>
#include <stdexcept>

#include "quillbarrow/errors.hpp"
#include "quillbarrow/text/text.hpp"

namespace quillbarrow {

namespace {

const Headers JSON_HEADERS = {{"content-type", "application/json"}};

// `name` percent-encoded as a single path segment: RFC 3986 unreserved bytes
// stay, every other byte (the slash included) becomes %XX, and the dot
// segments "." and ".." are encoded whole so no name can climb the path.
std::string encode_path_segment(const std::string& name) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  if (name == "." || name == "..") return name == "." ? "%2E" : "%2E%2E";
  std::string out;
  for (unsigned char c : name) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0xf];
    }
  }
  return out;
}

// The member "credits_available" as a number; nlohmann's out_of_range when
// it is missing, its type_error when it is not a number (a boolean included).
double credits_available(const Json& reply) {
  const Json& amount = reply.at("credits_available");
  if (!amount.is_number()) {
    throw Json::type_error::create(
        302, std::string("type must be number, but is ") + amount.type_name(), &amount);
  }
  return amount.get<double>();
}

// What `attempt` returns; every failure in it leaves as an APIError with
// its text.
HttpReply api_reply(const std::function<HttpReply()>& attempt) {
  try {
    return attempt();
  } catch (const std::exception& failure) {
    throw APIError(failure.what());
  } catch (...) {
    throw APIError();
  }
}

}  // namespace

std::string agent_url_from_environment() {
  const char* url = std::getenv("QUILLBARROW_AGENT_URL");
  return url != nullptr && *url != '\0' ? std::string(url) : std::string(API_BASE);
}

TavrinClient::TavrinClient(std::string url)
    : url_(url.empty() ? std::string(API_BASE) : std::move(url)) {}

HttpReply TavrinClient::send(std::string_view method, const std::string& path,
                             const std::function<std::optional<Json>()>& build_body) {
  return api_reply([&] {
    const bool is_post = method == "post";
    std::optional<Json> body;
    if (build_body) body = build_body();
    return http_client_
        .request(method, url_ + path, is_post ? std::optional<Headers>(JSON_HEADERS) : std::nullopt,
                 body)
        .value();
  });
}

HttpReply TavrinClient::post_text(const std::string& path,
                                  const std::function<std::string()>& body_text) {
  return api_reply([&] { return http_client_.post(url_ + path, JSON_HEADERS, body_text); });
}

void TavrinClient::raise_not_found(const std::string& path) const {
  throw InvalidRequestError("404: " + url_ + path + " not found");
}

bool TavrinClient::validate_auth() {
  const HttpReply reply = send("get", "/auth");
  if (reply.status == 200) return true;
  if (reply.status == 401) {
    throw AuthenticationError("User validation failed, please ensure to login into Tavrin", 401);
  }
  if (reply.status == 404) raise_not_found("/auth");
  return false;
}

bool TavrinClient::authenticate(const std::string& email, const std::string& password) {
  const HttpReply reply = send("post", "/auth", [&]() -> std::optional<Json> {
    Json body = Json::object();
    body["Username"] = email;
    body["Password"] = password;
    return body;
  });
  if (reply.status == 200) return true;
  if (reply.status == 401) throw AuthenticationError("Invalid email or password", 401);
  if (reply.status == 404) raise_not_found("/auth");
  return false;
}

void TavrinClient::validate_credits() {
  const HttpReply reply = send("get", "/credits-info");
  double amount = 0.0;
  if (reply.status == 200) {
    amount = credits_available(reply.json());
  } else if (reply.status == 404) {
    raise_not_found("/credits-info");
  }
  if (amount <= 0) throw InsufficientCreditsError("Insufficient credits balance");
}

std::optional<Json> TavrinClient::get_products() {
  const HttpReply reply = send("get", "/products");
  if (reply.status == 200) return reply.json();
  if (reply.status == 404) raise_not_found("/products");
  return std::nullopt;
}

Resolver TavrinClient::get_product_resolver() {
  validate_auth();
  return Resolver(get_products().value_or(Json()));
}

std::optional<Json> TavrinClient::upload_project_files(Project* project) {
  validate_auth();
  validate_credits();
  if (project == nullptr) throw std::invalid_argument("project parameter is None");
  const HttpReply reply = send("post", "/upload", [project]() -> std::optional<Json> {
    return project->upload_serialize();
  });
  if (reply.status == 200) return reply.json().at("ID");
  throw APIError("status code:" + std::to_string(reply.status) +
                 ", msg:" + escape_control(reply.body));
}

std::optional<std::string> TavrinClient::submit_project(Project* project, bool skip_upload,
                                                        bool skip_auto_download) {
  validate_auth();
  validate_credits();
  if (project == nullptr) throw std::invalid_argument("project parameter is None");
  project->set_skip_upload(skip_upload);
  project->set_skip_auto_download(skip_auto_download);
  // The request can be many megabytes: its text is written job by job and
  // sent as it stands.
  judge_submit_reply(
      post_text("/project-submit", [project] { return project->serialize_text(); }));
  return project->name();
}

void TavrinClient::submit_request_text(const std::string& body) {
  validate_auth();
  validate_credits();
  judge_submit_reply(post_text("/project-submit", [&body] { return body; }));
}

void TavrinClient::judge_submit_reply(const HttpReply& reply) const {
  if (reply.status == 404) raise_not_found("/project-submit");
  if (reply.status == 400) throw InvalidRequestError("Invalid request", reply.json());
  // Any acceptance counts as one; any other status is a failure that must
  // not pass for an accepted submission.
  if (reply.status >= 200 && reply.status < 300) return;
  throw APIError(std::to_string(reply.status) + " " + escape_control(reply.body));
}

std::optional<Json> TavrinClient::get_project_status(const std::string& name) {
  validate_auth();
  const std::string path = "/project-status/" + encode_path_segment(name);
  const HttpReply reply = send("get", path);
  if (reply.status == 200) return reply.json();
  if (reply.status == 404) raise_not_found(path);
  return std::nullopt;
}

std::optional<Json> TavrinClient::get_machines(const std::string& app, const std::string& operation,
                                               std::string_view category,
                                               const std::vector<std::string>& plugins) {
  validate_auth();
  const bool known = category == MACHINE_CATEGORY_GPU || category == MACHINE_CATEGORY_CPU ||
                     category == MACHINE_CATEGORY_ALL;
  const HttpReply reply = send("post", "/machines", [&]() -> std::optional<Json> {
    Json body = Json::object();
    body["operation"] = operation;
    body["app"] = app;
    body["category"] = known ? category : MACHINE_CATEGORY_ALL;
    body["plugins"] = plugins;
    return body;
  });
  if (reply.status == 200) {
    const Json json = reply.json();
    return json.is_object() && json.contains("data") ? json["data"] : Json::array();
  }
  if (reply.status == 404) return Json::array();
  return std::nullopt;
}

std::optional<Json> TavrinClient::get_user_info() {
  validate_auth();
  const HttpReply reply = send("get", "/user-info");
  if (reply.status == 200) {
    const Json json = reply.json();
    return json.is_object() && json.contains("data") ? json["data"] : Json::object();
  }
  if (reply.status == 404) raise_not_found("/user-info");
  return std::nullopt;
}

std::optional<Json> TavrinClient::get_tavrin_info() {
  const HttpReply reply = send("get", "/info");
  if (reply.status == 200) return reply.json();
  return std::nullopt;
}

}  // namespace quillbarrow
