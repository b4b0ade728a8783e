#pragma once
// The tool's one door to the transfer agent: one operation per endpoint of
// the agent's HTTP API, each running the login and credits checks it needs,
// sending one request and judging the reply's status; and on top of them
// the typed calls the front end makes.

#include "quillbarrow/agent/http_client.hpp"
#include "quillbarrow/agent/replies.hpp"
#include "quillbarrow/catalogue/resolver.hpp"
#include "quillbarrow/model/project.hpp"
#include "quillbarrow/text/json_text.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillbarrow {

// The agent's default address: plain HTTP on the loopback host, port 8090.
inline constexpr std::string_view API_BASE = "http://127.0.0.1:8090";

// The agent address for the submit flow: QUILLBARROW_AGENT_URL when it is set
// and not empty, API_BASE otherwise.
std::string agent_url_from_environment();

// Every operation below raises APIError when a request cannot be sent or
// answered (its message is the transport's text, the transport's error kept
// as cause). An error raised for a failing reply carries the agent's own
// words from it as its agent_text when the reply has any.
class TavrinClient {
public:
  static constexpr std::string_view MACHINE_CATEGORY_ALL = "all";
  static constexpr std::string_view MACHINE_CATEGORY_CPU = "cpu";
  static constexpr std::string_view MACHINE_CATEGORY_GPU = "gpu";

  // A client of the agent at `url` (API_BASE when empty), with one
  // HttpClient of the default time-out; `on_slow_request`, when given, is
  // told of every request the agent leaves unanswered for a while
  // (HttpOptions).
  explicit TavrinClient(std::string url = {},
                        std::function<void(const SlowRequest&)> on_slow_request = {});

  // The base URL that every request path is appended to.
  const std::string& url() const noexcept { return url_; }

  // ------------------------------------------------------------------
  // The typed calls of the front end. Beyond what the operations they are
  // made of throw, each throws MalformedReplyError for a reply body it
  // cannot read, never the JSON library's or the catalogue reader's own
  // failures.

  // get_user_info with its fields read. Throws UnusableUserInfo when the
  // agent gives no user info (a status without a meaning here) or fields
  // that do not convert.
  UserInfo user_info();
  // validate_auth, then GET /products: the catalogue's product types,
  // plugins left out (Resolver::get_all_types). Throws InvalidRequestError
  // on 404 and UnexpectedStatusError on any status but 200.
  Json product_choices();
  // As product_choices, then the versions of `type` in version order.
  std::vector<std::string> product_versions(std::string_view type);
  // get_machines of every category without plugins, read into machine
  // types; absent when the agent gives no list (a status without a meaning
  // here).
  std::optional<std::vector<MachineType>> machine_types(const std::string& app,
                                                        const std::string& operation);
  // validate_auth, then validate_credits: what a submission checks before
  // it is sent.
  void check_login_and_credits();
  // submit_project(&project, false, skip_auto_download).
  std::optional<std::string> submit(Project& project, bool skip_auto_download);
  // check_login_and_credits, then POST /project-submit with `body`, a submit
  // request's JSON text, as it stands; the reply judged as submit's is.
  void submit_text(const std::string& body);
  // get_project_status(name).
  std::optional<Json> project_status(const std::string& name);

  // ------------------------------------------------------------------
  // The operations, one per endpoint, with the outcomes the agent's API
  // documents, that the typed calls are made of. A malformed reply fails
  // here with the JSON library's own exceptions.

  // GET /auth: true on 200, false on a status without a meaning here.
  // Throws AuthenticationError (401) and InvalidRequestError (404).
  bool validate_auth();
  // GET /credits-info. Throws InvalidRequestError on 404, and
  // InsufficientCreditsError unless a 200 reply gives a balance above zero.
  void validate_credits();
  // validate_auth, then GET /project-status/<name encoded as one path
  // segment>: the reply's JSON on 200. Throws InvalidRequestError on 404.
  std::optional<Json> get_project_status(const std::string& name);
  // validate_auth, then POST /machines: the reply's "data" on 200 (an empty
  // array without one), an empty array on 404, nullopt otherwise. A category
  // other than the three names is sent as "all".
  std::optional<Json> get_machines(const std::string& app, const std::string& operation,
                                   std::string_view category = MACHINE_CATEGORY_ALL,
                                   const std::vector<std::string>& plugins = {});

  // ------------------------------------------------------------------
  // Kept though the tool does not call them: the rest of the agent's API,
  // and the untyped forms of the typed calls, so that the client stays
  // complete for the day a command needs them. Failures as above.

  // validate_auth, then GET /products: a Resolver over the catalogue, empty
  // when the status has no meaning here. Throws InvalidRequestError on 404.
  Resolver get_product_resolver();
  // validate_auth, validate_credits, sets the project's two skip flags, then
  // POST /project-submit with its submit request: the project's name on any
  // 2xx reply. Throws std::invalid_argument for a null project (after both
  // checks), InvalidRequestError on 404 and on 400 (holding the reply's
  // errors document), APIError "<status> <body>" on every other status.
  std::optional<std::string> submit_project(Project* project, bool skip_upload = false,
                                            bool skip_auto_download = false);
  // validate_auth, then GET /user-info: the reply's "data" on 200 (an empty
  // object without one), nullopt on an unnamed status. Throws
  // InvalidRequestError on 404.
  std::optional<Json> get_user_info();
  // POST /auth with the credentials: true on 200, false on an unnamed
  // status. Throws AuthenticationError (401) and InvalidRequestError (404).
  bool authenticate(const std::string& email, const std::string& password);
  // validate_auth, validate_credits, then POST /upload with the project's
  // upload request: the reply's "ID" on 200. Throws std::invalid_argument for
  // a null project (after both checks) and APIError for any other status.
  std::optional<Json> upload_project_files(Project* project);
  // GET /info: the reply's JSON on 200, nullopt otherwise.
  std::optional<Json> get_tavrin_info();

private:
  // A request's body: none (a GET's), a finished text, a JSON value, or a
  // project, whose submit request is the body.
  using RequestBody = std::variant<std::monostate, std::string_view, const Json*, Project*>;
  // Sends one request. Its body is written inside the guard, just before it
  // is sent: a failure to write it is a failure of the request.
  HttpReply send(HttpMethod method, const std::string& path, RequestBody body = {});
  // `error` with the agent's own words from `reply`, thrown.
  template <typename Error> [[noreturn]] void raise(Error error, const HttpReply& reply) const;
  [[noreturn]] void raise_not_found(const std::string& path, const HttpReply& reply) const;
  // validate_auth, then GET /products: a 200 reply. Throws
  // InvalidRequestError on 404, UnexpectedStatusError on any other status.
  HttpReply catalogue_reply();
  // The user info in a GET /user-info reply, as get_user_info returns it.
  std::optional<Json> user_info_of(const HttpReply& reply) const;
  // Sets the skip flags, then POST /project-submit, its status judged.
  std::optional<std::string> send_submission(Project& project, bool skip_upload,
                                             bool skip_auto_download);
  // Throws for a reply of POST /project-submit that is no acceptance.
  void judge_submission(const HttpReply& reply) const;

  std::string url_;
  HttpClient http_client_;
};

} // namespace quillbarrow
