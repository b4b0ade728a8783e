// Every request goes through one dispatcher: it writes the log line first
// (so a client that has its reply can rely on the line being there), maps the
// path to an endpoint key, takes the endpoint's normal reply with whatever the
// scenario's override for that key replaces, gives it with the override's
// fault, and keeps the body of a submit request that got a whole 2xx reply.
//
// Faults that break the connection need its socket, which cpp-httplib 0.11
// does not hand to a handler. The handler runs on the thread that owns the
// connection, so it finds the socket among the process's descriptors by the
// two port numbers the library does report (ours and the peer's, unique on
// 127.0.0.1), and breaks it under the library: "close" shuts it down (the
// peer reads end of file), "reset" sets a zero linger time and dissolves the
// connection with connect(AF_UNSPEC), which sends a TCP RST. The library's
// own reply then fails to write and it closes the descriptor as usual. Body
// faults use the library's content providers, so a huge body is made chunk
// by chunk and never held whole.

#include "agent_server.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "quillbarrow/text/text.hpp"

namespace quillbarrow::agent_sim {

namespace {

constexpr const char* JSON_TYPE = "application/json";
constexpr const char* TEXT_TYPE = "text/plain";
constexpr const char* HTML_TYPE = "text/html";
constexpr const char* NOT_JSON_BODY = "<html><body><h1>Service unavailable</h1></body></html>";
constexpr std::size_t CHUNK_SIZE = std::size_t{64} << 10;
constexpr std::string_view STATUS_PREFIX = "/project-status/";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes a path segment; a malformed escape is kept as it stands.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The target without its query part.
std::string_view target_path(const std::string& target) {
  const std::string_view view = target;
  return view.substr(0, view.find('?'));
}

// A file name made of the project name's letters, digits, "-" and "_"
// (anything else becomes "_"), at most 64 characters, never empty, so the
// name a client sends cannot choose the folder or a hidden file.
std::string safe_file_stem(const Json& name) {
  std::string stem;
  if (name.is_string()) {
    for (unsigned char c : name.get<std::string>()) {
      if (stem.size() == 64) break;
      const bool kept = (c < 0x80 && std::isalnum(c) != 0) || c == '-' || c == '_';
      stem += kept ? static_cast<char>(c) : '_';
    }
  }
  return stem.empty() ? std::string("project") : stem;
}

Json error_document(const std::string& message) {
  Json entry = Json::object();
  entry["message"] = message;
  Json document = Json::object();
  document["errors"] = Json::array({entry});
  return document;
}

// The submit request's "project_request" object, or null.
Json submitted_project(const std::string& body) {
  try {
    const Json document = parse_json(body);
    if (document.is_object() && document.contains("project_request") &&
        document["project_request"].is_object()) {
      return document["project_request"];
    }
  } catch (const Json::exception&) {
  }
  return Json();
}

// "name" of the submit request's "project_request", or null.
Json submitted_name(const std::string& body) {
  const Json project = submitted_project(body);
  return project.is_object() && project.contains("name") ? project["name"] : Json();
}

// The status of a kept submission: its name, "accepted", and the names of
// its jobs in their order when it has any.
Json kept_status(const std::string& name, const std::string& body) {
  Json status = Json::object();
  status["name"] = name;
  status["status"] = "accepted";
  const Json project = submitted_project(body);
  Json jobs = Json::array();
  if (project.contains("jobs") && project["jobs"].is_array()) {
    for (const Json& job : project["jobs"]) {
      if (job.is_object() && job.contains("name")) jobs.push_back(job["name"]);
    }
  }
  if (!jobs.empty()) status["jobs"] = std::move(jobs);
  return status;
}

// The body parsed as a JSON object, or nullopt.
std::optional<Json> object_body(const httplib::Request& request) {
  try {
    Json body = parse_json(request.body);
    if (body.is_object()) return body;
  } catch (const Json::exception&) {
  }
  return std::nullopt;
}

// `text` itself when it is UTF-8; otherwise its bytes read as Latin-1, so
// that any request can be written as a JSON line.
std::string loggable_text(const std::string& text) {
  if (!find_invalid_utf8(text)) return text;
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The port of a socket's own or peer address, or -1.
int port_of(int fd, bool peer) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? ::getpeername(fd, raw, &length) : ::getsockname(fd, raw, &length)) != 0) return -1;
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  }
  return -1;
}

// The descriptor of the connection `request` came on, or -1.
int connection_socket(const httplib::Request& request) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const auto fd = parse_int_text(entry.path().filename().string());
    if (!fd || *fd < 0 || *fd > 1'000'000'000) continue;
    const int descriptor = static_cast<int>(*fd);
    if (port_of(descriptor, false) == request.local_port &&
        port_of(descriptor, true) == request.remote_port) {
      return descriptor;
    }
  }
  return -1;
}

// Breaks the connection of `request`: a reset when `reset`, else a close.
void break_connection(const httplib::Request& request, bool reset) {
  const int fd = connection_socket(request);
  if (fd < 0) throw std::runtime_error("the connection's socket was not found");
  if (reset) {
    const linger no_linger{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &no_linger, sizeof no_linger);
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    ::connect(fd, &unspecified, sizeof unspecified);
  } else {
    ::shutdown(fd, SHUT_RDWR);
  }
}

}  // namespace

AgentServer::AgentServer(Scenario scenario, std::optional<std::filesystem::path> log_file,
                         std::optional<std::filesystem::path> submissions_dir)
    : scenario_(std::move(scenario)),
      log_file_(std::move(log_file)),
      submissions_dir_(std::move(submissions_dir)),
      overrides_(scenario_.overrides) {
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    dispatch(request, response);
  };
  // Without SO_REUSEPORT, which the library sets by default: with it, a
  // second agent on a port in use would bind too, and the two would take
  // turns at the connections.
  server_.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server_.Get(".*", handler);
  server_.Post(".*", handler);
  server_.Put(".*", handler);
  server_.Patch(".*", handler);
  server_.Delete(".*", handler);
  server_.Options(".*", handler);
}

int AgentServer::bind(int port) {
  errno = 0;
  if (port == 0) return server_.bind_to_any_port("127.0.0.1");
  return server_.bind_to_port("127.0.0.1", port) ? port : -1;
}

bool AgentServer::listen() { return server_.listen_after_bind(); }

void AgentServer::stop() { server_.stop(); }

void AgentServer::set_overrides(std::map<std::string, ReplyOverride> overrides) {
  const std::lock_guard lock(mutex_);
  overrides_ = std::move(overrides);
}

std::optional<ReplyOverride> AgentServer::override_of(const std::string& endpoint) {
  const std::lock_guard lock(mutex_);
  const auto found = overrides_.find(endpoint);
  if (found == overrides_.end()) return std::nullopt;
  return found->second;
}

void AgentServer::dispatch(const httplib::Request& request, httplib::Response& response) {
  log_request(request);
  const std::string_view path = target_path(request.target);
  std::string endpoint = request.method + " " + std::string(path);
  if (request.method == "GET" && path.starts_with(STATUS_PREFIX) &&
      path.size() > STATUS_PREFIX.size()) {
    endpoint = "GET /project-status";
  }

  Reply reply{404, "Not found", TEXT_TYPE};
  const std::vector<std::string>& keys = endpoint_keys();
  if (std::find(keys.begin(), keys.end(), endpoint) != keys.end()) {
    reply = serve(endpoint, request);
  }
  Fault fault = Fault::NONE;
  if (const std::optional<ReplyOverride> found = override_of(endpoint)) {
    const ReplyOverride& override = *found;
    fault = override.fault;
    if (override.status) {
      reply.status = *override.status;
      reply.body.clear();
      reply.content_type = TEXT_TYPE;
    }
    if (override.body && override.body->is_string()) {
      reply.body = override.body->get<std::string>();
      reply.content_type = TEXT_TYPE;
    } else if (override.body) {
      reply.body = to_json_text(*override.body);
      reply.content_type = JSON_TYPE;
    }
  }
  const bool whole_reply =
      fault != Fault::CLOSE && fault != Fault::RESET && fault != Fault::CUT_BODY;
  if (endpoint == "POST /project-submit" && whole_reply && reply.status >= 200 &&
      reply.status < 300) {
    keep_submission(request.body);
  }
  give(std::move(reply), fault, request, response);
}

void AgentServer::give(Reply reply, Fault fault, const httplib::Request& request,
                       httplib::Response& response) {
  response.status = reply.status;
  switch (fault) {
    case Fault::NONE:
      break;
    case Fault::CLOSE:
    case Fault::RESET:
      break_connection(request, fault == Fault::RESET);
      return;
    case Fault::NOT_JSON:
      reply.body = NOT_JSON_BODY;
      reply.content_type = HTML_TYPE;
      break;
    case Fault::TRUNCATED_JSON:
      reply.body.resize(reply.body.size() / 2);
      break;
    case Fault::CUT_BODY: {
      // Announces the whole length, sends the first half, then fails, which
      // makes the library close the connection.
      const std::size_t length = reply.body.size();
      auto body = std::make_shared<std::string>(std::move(reply.body));
      response.set_content_provider(
          length, reply.content_type.c_str(),
          [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            const std::size_t half = body->size() / 2;
            if (offset < half) sink.write(body->data() + offset, half - offset);
            return false;
          });
      return;
    }
    case Fault::HUGE_BODY: {
      // The reply's own body, then white space up to the full size: still
      // the same JSON document to a reader that takes it all.
      auto head = std::make_shared<std::string>(std::move(reply.body));
      const std::size_t length = std::max(HUGE_BODY_SIZE, head->size());
      response.set_content_provider(
          length, reply.content_type.c_str(),
          [head, length](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            static const std::string SPACES(CHUNK_SIZE, ' ');
            if (offset < head->size()) {
              return sink.write(head->data() + offset, head->size() - offset);
            }
            return sink.write(SPACES.data(), std::min(CHUNK_SIZE, length - offset));
          });
      return;
    }
  }
  response.set_content(reply.body, reply.content_type.c_str());
}

AgentServer::Reply AgentServer::serve(const std::string& endpoint,
                                      const httplib::Request& request) {
  const auto json_reply = [](int status, const Json& body) {
    return Reply{status, to_json_text(body), JSON_TYPE};
  };
  if (endpoint == "GET /auth") return json_reply(200, Json::object());
  if (endpoint == "POST /auth") {
    const auto body = object_body(request);
    if (!body || !body->contains("Username") || !body->contains("Password")) {
      return json_reply(400, error_document("Username and Password are required"));
    }
    return json_reply(200, Json::object());
  }
  if (endpoint == "GET /user-info") return json_reply(200, Json{{"data", scenario_.user_info}});
  if (endpoint == "GET /products") return json_reply(200, scenario_.products);
  if (endpoint == "POST /machines") {
    const auto body = object_body(request);
    if (!body) return json_reply(400, error_document("the body is not a JSON object"));
    const std::string category = body->value("category", "all");
    Json entries = Json::array();
    for (const Json& entry : scenario_.machines) {
      const bool gpu = entry.value("gpu", false);
      if (category == "all" || (category == "gpu") == gpu) entries.push_back(entry);
    }
    return json_reply(200, Json{{"data", entries}});
  }
  if (endpoint == "GET /credits-info") {
    return json_reply(200, Json{{"credits_available", scenario_.credits}});
  }
  if (endpoint == "POST /upload") {
    if (!object_body(request))
      return json_reply(400, error_document("the body is not a JSON object"));
    const std::lock_guard lock(mutex_);
    return json_reply(200, Json{{"ID", "upload-" + std::to_string(++upload_count_)}});
  }
  if (endpoint == "POST /project-submit") {
    const Json name = submitted_name(request.body);
    if (!name.is_string()) {
      return json_reply(400, error_document("the project request has no name"));
    }
    return json_reply(201, Json{{"name", name}});
  }
  if (endpoint == "GET /project-status") {
    const std::string name =
        percent_decode(target_path(request.target).substr(STATUS_PREFIX.size()));
    const auto scripted = scenario_.statuses.find(name);
    if (scripted != scenario_.statuses.end()) return json_reply(200, *scripted);
    const std::lock_guard lock(mutex_);
    const auto kept = kept_statuses_.find(name);
    if (kept != kept_statuses_.end()) return json_reply(200, kept->second);
    Json unknown = Json::object();
    unknown["name"] = loggable_text(name);
    unknown["status"] = "unknown";
    return json_reply(404, unknown);
  }
  return json_reply(200, scenario_.info);  // GET /info
}

void AgentServer::log_request(const httplib::Request& request) {
  if (!log_file_) return;
  Json headers = Json::object();
  for (const auto& [name, value] : request.headers) {
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    const std::string key = loggable_text(name);
    if (headers.contains(key)) {
      headers[key] = headers[key].get<std::string>() + ", " + loggable_text(value);
    } else {
      headers[key] = loggable_text(value);
    }
  }
  Json line = Json::object();
  line["method"] = loggable_text(request.method);
  line["path"] = loggable_text(request.target);
  line["headers"] = std::move(headers);
  line["body"] = loggable_text(request.body);
  const std::string entry = to_json_text(line) + "\n";

  const std::lock_guard lock(mutex_);
  std::ofstream out(*log_file_, std::ios::app | std::ios::binary);
  out << entry;
}

void AgentServer::keep_submission(const std::string& body) {
  const Json name = submitted_name(body);
  const std::string stem = safe_file_stem(name);

  const std::lock_guard lock(mutex_);
  if (name.is_string()) {
    const std::string& text = name.get_ref<const std::string&>();
    kept_statuses_[text] = kept_status(text, body);
  }
  if (!submissions_dir_) return;
  std::filesystem::path file;
  do {
    file = *submissions_dir_ / (stem + "-" + std::to_string(++submission_count_) + ".json");
  } while (std::filesystem::exists(file));
  std::ofstream out(file, std::ios::binary);
  out << body;
}

}  // namespace quillbarrow::agent_sim
