// Every request goes through one dispatcher: it writes the log line first
// (so a client that has its reply can rely on the line being there), maps the
// path to an endpoint key, takes the scenario's override for that key when
// there is one and otherwise the endpoint's normal reply, and keeps the body
// of a submit request whose final status is 2xx.

#include "agent_server.hpp"

#include <cctype>
#include <fstream>
#include <stdexcept>

#include "quillbarrow/text.hpp"

namespace quillbarrow::agent_sim {

namespace {

constexpr const char* JSON_TYPE = "application/json";
constexpr const char* TEXT_TYPE = "text/plain";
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

// "name" of the submit request's "project_request", or null.
Json submitted_name(const std::string& body) {
  try {
    const Json document = Json::parse(body);
    if (document.is_object() && document.contains("project_request") &&
        document["project_request"].is_object() && document["project_request"].contains("name")) {
      return document["project_request"]["name"];
    }
  } catch (const Json::parse_error&) {
  }
  return Json();
}

// The body parsed as a JSON object, or nullopt.
std::optional<Json> object_body(const httplib::Request& request) {
  try {
    Json body = Json::parse(request.body);
    if (body.is_object()) return body;
  } catch (const Json::parse_error&) {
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

}  // namespace

AgentServer::AgentServer(Scenario scenario, std::optional<std::filesystem::path> log_file,
                         std::optional<std::filesystem::path> submissions_dir)
    : scenario_(std::move(scenario)),
      log_file_(std::move(log_file)),
      submissions_dir_(std::move(submissions_dir)) {
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    dispatch(request, response);
  };
  server_.Get(".*", handler);
  server_.Post(".*", handler);
  server_.Put(".*", handler);
  server_.Patch(".*", handler);
  server_.Delete(".*", handler);
  server_.Options(".*", handler);
}

int AgentServer::bind(int port) {
  if (port == 0) return server_.bind_to_any_port("127.0.0.1");
  return server_.bind_to_port("127.0.0.1", port) ? port : -1;
}

bool AgentServer::listen() { return server_.listen_after_bind(); }

void AgentServer::stop() { server_.stop(); }

void AgentServer::dispatch(const httplib::Request& request, httplib::Response& response) {
  log_request(request);
  const std::string_view path = target_path(request.target);
  std::string endpoint = request.method + " " + std::string(path);
  if (request.method == "GET" && path.starts_with(STATUS_PREFIX) &&
      path.size() > STATUS_PREFIX.size()) {
    endpoint = "GET /project-status";
  }

  Reply reply{404, "Not found", TEXT_TYPE};
  const auto found = scenario_.overrides.find(endpoint);
  if (found != scenario_.overrides.end()) {
    const ReplyOverride& override = found->second;
    reply.status = override.status;
    reply.body.clear();
    reply.content_type = TEXT_TYPE;
    if (override.body && override.body->is_string()) {
      reply.body = override.body->get<std::string>();
    } else if (override.body) {
      reply.body = to_json_text(*override.body);
      reply.content_type = JSON_TYPE;
    }
  } else {
    for (const std::string& key : endpoint_keys()) {
      if (key == endpoint) reply = serve(endpoint, request);
    }
  }
  if (endpoint == "POST /project-submit" && reply.status >= 200 && reply.status < 300) {
    keep_submission(request.body);
  }
  response.status = reply.status;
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
    const std::lock_guard lock(mutex_);
    Json status = Json::object();
    status["name"] = name;
    status["status"] = accepted_names_.contains(name) ? "accepted" : "unknown";
    return json_reply(200, status);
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
  if (name.is_string()) accepted_names_.insert(name.get<std::string>());
  if (!submissions_dir_) return;
  std::filesystem::path file;
  do {
    file = *submissions_dir_ / (stem + "-" + std::to_string(++submission_count_) + ".json");
  } while (std::filesystem::exists(file));
  std::ofstream out(file, std::ios::binary);
  out << body;
}

}  // namespace quillbarrow::agent_sim
