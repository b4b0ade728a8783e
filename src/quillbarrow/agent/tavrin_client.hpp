#pragma once
// The tool's one door to the transfer agent: one operation per endpoint of
// the agent's HTTP API, each running the login and credits checks it needs,
// sending one request and judging the reply's status.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillbarrow/agent/http_client.hpp"
#include "quillbarrow/text/json_text.hpp"
#include "quillbarrow/model/project.hpp"
#include "quillbarrow/catalogue/resolver.hpp"

namespace quillbarrow {

// The agent's default address: plain HTTP on the loopback host, port 8090.
inline constexpr std::string_view API_BASE = "http://127.0.0.1:8090";

// The agent address for the submit flow: QUILLBARROW_AGENT_URL when it is set
// and not empty, API_BASE otherwise.
std::string agent_url_from_environment();

// Every operation below raises APIError when a request cannot be sent or
// answered (its message is the failure's text, the failure kept as cause),
// and lets a malformed reply fail with nlohmann's own exceptions.
class TavrinClient {
 public:
  static constexpr std::string_view MACHINE_CATEGORY_ALL = "all";
  static constexpr std::string_view MACHINE_CATEGORY_CPU = "cpu";
  static constexpr std::string_view MACHINE_CATEGORY_GPU = "gpu";

  // A client of the agent at `url` (API_BASE when empty), with one
  // HttpClient of the default time-out.
  explicit TavrinClient(std::string url = {});

  // The base URL that every request path is appended to.
  const std::string& url() const noexcept { return url_; }

  // GET /auth: true on 200, false on a status without a meaning here.
  // Throws AuthenticationError (401) and InvalidRequestError (404).
  bool validate_auth();
  // POST /auth with the credentials: true on 200, false on an unnamed
  // status. Throws AuthenticationError (401) and InvalidRequestError (404).
  bool authenticate(const std::string& email, const std::string& password);
  // GET /credits-info. Throws InvalidRequestError on 404, and
  // InsufficientCreditsError unless a 200 reply gives a balance above zero.
  void validate_credits();
  // validate_auth, then GET /products: a Resolver over the catalogue, empty
  // when the status has no meaning here. Throws InvalidRequestError on 404.
  Resolver get_product_resolver();
  // validate_auth, validate_credits, then POST /upload with the project's
  // upload request: the reply's "ID" on 200. Throws std::invalid_argument for
  // a null project (after both checks) and APIError for any other status.
  std::optional<Json> upload_project_files(Project* project);
  // validate_auth, validate_credits, sets the project's two skip flags, then
  // POST /project-submit with its submit request: the project's name on any
  // 2xx reply. Throws std::invalid_argument for a null project (after both
  // checks), InvalidRequestError on 404 and on 400 (holding the reply's
  // errors document), APIError "<status> <body>" on every other status.
  std::optional<std::string> submit_project(Project* project, bool skip_upload = false,
                                            bool skip_auto_download = false);
  // validate_auth, validate_credits, then POST /project-submit with `body`,
  // a submit request's JSON text, as it stands; the reply judged as
  // submit_project judges it.
  void submit_request_text(const std::string& body);
  // validate_auth, then GET /project-status/<name encoded as one path
  // segment>: the reply's JSON on 200. Throws InvalidRequestError on 404.
  std::optional<Json> get_project_status(const std::string& name);
  // validate_auth, then POST /machines: the reply's "data" on 200 (an empty
  // array without one), an empty array on 404, nullopt otherwise. A category
  // other than the three names is sent as "all".
  std::optional<Json> get_machines(const std::string& app, const std::string& operation,
                                   std::string_view category = MACHINE_CATEGORY_ALL,
                                   const std::vector<std::string>& plugins = {});
  // validate_auth, then GET /user-info: the reply's "data" on 200 (an empty
  // object without one), nullopt on an unnamed status. Throws
  // InvalidRequestError on 404.
  std::optional<Json> get_user_info();
  // GET /info: the reply's JSON on 200, nullopt otherwise.
  std::optional<Json> get_tavrin_info();

 private:
  HttpReply send(std::string_view method, const std::string& path,
                 const std::function<std::optional<Json>()>& build_body = {});
  // POSTs the text `body_text` gives, as JSON, to `path`.
  HttpReply post_text(const std::string& path, const std::function<std::string()>& body_text);
  [[noreturn]] void raise_not_found(const std::string& path) const;
  // Throws for a reply of /project-submit that is no acceptance.
  void judge_submit_reply(const HttpReply& reply) const;
  std::optional<Json> get_products();

  std::string url_;
  HttpClient http_client_;
};

}  // namespace quillbarrow
