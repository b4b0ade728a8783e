// Every operation runs the same steps: its checks (their errors pass through
// unchanged), then the request, then the status judged. The request is sent
// inside a guard: HttpClient turns every failure on the way, writing the
// request's body included, into an APIError, and the guard raises the
// operation's own APIError with the same text, keeping the transport's as
// its cause.
//
// The operations read their replies with the JSON library and let its
// failures pass; the typed calls on top of them turn every failure to read
// a reply into a MalformedReplyError in the tool's own words, so that no
// library's name or message reaches the user.

#include "quillbarrow/agent/tavrin_client.hpp"

#include "quillbarrow/agent/url.hpp"
#include "quillbarrow/errors.hpp"
#include "quillbarrow/text/text.hpp"

#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <variant>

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

// A sentence of the catalogue reader as a clause: first letter in lower
// case, no closing full stop.
std::string as_clause(std::string text) {
  if (text.ends_with('.')) text.pop_back();
  if (!text.empty() && std::isupper(static_cast<unsigned char>(text.front())) &&
      !(text.size() > 1 && std::isupper(static_cast<unsigned char>(text[1]))))
    text.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(text.front())));
  return text;
}

// What `read` returns. A failure to read the reply to `request` (the JSON
// library's, a body cut at its bound, the catalogue reader's) leaves as a
// MalformedReplyError saying what is wrong in the tool's words; it is made
// after the failure was handled, so no library's failure rides along as its
// cause.
template <typename Read> auto readable(std::string_view request, Read&& read) -> decltype(read()) {
  std::string why;
  try {
    return read();
  } catch (const Json::parse_error& error) {
    // Byte 0: the reader's own bound on nesting, not a place in the text.
    why = error.byte == 0
              ? "its body nests arrays and objects deeper than " + std::to_string(MAX_JSON_DEPTH) +
                    " levels"
              : "its body is not JSON (unreadable from byte " + std::to_string(error.byte) + ")";
  } catch (const Json::out_of_range& error) {
    // 406: a number too large for a double, met while parsing.
    why = error.id == 406 ? "it holds a number too large to read"
                          : "a member that the tool reads is missing";
  } catch (const Json::type_error&) {
    why = "a member that the tool reads is not of the kind it needs";
  } catch (const std::length_error&) {
    why = "its body is longer than the " + std::to_string(MAX_REPLY_BODY_BYTES >> 20) +
          " MiB that the tool reads";
  } catch (const std::out_of_range& error) {
    // The catalogue reader names the member a product lacks.
    why = std::string("a product lacks the member ") + error.what();
  } catch (const std::invalid_argument& error) {
    why = as_clause(error.what());
  }
  throw MalformedReplyError(
      concat({"Tavrin service's reply to ", request, " cannot be read: ", why}));
}

} // namespace

std::string agent_url_from_environment() {
  const char* url = std::getenv("QUILLBARROW_AGENT_URL");
  return url != nullptr && *url != '\0' ? std::string(url) : std::string(API_BASE);
}

TavrinClient::TavrinClient(std::string url, std::function<void(const SlowRequest&)> on_slow_request)
    : url_(url.empty() ? std::string(API_BASE) : std::move(url)), http_client_([&] {
        HttpOptions options;
        options.on_slow_request = std::move(on_slow_request);
        return options;
      }()) {}

HttpReply TavrinClient::send(HttpMethod method, const std::string& path, RequestBody body) {
  try {
    std::string written;
    try {
      if (const auto* json = std::get_if<const Json*>(&body)) written = to_json_text(**json);
      if (const auto* project = std::get_if<Project*>(&body)) written = (*project)->serialize_text();
    } catch (...) {
      HttpClient::raise_request_failure();
    }
    const auto* finished = std::get_if<std::string_view>(&body);
    return http_client_.send(method, url_ + path,
                             method == HttpMethod::POST ? JSON_HEADERS : Headers{},
                             finished ? *finished : std::string_view(written));
  } catch (const APIError& failure) {
    throw APIError(failure.message());
  }
}

template <typename Error> void TavrinClient::raise(Error error, const HttpReply& reply) const {
  error.set_agent_text(agent_error_text(reply));
  throw error;
}

void TavrinClient::raise_not_found(const std::string& path, const HttpReply& reply) const {
  raise(InvalidRequestError("404: " + shown_url(url_ + path) + " not found"), reply);
}

// ---------------------------------------------------------------------------
// The typed calls.

UserInfo TavrinClient::user_info() {
  validate_auth();
  const HttpReply reply = send(HttpMethod::GET, "/user-info");
  const std::optional<Json> info = readable("GET /user-info", [&] { return user_info_of(reply); });
  if (!info) raise(UnusableUserInfo("no user info was returned"), reply);
  return read_user_info(info);
}

HttpReply TavrinClient::catalogue_reply() {
  validate_auth();
  HttpReply reply = send(HttpMethod::GET, "/products");
  if (reply.status == 404) raise_not_found("/products", reply);
  if (reply.status != 200) {
    raise(
        UnexpectedStatusError("Tavrin service gave an unexpected reply to GET /products (status " +
                              std::to_string(reply.status) + ")"),
        reply);
  }
  return reply;
}

Json TavrinClient::product_choices() {
  const HttpReply reply = catalogue_reply();
  return readable("GET /products", [&] { return Resolver(reply.json()).get_all_types(true); });
}

std::vector<std::string> TavrinClient::product_versions(std::string_view type) {
  const HttpReply reply = catalogue_reply();
  return readable("GET /products",
                  [&] { return Resolver(reply.json()).get_versions_by_type(type); });
}

std::optional<std::vector<MachineType>> TavrinClient::machine_types(const std::string& app,
                                                                    const std::string& operation) {
  const std::optional<Json> data =
      readable("POST /machines", [&] { return get_machines(app, operation); });
  if (!data) return std::nullopt;
  return read_machine_types(*data);
}

void TavrinClient::check_login_and_credits() {
  validate_auth();
  readable("GET /credits-info", [&] { validate_credits(); });
}

std::optional<std::string> TavrinClient::submit(Project& project, bool skip_auto_download) {
  check_login_and_credits();
  return readable("POST /project-submit",
                  [&] { return send_submission(project, false, skip_auto_download); });
}

void TavrinClient::submit_text(const std::string& body) {
  check_login_and_credits();
  readable("POST /project-submit", [&] {
    judge_submission(send(HttpMethod::POST, "/project-submit", std::string_view(body)));
  });
}

std::optional<Json> TavrinClient::project_status(const std::string& name) {
  return readable("GET /project-status/" + encode_path_segment(name),
                  [&] { return get_project_status(name); });
}

// ---------------------------------------------------------------------------
// The operations.

bool TavrinClient::validate_auth() {
  const HttpReply reply = send(HttpMethod::GET, "/auth");
  if (reply.status == 200) return true;
  if (reply.status == 401) {
    raise(AuthenticationError("User validation failed, please ensure to login into Tavrin", 401),
          reply);
  }
  if (reply.status == 404) raise_not_found("/auth", reply);
  return false;
}

void TavrinClient::validate_credits() {
  const HttpReply reply = send(HttpMethod::GET, "/credits-info");
  double amount = 0.0;
  if (reply.status == 200) {
    amount = credits_available(reply.json());
  } else if (reply.status == 404) {
    raise_not_found("/credits-info", reply);
  }
  if (amount <= 0) raise(InsufficientCreditsError("Insufficient credits balance"), reply);
}

std::optional<std::string> TavrinClient::send_submission(Project& project, bool skip_upload,
                                                         bool skip_auto_download) {
  project.set_skip_upload(skip_upload);
  project.set_skip_auto_download(skip_auto_download);
  judge_submission(send(HttpMethod::POST, "/project-submit", &project));
  return project.name();
}

void TavrinClient::judge_submission(const HttpReply& reply) const {
  if (reply.status == 404) raise_not_found("/project-submit", reply);
  if (reply.status == 400) raise(InvalidRequestError("Invalid request", reply.json()), reply);
  // Any acceptance counts as one; any other status is a failure that must
  // not pass for an accepted submission.
  if (reply.status >= 200 && reply.status < 300) return;
  raise(APIError(std::to_string(reply.status) + " " + escape_control(reply.body)), reply);
}

std::optional<Json> TavrinClient::get_project_status(const std::string& name) {
  validate_auth();
  const std::string path = "/project-status/" + encode_path_segment(name);
  const HttpReply reply = send(HttpMethod::GET, path);
  if (reply.status == 200) return reply.json();
  if (reply.status == 404) raise_not_found(path, reply);
  return std::nullopt;
}

std::optional<Json> TavrinClient::get_machines(const std::string& app, const std::string& operation,
                                               std::string_view category,
                                               const std::vector<std::string>& plugins) {
  validate_auth();
  const bool known = category == MACHINE_CATEGORY_GPU || category == MACHINE_CATEGORY_CPU ||
                     category == MACHINE_CATEGORY_ALL;
  Json body = Json::object();
  body["operation"] = operation;
  body["app"] = app;
  body["category"] = known ? category : MACHINE_CATEGORY_ALL;
  body["plugins"] = plugins;
  const HttpReply reply = send(HttpMethod::POST, "/machines", &body);
  if (reply.status == 200) {
    const Json json = reply.json();
    return json.is_object() && json.contains("data") ? json["data"] : Json::array();
  }
  if (reply.status == 404) return Json::array();
  return std::nullopt;
}

std::optional<Json> TavrinClient::user_info_of(const HttpReply& reply) const {
  if (reply.status == 200) {
    const Json json = reply.json();
    return json.is_object() && json.contains("data") ? json["data"] : Json::object();
  }
  if (reply.status == 404) raise_not_found("/user-info", reply);
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Kept though the tool does not call them.

Resolver TavrinClient::get_product_resolver() {
  validate_auth();
  const HttpReply reply = send(HttpMethod::GET, "/products");
  if (reply.status == 404) raise_not_found("/products", reply);
  return Resolver(reply.status == 200 ? reply.json() : Json());
}

std::optional<std::string> TavrinClient::submit_project(Project* project, bool skip_upload,
                                                        bool skip_auto_download) {
  validate_auth();
  validate_credits();
  if (project == nullptr) throw std::invalid_argument("project parameter is None");
  return send_submission(*project, skip_upload, skip_auto_download);
}

std::optional<Json> TavrinClient::get_user_info() {
  validate_auth();
  return user_info_of(send(HttpMethod::GET, "/user-info"));
}

bool TavrinClient::authenticate(const std::string& email, const std::string& password) {
  Json body = Json::object();
  body["Username"] = email;
  body["Password"] = password;
  const HttpReply reply = send(HttpMethod::POST, "/auth", &body);
  if (reply.status == 200) return true;
  if (reply.status == 401) raise(AuthenticationError("Invalid email or password", 401), reply);
  if (reply.status == 404) raise_not_found("/auth", reply);
  return false;
}

std::optional<Json> TavrinClient::upload_project_files(Project* project) {
  validate_auth();
  validate_credits();
  if (project == nullptr) throw std::invalid_argument("project parameter is None");
  const Json body = project->upload_serialize();
  const HttpReply reply = send(HttpMethod::POST, "/upload", &body);
  if (reply.status == 200) return reply.json().at("ID");
  raise(APIError("status code:" + std::to_string(reply.status) +
                 ", msg:" + escape_control(reply.body)),
        reply);
}

std::optional<Json> TavrinClient::get_tavrin_info() {
  const HttpReply reply = send(HttpMethod::GET, "/info");
  if (reply.status == 200) return reply.json();
  return std::nullopt;
}

} // namespace quillbarrow
