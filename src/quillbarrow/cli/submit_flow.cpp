#include "quillbarrow/cli/submit_flow.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "quillbarrow/cli/agent_replies.hpp"
#include "quillbarrow/cli/constants.hpp"
#include "quillbarrow/cli/flow_stop.hpp"
#include "quillbarrow/cli/job_file.hpp"
#include "quillbarrow/cli/messages.hpp"
#include "quillbarrow/cli/platform.hpp"
#include "quillbarrow/cli/scene_files.hpp"
#include "quillbarrow/cli/submission.hpp"
#include "quillbarrow/errors.hpp"
#include "quillbarrow/resolver.hpp"
#include "quillbarrow/tavrin_client.hpp"
#include "quillbarrow/text.hpp"
#include "quillbarrow/version.hpp"

namespace quillbarrow::cli {

namespace {

namespace fs = std::filesystem;

// A text option counts when present and not empty.
const std::string* given(const std::optional<std::string>& option) {
  return option && !option->empty() ? &*option : nullptr;
}

bool contains(const auto& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The file name without its last extension; dots at the very start of the
// name do not count ("a.b.sh" -> "a.b", ".job" -> ".job").
std::string without_extension(const std::string& name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name;
  bool only_dots_before = std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(dot),
                                      [](char c) { return c == '.'; });
  return only_dots_before ? name : name.substr(0, dot);
}

// Runs one call to the agent; a failure ends the command with the message
// its class calls for. `generic` words every failure that is neither an
// authentication nor a communication error.
template <typename Call>
void handled_region(Call&& call, std::string (*generic)(std::string_view)) {
  try {
    call();
  } catch (const AuthenticationError& error) {
    throw FlowStop(messages::authentication_error(error.what()));
  } catch (const APIError& error) {
    throw FlowStop(messages::communication_error(error.what()));
  } catch (...) {
    throw FlowStop(generic(failure_report(std::current_exception())));
  }
}

// The walk of one submit command over its values; each step either fills
// them or ends the command with a FlowStop.
class SubmitFlow {
 public:
  SubmitFlow(const SubmitArgs& args, SubmitEnvironment& environment)
      : args_(args), env_(environment), client_(environment.agent_url) {}

  int run();

 private:
  // Asks one question and merges its answer; a cancelled question stops.
  void ask(const Question& question) {
    Answers answer = env_.prompter.ask(question, PROMPT_STYLE);
    if (!answer.contains(question.name)) throw FlowStop(std::string(messages::STOPPING_SUBMISSION));
    answers_[question.name] = answer[question.name];
  }

  void check_options();
  void fetch_user_info();
  void choose_product();
  void read_job_file();
  void choose_version();
  void fetch_machine_types();
  void choose_submission_name();
  void handle_scene();
  void ask_unreal_questions();
  void choose_machine_type();
  void choose_machine_count();
  void choose_credits_budget();
  void confirm();

  const SubmitArgs& args_;
  SubmitEnvironment& env_;
  TavrinClient client_;

  std::string project_name_;
  fs::path job_file_;
  fs::path src_path_;
  std::string job_file_full_name_;
  std::string job_file_name_;
  UserInfo user_info_;
  long long default_machines_value_ = 0;
  Answers answers_ = Json::object();
  std::string product_;
  std::vector<std::string> job_file_contents_;
  std::optional<SceneScan> scene_scan_;
  std::string job_operation_;
  std::vector<std::string> product_versions_;
  std::vector<MachineOption> machine_options_;
  std::string remote_output_path_;
  std::string remap_file_;
  bool has_remap_paths_ = false;
  std::optional<MachineOption> selected_machine_;
};

void SubmitFlow::check_options() {
  const std::string* project_name = given(args_.project_name);
  if (!project_name) throw FlowStop(std::string(messages::PROJECT_NAME_MISSING));
  project_name_ = *project_name;

  const std::string* job_file = given(args_.job_file);
  if (!job_file) throw FlowStop(std::string(messages::JOB_FILE_MISSING));
  job_file_ = *job_file;
  if (!job_file_.is_absolute()) throw FlowStop(std::string(messages::JOB_FILE_NOT_ABSOLUTE));
  std::error_code error;
  if (!fs::is_regular_file(job_file_, error))
    throw FlowStop(std::string(messages::JOB_FILE_NOT_A_FILE));

  src_path_ = job_file_.parent_path();
  job_file_full_name_ = job_file_.filename().string();
  job_file_name_ = without_extension(job_file_full_name_);
}

void SubmitFlow::fetch_user_info() {
  env_.out << messages::FETCHING_USER_INFO << std::endl;
  std::optional<Json> info;
  handled_region([&] { info = client_.get_user_info(); }, messages::user_info_failure);
  try {
    user_info_ = read_user_info(info);
  } catch (const UnusableUserInfo& error) {
    throw FlowStop(messages::user_info_unusable(error.what()));
  }
  default_machines_value_ = 0;
  if (user_info_.credits_available < 0)
    throw FlowStop(messages::not_enough_credits(format_float(user_info_.credits_available)));
}

void SubmitFlow::choose_product() {
  env_.out << messages::FETCHING_PRODUCT_CHOICES << std::endl;
  Json choices;
  handled_region(
      [&] {
        Resolver resolver = client_.get_product_resolver();
        choices = resolver.get_all_types(true);
      },
      messages::submit_failure);

  const auto& verticals = user_info_.business_verticals;
  if (verticals.size() == 1 && verticals.front() == "media") {
    Json media_only = Json::object();
    for (const auto& [key, entry] : choices.items())
      if (contains(SUPPORTED_MEDIA_PRODUCTS, key)) media_only[key] = entry;
    choices = std::move(media_only);
  }

  if (const std::string* product = given(args_.product)) {
    if (!choices.contains(*product)) throw FlowStop(messages::invalid_product(*product));
    product_ = *product;
  } else {
    if (choices.empty()) throw FlowStop(std::string(messages::NO_PRODUCTS));
    try {
      product_ = get_product_choice_key(env_.prompter, choices, env_.settings);
    } catch (const QuestionCancelled&) {
      throw FlowStop(std::string(messages::STOPPING_SUBMISSION));
    }
  }
  if (product_ == product::AMBER || product_ == product::UNREAL) default_machines_value_ = 1;
}

void SubmitFlow::read_job_file() {
  try {
    if (contains(SUPPORTED_PHARMA_PRODUCTS, product_)) {
      job_file_contents_ = parse_job_file(job_file_);
    } else if (product_ == product::VRAY) {
      // Checked as text while it is scanned: a scene is read once.
      scene_scan_ = scan_scene_file(job_file_, env_.progress);
    } else {
      // Scenes run to several GB and nothing reads their lines here: check
      // that the file reads as text without keeping it.
      check_job_file_text(job_file_);
    }
  } catch (const FileError& error) {
    throw FlowStop(messages::error(error.what()));
  }
  if (auto failure = job_file_rule_failure(product_, job_file_contents_, src_path_))
    throw FlowStop(*failure);
  job_operation_ =
      (product_ == product::VRAY || product_ == product::UNREAL) ? "render" : "simulation";
}

void SubmitFlow::choose_version() {
  env_.out << messages::fetching_versions(product_) << std::endl;
  handled_region(
      [&] {
        Resolver resolver = client_.get_product_resolver();
        product_versions_ = resolver.get_versions_by_type(product_);
      },
      messages::submit_failure);
  if (product_versions_.empty()) throw FlowStop(messages::no_product_versions(product_));

  if (const std::string* version = given(args_.product_version)) {
    if (!contains(product_versions_, *version))
      throw FlowStop(messages::invalid_product_version(*version, product_));
    answers_["app_version"] = *version;
  } else if (product_versions_.size() == 1) {
    answers_["app_version"] = product_versions_.front();
  } else {
    Question question{"list", "app_version", "Select " + product_ + " version", {}, nullptr, {}};
    for (const auto& version : product_versions_) question.choices.push_back({version, version});
    std::string default_key = product_ + "_version_default";
    question.default_value = env_.settings.contains(default_key)
                                 ? env_.settings.at(default_key)
                                 : Json(product_versions_.front());
    ask(question);
  }
}

void SubmitFlow::fetch_machine_types() {
  env_.out << messages::FETCHING_MACHINE_TYPES << std::endl;
  handled_region(
      [&] {
        std::optional<Json> machines = client_.get_machines(
            product_, job_operation_, TavrinClient::MACHINE_CATEGORY_ALL);
        if (!machines) throw std::runtime_error("the agent returned no machine types");
        for (const auto& entry : machines->get_ref<const Json::array_t&>())
          machine_options_.push_back(MachineOption::from_machine_entry(entry));
      },
      messages::submit_failure);
}

void SubmitFlow::choose_submission_name() {
  if (const std::string* name = given(args_.submission_name)) {
    answers_["submission_name"] = *name;
    return;
  }
  env_.out << messages::INPUT_SUBMISSION_NAME << std::endl;
  ask({"input", "submission_name", "Submission name", {}, Json(job_file_name_),
       [](const std::string& value) -> Verdict {
         if (value.empty()) return std::string("Input submission name");
         return true;
       }});
}

void SubmitFlow::handle_scene() {
  try {
    std::string file_last_updated = file_last_updated_text(scene_scan_->last_modified());
    Json parsed_info = parse_scene_file(*scene_scan_, job_file_, file_last_updated, env_.out);
    remap_file_ = job_file_name_ + "-" + file_last_updated + ".xml";
    has_remap_paths_ = create_remap_file_paths_xml(parsed_info, src_path_ / remap_file_, env_.settings);
  } catch (const FileError& error) {
    throw FlowStop(messages::error(error.what()));
  }
}

void SubmitFlow::ask_unreal_questions() {
  ask({"input", "options", "Input commandline args (excluding the uproject file arg)", {},
       Json(""), [](const std::string& value) -> Verdict {
         if (value.empty()) return std::string("Input commandline args");
         return true;
       }});
  ask({"confirm", "require_windows", "Use Windows OS", {}, Json(true), {}});
  ask({"confirm", "require_download_results", "Do want to download the results?", {}, Json(true),
       {}});
  if (answers_["require_download_results"].get<bool>()) {
    ask({"input", "download_path", "Specify the local folder path to download results", {},
         Json(src_path_.string()), {}});
    ask({"input", "output_path", "Specify the folder path where results get created", {},
         Json(remote_output_path_), {}});
  }
}

void SubmitFlow::choose_machine_type() {
  if (machine_options_.empty()) throw FlowStop(messages::no_machine_types(product_));
  auto with_id = [&](const std::string& id) -> std::optional<MachineOption> {
    for (const auto& option : machine_options_)
      if (option.get_id() == id) return option;
    return std::nullopt;
  };
  if (const std::string* machine_type = given(args_.machine_type)) {
    selected_machine_ = with_id(*machine_type);
    if (!selected_machine_) throw FlowStop(messages::invalid_machine_type(*machine_type));
    return;
  }
  std::string default_machine = machine_options_.front().get_id();
  for (const auto& option : machine_options_) {
    if (option.is_default()) {
      default_machine = option.get_id();
      break;
    }
  }
  Question question{"list", "machine_type", "Select machine type", {}, Json(default_machine), {}};
  for (const auto& option : machine_options_)
    question.choices.push_back({option.get_id(), option.get_id()});
  ask(question);
  selected_machine_ = with_id(answers_["machine_type"].get<std::string>());
}

void SubmitFlow::choose_machine_count() {
  if (args_.machines) {
    answers_["machines"] = *args_.machines;
    return;
  }
  long long max = user_info_.max_throughput;
  ask({"input", "machines",
       "Enter the number of machines to use, (Set '0' to use your default | Max = " +
           std::to_string(max) +
           " | Current default = " + std::to_string(user_info_.job_throughput_limit) + ").",
       {}, Json(std::to_string(default_machines_value_)),
       [max](const std::string& value) -> Verdict {
         auto number = parse_int_text(value);
         return number && *number >= 0 && *number <= max;
       }});
}

void SubmitFlow::choose_credits_budget() {
  if (args_.skip_credits_budget) {
    answers_["credits_budget"] = 0.0;
    answers_["credits_budget_action"] = CREDITS_BUDGET_ACTIONS.front();
    return;
  }
  if (args_.credits_budget) {
    answers_["credits_budget"] = *args_.credits_budget < 0 ? 0.0 : *args_.credits_budget;
  } else {
    ask({"input", "credits_budget",
         "Enter a value greater than zero to set a credits budget. A value of zero or less will "
         "mean that no credits budget will be set and your submission will only be limited by "
         "the number of credits in your account.",
         {}, Json("0"), [](const std::string& value) -> Verdict { return validate_float(value); }});
  }

  if (const std::string* action = given(args_.credits_budget_action)) {
    if (!contains(CREDITS_BUDGET_ACTIONS, *action))
      throw FlowStop(messages::invalid_budget_action(*action));
    answers_["credits_budget_action"] = *action;
  } else if (credits_budget_number(answers_["credits_budget"]) > 0) {
    Question question{"list",
                      "credits_budget_action",
                      "Select an action to trigger once your credits budget is exceeded.",
                      {},
                      nullptr,
                      {}};
    for (auto action : CREDITS_BUDGET_ACTIONS)
      question.choices.push_back({std::string(action), std::string(action)});
    ask(question);
  } else {
    answers_["credits_budget_action"] = CREDITS_BUDGET_ACTIONS.front();
  }
}

void SubmitFlow::confirm() {
  if (args_.confirm) {
    answers_["confirm"] = true;
  } else {
    ask({"confirm", "confirm", "Confirm to submit project?", {}, Json(true), {}});
  }
  if (!answers_["confirm"].get<bool>()) throw FlowStop(std::string(messages::STOPPING_SUBMISSION));
}

int SubmitFlow::run() {
  check_options();
  try {
    clear_step_files(src_path_);
  } catch (const FileError& error) {
    throw FlowStop(messages::error(error.what()));
  }
  fetch_user_info();
  choose_product();
  read_job_file();
  choose_version();
  fetch_machine_types();
  choose_submission_name();
  remote_output_path_ = "/" + project_name_;
  if (product_ == product::VRAY) handle_scene();
  if (product_ == product::UNREAL) ask_unreal_questions();
  choose_machine_type();
  choose_machine_count();
  choose_credits_budget();
  Json sys_info = Json::object();
  sys_info["meta_info"] = std::string("qb_cli version:") + VERSION;
  sys_info["os"] = os_description();
  confirm();

  SubmissionPlan plan{project_name_,
                      src_path_,
                      job_file_full_name_,
                      job_file_name_,
                      product_,
                      job_operation_,
                      remote_output_path_,
                      selected_machine_->get_id(),
                      selected_machine_->is_gpu_machine(),
                      remap_file_,
                      has_remap_paths_,
                      sys_info,
                      answers_["submission_name"].get<std::string>(),
                      args_.skip_auto_download,
                      args_.disable_project_upload,
                      args_.upload_all_files,
                      answers_,
                      std::move(job_file_contents_)};
  return build_and_send(plan, client_, env_.out);
}

}  // namespace

int run_submit(const SubmitArgs& args, const std::vector<std::string>& /*unknown_args*/,
               SubmitEnvironment& environment) {
  try {
    SubmitFlow flow(args, environment);
    return flow.run();
  } catch (const FlowStop& stop) {
    environment.out << stop.message() << std::endl;
    return 1;
  } catch (const std::exception&) {
    // A failure that no step words on its own still ends in one line.
    environment.out << messages::error(failure_report(std::current_exception())) << std::endl;
    return 1;
  }
}

}  // namespace quillbarrow::cli
