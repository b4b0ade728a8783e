/*
 * Implements Job: construction with a fresh random id and a check that params is an object,
 * validated setters for dependencies and the credits budget, and serialisation into the job object
 * a project sends. serialize writes into the job's own params_, so repeated calls see what earlier
 * calls added. The no-argument serialize needs the context pointer that Project::add_jobs sets, so
 * it works only after the job is added to a project.
 */
#include "quillbarrow/model/job.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <uuid.h>

#include "quillbarrow/errors.hpp"
#include "quillbarrow/model/watch_file.hpp"
#include "quillbarrow/text/text.hpp"

namespace quillbarrow {
namespace {

constexpr std::string_view INVALID_VALUE_MESSAGE = "Invalid credits budget value";
constexpr std::string_view INVALID_ACTION_MESSAGE = "Invalid credits budget action";

bool is_budget_action(std::string_view action) {
  return std::find(Job::CREDITS_BUDGET_ACTIONS.begin(), Job::CREDITS_BUDGET_ACTIONS.end(),
                   action) != Job::CREDITS_BUDGET_ACTIONS.end();
}

// Splits at every colon, keeping empty pieces: "a:b:c" gives three pieces, "a" gives one, and
// empty text gives one empty piece.
std::vector<std::string_view> split_at_colons(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t colon = text.find(':'); colon != std::string_view::npos;
       colon = text.find(':', start)) {
    pieces.push_back(text.substr(start, colon - start));
    start = colon + 1;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace

std::string new_job_id() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  // 36 characters of UUID text plus the terminating null.
  char text[37];
  uuid_unparse_lower(uuid, text);
  return std::string(text);
}

Job::Job(std::string name, std::string app, std::string app_version, std::string operation,
         std::string path, long long instances, std::optional<std::string> machine_type,
         std::vector<std::string> plugins, Json params)
    : id_(new_job_id()), name_(std::move(name)), app_(std::move(app)),
      app_version_(std::move(app_version)), operation_(std::move(operation)),
      path_(std::move(path)), instances_(instances < 1 ? 0 : instances),
      machine_type_(std::move(machine_type)), plugins_(std::move(plugins)),
      params_(std::move(params)) {
  if (!params_.is_object()) {
    throw std::invalid_argument("Job parameters must be a JSON object");
  }
}

void Job::add_dependencies(std::vector<const Job*> jobs) {
  if (std::ranges::find(jobs, nullptr) != jobs.end()) {
    throw std::invalid_argument("A job dependency must not be null");
  }
  dependencies_.insert(dependencies_.end(), jobs.begin(), jobs.end());
}

void Job::set_credits_budget(double value, std::string_view action) {
  // JSON cannot carry an infinite or NaN value, so those are refused with zero.
  if (value == 0.0 || !std::isfinite(value)) {
    throw InvalidArgumentError(std::string(INVALID_VALUE_MESSAGE));
  }
  // The value is checked first, so a call with both a bad value and a bad action reports the value
  // message.
  if (!is_budget_action(action)) {
    throw InvalidArgumentError(std::string(INVALID_ACTION_MESSAGE));
  }
  credits_budget_value_ = value;
  credits_budget_action_ = std::string(action);
}

void Job::set_credits_budget(std::string_view value_text, std::string_view action) {
  const std::optional<double> value = parse_float_text(value_text);
  if (!value) {
    throw InvalidArgumentError(std::string(INVALID_VALUE_MESSAGE));
  }
  // Delegating keeps both overloads under the same checks.
  set_credits_budget(*value, action);
}

Json Job::serialize() {
  // context_ is set only by Project::add_jobs, together with project_.
  if (context_ == nullptr) {
    throw std::logic_error("Job '" + name_ +
                           "' cannot be serialised: it has not been added to a project");
  }
  return serialize(*context_);
}

Json Job::serialize(const JobContext& context) {
  Json plugin_versions = Json::object();
  Json billing_meta = Json::array({app_});
  for (const std::string& plugin : plugins_) {
    const std::vector<std::string_view> pieces = split_at_colons(plugin);
    // Only text with exactly one colon yields a version entry: "tool:2.1" maps "tool" to "2.1",
    // while "tool" or "a:b:c" add none. Either way the first piece joins billing_meta, so
    // billing_meta becomes [app, "tool"].
    if (pieces.size() == 2) {
      plugin_versions[std::string(pieces[0])] = std::string(pieces[1]);
    }
    billing_meta.push_back(std::string(pieces[0]));
  }

  Json object = Json::object();
  object["id"] = id_;
  object["name"] = name_;
  object["app"] = app_;
  object["app_version"] = app_version_;
  object["operation"] = operation_;
  object["path"] = path_;
  object["plugins"] = std::move(plugin_versions);
  // Zero means no count was set, so the key is left out.
  if (instances_ != 0) {
    object["instances"] = instances_;
  }
  if (machine_type_ && !machine_type_->empty()) {
    object["machine_type"] = *machine_type_;
  }
  // set_credits_budget sets the value and action together, and it never stores zero.
  if (credits_budget_value_ != 0.0 && credits_budget_action_ &&
      !credits_budget_action_->empty()) {
    object["credits_budget"] = {{"value", credits_budget_value_},
                                {"action", *credits_budget_action_}};
  }

  // Overwritten on every call, so the context's folder name replaces any value the caller put in
  // params.
  params_["output_dir_name"] = context.output_folder_name;
  if (!params_.contains("output_upload")) {
    const std::string pattern = results_pattern(context.output_folder);
    params_["output_upload"] = Json::array({pattern, windows_pattern(pattern)});
  }
  if (!params_.contains("billing_meta")) {
    params_["billing_meta"] = std::move(billing_meta);
  }
  object["params"] = params_;

  Json dependency_ids = Json::array();
  // Dependencies are written as ids in the order added; the pointers are not owned, so each
  // dependency must still exist here.
  for (const Job* dependency : dependencies_) {
    dependency_ids.push_back(dependency->id());
  }
  object["dependencies"] = std::move(dependency_ids);
  return object;
}

}  // namespace quillbarrow
