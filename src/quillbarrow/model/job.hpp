#pragma once
// One unit of work in a project: which product runs which operation on which
// job file, on how many machines, with which plugins, parameters, predecessor
// jobs and credits budget, and the job object it is sent as.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillbarrow/text/json_text.hpp"

namespace quillbarrow {

class Project;

// A new job id: a random UUID in lower-case text.
std::string new_job_id();

// What a job's object takes from the project it is sent in.
struct JobContext {
  std::string output_folder_name;  // the results' folder name, "output_dir_name"
  std::string output_folder;       // the remote folder the results land in
};

class Job {
 public:
  // The actions the service can take once a job's credits budget is
  // reached, in the order they are offered; the first is the default.
  static constexpr std::array<std::string_view, 3> CREDITS_BUDGET_ACTIONS = {"alert", "terminate",
                                                                             "suspend"};
  static constexpr std::string_view CREDITS_BUDGET_ACTION_ALERT = CREDITS_BUDGET_ACTIONS[0];
  static constexpr std::string_view CREDITS_BUDGET_ACTION_STOP = CREDITS_BUDGET_ACTIONS[1];
  static constexpr std::string_view CREDITS_BUDGET_ACTION_SUSPEND = CREDITS_BUDGET_ACTIONS[2];

  // Makes a job with a new random version-4 UUID. An `instances` count below
  // 1 is stored as 0 (no count set); an absent or empty `machine_type` means
  // no type is set. Throws std::invalid_argument when `params` is not a JSON
  // object.
  Job(std::string name, std::string app, std::string app_version, std::string operation,
      std::string path, long long instances, std::optional<std::string> machine_type,
      std::vector<std::string> plugins = {}, Json params = Json::object());

  // Jobs are referred to by address (dependencies, their project): they are
  // neither copied nor moved.
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // The job's UUID: 36 lower-case characters in groups of 8-4-4-4-12.
  const std::string& id() const noexcept { return id_; }
  const std::string& name() const noexcept { return name_; }
  const std::string& app() const noexcept { return app_; }
  const std::string& app_version() const noexcept { return app_version_; }
  const std::string& operation() const noexcept { return operation_; }
  // Remote path of the job file.
  const std::string& path() const noexcept { return path_; }
  // The machine count, 0 when none is set.
  long long instances() const noexcept { return instances_; }
  const std::optional<std::string>& machine_type() const noexcept { return machine_type_; }
  // Plugin texts, each normally "name:version".
  const std::vector<std::string>& plugins() const noexcept { return plugins_; }
  // The job's parameters, including what earlier serialisations added.
  const Json& params() const noexcept { return params_; }
  // The jobs this one runs after, in the order they were added (not owned).
  const std::vector<const Job*>& dependencies() const noexcept { return dependencies_; }
  // The project the job was added to, or null before that (not owned).
  const Project* project() const noexcept { return project_; }
  // The budget in credits, 0.0 when none is set.
  double credits_budget_value() const noexcept { return credits_budget_value_; }
  const std::optional<std::string>& credits_budget_action() const noexcept {
    return credits_budget_action_;
  }

  // Appends `jobs` to the dependencies in the order given; duplicates and
  // cycles are not looked for. Throws std::invalid_argument for a null
  // pointer, leaving the dependencies unchanged.
  void add_dependencies(std::vector<const Job*> jobs);

  // Sets the credits budget. Throws InvalidArgumentError "Invalid credits
  // budget value" when `value` is zero or not finite, then "Invalid credits
  // budget action" when `action` is not one of the three actions; a failed
  // call leaves the budget unchanged.
  void set_credits_budget(double value, std::string_view action);
  // As above, with the value read from decimal text; text that does not read
  // as a number fails with "Invalid credits budget value".
  void set_credits_budget(std::string_view value_text, std::string_view action);

  // The job object in `context`. Sets "output_dir_name" in the job's own
  // params on every call and adds "output_upload" and "billing_meta" when
  // they are missing, so those two keep the values of the first call.
  Json serialize(const JobContext& context);

  // ---------------------------------------------------------------------
  // Kept as the interface offers them, though no command calls them: a
  // job's own checks (there are none) and its object in the context of the
  // project it was added to.

  // Always true: a job makes no checks of its own.
  bool validate() const noexcept { return true; }

  // serialize in the context of the job's project. Throws std::logic_error
  // when the job belongs to no project.
  Json serialize();

 private:
  friend class Project;

  std::string id_;
  std::string name_;
  std::string app_;
  std::string app_version_;
  std::string operation_;
  std::string path_;
  long long instances_;
  std::optional<std::string> machine_type_;
  std::vector<std::string> plugins_;
  Json params_;
  std::vector<const Job*> dependencies_;
  const Project* project_ = nullptr;
  const JobContext* context_ = nullptr;  // the project's, set with project_
  double credits_budget_value_ = 0.0;
  std::optional<std::string> credits_budget_action_;
};

}  // namespace quillbarrow
