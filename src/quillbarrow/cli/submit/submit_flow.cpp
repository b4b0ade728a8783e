/*
 * Runs one submit command from its options and prompts through to a sent project, a dry run's
 * request, or a stop. SubmitFlow::run calls its steps in a fixed order. Each step fills its part
 * of plan_ from an option or a question, and any step may throw FlowStop, which run_submit turns
 * into a message, a status and an exit code. The order carries dependencies: check_options sets
 * the job folder that job_folder_ is opened on, choose_product sets the plan_.product that later
 * steps read, and read_job_file fills the lines or scene scan that the reports use. Step files are
 * written only after confirm; the scene's files are written earlier, in handle_scene.
 */
#include "quillbarrow/cli/submit/submit_flow.hpp"

#include "quillbarrow/agent/replies.hpp"
#include "quillbarrow/agent/tavrin_client.hpp"
#include "quillbarrow/catalogue/resolver.hpp"
#include "quillbarrow/cli/agent_notice.hpp"
#include "quillbarrow/cli/messages.hpp"
#include "quillbarrow/cli/platform.hpp"
#include "quillbarrow/cli/products.hpp"
#include "quillbarrow/cli/receipts/file_record.hpp"
#include "quillbarrow/cli/receipts/receipt.hpp"
#include "quillbarrow/cli/submit/effects.hpp"
#include "quillbarrow/cli/submit/flow_stop.hpp"
#include "quillbarrow/cli/submit/job_file.hpp"
#include "quillbarrow/cli/submit/option_text.hpp"
#include "quillbarrow/cli/submit/report.hpp"
#include "quillbarrow/cli/submit/scene_files.hpp"
#include "quillbarrow/cli/submit/sim/input_report.hpp"
#include "quillbarrow/cli/submit/sim/job_inputs.hpp"
#include "quillbarrow/cli/submit/submission.hpp"
#include "quillbarrow/errors.hpp"
#include "quillbarrow/model/job.hpp"
#include "quillbarrow/text/text.hpp"
#include "quillbarrow/version.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

namespace quillbarrow::cli {

namespace {

namespace fs = std::filesystem;

// A text option counts when present and not empty.
const std::string* given(const std::optional<std::string>& option) {
  // The pointer aims into the optional itself, so it is valid only while that SubmitArgs lives;
  // the flow holds args_ by reference for its whole run.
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
  // Example: "a.b.sh" has its last dot at 3 with "a.b" before it, giving "a.b"; "..x" has only
  // dots before its dot at 1, so it stays whole; "x." gives "x".
  bool only_dots_before = std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(dot),
                                      [](char c) { return c == '.'; });
  return only_dots_before ? name : name.substr(0, dot);
}

// A budget typed as text: a number that is not finite counts as none.
double budget_from_text(const std::string& text) {
  std::optional<double> number = parse_float_text(text);
  // Unparsable text, "inf" and "nan" all give 0.0, which choose_credits_budget treats as no
  // budget.
  return number && std::isfinite(*number) ? *number : 0.0;
}

// The walk of one submit command; each step fills its part of the plan or
// ends the command with a FlowStop. Besides the plan, the flow keeps only
// what the agent said that later questions offer.
class SubmitFlow {
public:
  SubmitFlow(const SubmitArgs& args, SubmitEnvironment& environment)
      : args_(args), env_(environment),
        client_(environment.agent_url, waiting_notice(environment.progress)) {}

  int run();

  // The --json result: the outcome and what the flow had gathered by then.
  Json result(std::string_view status, int exit_status,
              const std::optional<std::string>& message) const {
    return submit_result(plan_, outcome_, status, exit_status, message, args_.dry_run);
  }
  // A complete dry run's request.
  const Json& request() const { return outcome_.request; }

private:
  // Asks one question and gives back its answer; a cancelled question
  // throws QuestionCancelled, as the question helpers do.
  Json ask(const Question& question) {
    Answers answer = env_.prompter.ask(question, PROMPT_STYLE);
    // A cancelled prompt gives answers without this question's name, and that absence is the only
    // sign of cancelling checked here.
    if (!answer.contains(question.name)) throw QuestionCancelled(question);
    return answer[question.name];
  }
  // The value of the option that answers `question`, held to the question's
  // rule; a refusal stops with the refusal's text, as the question shows it.
  std::string answer_from_option(const Question& question, const std::string& value) {
    // The option's value meets the same rule as a typed answer. The message names the first entry
    // of answered_by.
    if (std::optional<std::string> refusal = refusal_for(question, value)) {
      env_.err << messages::option_refused(question.answered_by.front(), question.message)
               << std::endl;
      throw FlowStop(*refusal);
    }
    return value;
  }
  std::string ask_text(const Question& question) { return ask(question).get<std::string>(); }
  bool ask_yes_no(const Question& question) { return ask(question).get<bool>(); }

  void check_options();
  void fetch_user_info();
  void choose_product();
  void read_job_file();
  void check_job_folder_takes(std::string_view files);
  void choose_version();
  void fetch_machine_types();
  void choose_submission_name();
  void handle_scene();
  void ask_unreal_questions();
  void choose_machine_type();
  void choose_machine_count();
  void choose_credits_budget();
  void confirm();
  void choose_download();

  // What the asset and upload options add to the walk.
  void choose_upload();
  void note_options_without_effect();
  void report_assets(std::vector<SceneAsset> named, AssetSubject subject);
  void report_job_inputs();
  void note_unreal_folders();
  void summarise();
  int finish_dry_run(Project& project, const std::vector<UploadFile>& listing);
  std::vector<std::string> input_paths(const std::vector<UploadFile>& listing) const;
  void write_submission_receipt(Project& project, std::chrono::system_clock::time_point sent_at,
                                const std::vector<UploadFile>& listing);

  const SubmitArgs& args_;
  SubmitEnvironment& env_;
  TavrinClient client_;
  // The job folder, listed once; the dry run's overlay writes nothing.
  std::unique_ptr<JobFolder> job_folder_;

  SubmissionPlan plan_;
  UserInfo user_info_;
  std::optional<SceneScan> scene_scan_;
  std::vector<MachineOption> machine_options_;

  // What the --json result shows besides the plan.
  SubmitOutcome outcome_;
};

void SubmitFlow::check_options() {
  const std::string* project_name = given(args_.project_name);
  if (!project_name) throw FlowStop(std::string(messages::PROJECT_NAME_MISSING));
  if (auto fault = project_name_fault(*project_name))
    throw FlowStop(messages::unfit_project_name(*fault));
  plan_.project_name = *project_name;
  // The remote output folder is derived from the project name at once, so the Unreal output
  // question can offer it as its default.
  plan_.output_folder = remote_root_of(plan_.project_name);

  const std::string* job_file = given(args_.job_file);
  if (!job_file) throw FlowStop(std::string(messages::JOB_FILE_MISSING));
  // The error_code form of current_path does not throw. Without a working folder it gives an empty
  // path, and job_file_fault judges the file against that.
  std::error_code no_working_folder;
  if (auto fault = job_file_fault(*job_file, fs::current_path(no_working_folder))) {
    // Any detail goes to the error stream, and the short message becomes the stop's text.
    if (!fault->detail.empty()) env_.err << fault->detail << std::endl;
    throw FlowStop(fault->message);
  }
  plan_.job_file = *job_file;

  plan_.job_folder = plan_.job_file.parent_path();
  plan_.job_file_name = plan_.job_file.filename().string();
  // job_name becomes the default submission name and, through project_options, the output folder
  // name.
  plan_.job_name = without_extension(plan_.job_file_name);
  // The request names the folder and the file in JSON text, which is UTF-8.
  if (find_invalid_utf8(plan_.job_folder.string()))
    throw FlowStop(std::string(messages::JOB_FOLDER_NOT_UTF8));
  if (find_invalid_utf8(plan_.job_file_name))
    throw FlowStop(std::string(messages::JOB_FILE_NAME_NOT_UTF8));
  // Options are checked for UTF-8 after the paths, so a path problem is reported first.
  if (std::optional<std::string_view> option = option_not_utf8(args_))
    throw FlowStop(messages::option_not_utf8(*option));
}

void SubmitFlow::fetch_user_info() {
  env_.out << messages::FETCHING_USER_INFO << std::endl;
  user_info_ = stop_on_failure({messages::user_info_failure}, [&] { return client_.user_info(); });
  // Only a negative balance stops the flow; zero credits pass on to the later steps.
  if (user_info_.credits_available < 0)
    throw FlowStop(messages::not_enough_credits(format_float(user_info_.credits_available)));
}

void SubmitFlow::choose_product() {
  env_.out << messages::FETCHING_PRODUCT_CHOICES << std::endl;
  Json choices =
      stop_on_failure({messages::submit_failure}, [&] { return client_.product_choices(); });

  const auto& verticals = user_info_.business_verticals;
  // An account whose only business vertical is "media" sees only products marked
  // offered_to_media_accounts. A --product outside that set is then refused as invalid, because it
  // is checked against the filtered choices.
  if (verticals.size() == 1 && verticals.front() == "media") {
    Json media_only = Json::object();
    for (const auto& [key, entry] : choices.items())
      if (product_for(key).offered_to_media_accounts) media_only[key] = entry;
    choices = std::move(media_only);
  }

  if (const std::string* product = given(args_.product)) {
    if (!choices.contains(*product)) throw FlowStop(messages::invalid_product(*product));
    plan_.product_key = *product;
  } else {
    // An empty set of choices stops here only when prompting; with --product, the contains check
    // already refuses every key.
    if (choices.empty()) throw FlowStop(std::string(messages::NO_PRODUCTS));
    // The default offered is the product the job file's name suggests, or an empty key when it
    // suggests none.
    plan_.product_key = get_product_choice_key(
        env_.prompter, choices, env_.settings,
        product_for_job_file(plan_.job_file_name).value_or(std::string_view()));
  }
  // Every later step reads plan_.product, so this assignment must come before them.
  plan_.product = &product_for(plan_.product_key);
  // A job file that does not seem to fit the product only draws a warning.
  if (std::optional<std::string> misfit = product_misfit(plan_.product_key, plan_.job_file_name))
    env_.err << *misfit << std::endl;
}

void SubmitFlow::read_job_file() {
  // A scene product writes files into the job folder later, so a folder it cannot write in stops
  // the run before the scene is scanned.
  if (plan_.product->has_scene_step) check_job_folder_takes(messages::SCENE_FILES);
  stop_on_failure({messages::error}, [&] {
    if (plan_.product->job_file_reading == JobFileReading::LINES) {
      plan_.job_lines = parse_job_file(plan_.job_file);
    } else if (plan_.product->has_scene_step) {
      // Checked as text while it is scanned: a scene is read once.
      scene_scan_ = scan_scene_file(plan_.job_file, env_.progress);
    } else {
      check_job_file_text(plan_.job_file);
    }
  });
  // For products that do not read lines, rule_failure sees an empty job_lines.
  if (auto failure = rule_failure(*plan_.product, plan_.job_lines, plan_.job_folder))
    throw FlowStop(*failure);
  // Step files exist only when sends_steps holds, so the write check runs only then, once the
  // lines are known. Example: a LINE_STEPS file of three lines needs three step files, while one
  // of a single line needs none.
  if (!step_files(plan_).empty()) check_job_folder_takes(messages::STEP_FILES);
}

// Before the questions: a folder the run could not write in (read-only, a
// share without write permission) stops now, not after every answer.
void SubmitFlow::check_job_folder_takes(std::string_view files) {
  // A nonzero write_error is an error code, which open_failure_reason turns into words.
  if (const int error = job_folder_->write_error())
    throw FlowStop(messages::job_folder_not_writable(plan_.job_folder.string(), files,
                                                     messages::open_failure_reason(error)));
}

void SubmitFlow::choose_version() {
  const std::string& product = plan_.product_key;
  env_.out << messages::fetching_versions(product) << std::endl;
  std::vector<std::string> versions = stop_on_failure(
      {messages::submit_failure}, [&] { return client_.product_versions(product); });
  if (versions.empty()) throw FlowStop(messages::no_product_versions(product));

  if (const std::string* version = given(args_.product_version)) {
    // The offered versions are printed before the stop, so the user sees what --product-version
    // accepts.
    if (!contains(versions, *version)) {
      env_.err << messages::versions_offered(product, versions) << std::endl;
      throw FlowStop(messages::invalid_product_version(*version, product));
    }
    plan_.version = *version;
  } else if (versions.size() == 1) {
    plan_.version = versions.front();
  } else {
    Question question{.type = "list",
                      .name = "app_version",
                      .message = "Select " + product + " version",
                      .answered_by = {"--product-version"}};
    for (const auto& version : versions)
      question.choices.push_back({version, version});
    std::string default_key = product + "_version_default";
    // A version remembered in the settings under "<product>_version_default" is the default;
    // otherwise the first version the agent listed is.
    question.default_value = env_.settings.contains(default_key) ? env_.settings.at(default_key)
                                                                 : Json(versions.front());
    plan_.version = ask_text(question);
  }
}

void SubmitFlow::fetch_machine_types() {
  env_.out << messages::FETCHING_MACHINE_TYPES << std::endl;
  stop_on_failure({messages::submit_failure}, [&] {
    std::optional<std::vector<MachineType>> machines =
        client_.machine_types(plan_.product_key, std::string(plan_.product->operation));
    // A missing list is thrown as a failure inside stop_on_failure. An empty list passes here and
    // stops later, in choose_machine_type.
    if (!machines) throw std::runtime_error("the agent returned no machine types");
    for (const MachineType& type : *machines)
      machine_options_.push_back(MachineOption(type.id, type.name, type.is_default, type.gpu));
  });
}

void SubmitFlow::choose_submission_name() {
  if (const std::string* name = given(args_.submission_name)) {
    plan_.submission_name = *name;
    return;
  }
  env_.out << messages::INPUT_SUBMISSION_NAME << std::endl;
  // The name defaults to the job name, and an empty answer is refused.
  plan_.submission_name = ask_text({.type = "input",
                                    .name = "submission_name",
                                    .message = "Submission name",
                                    .default_value = Json(plan_.job_name),
                                    .validate = [](const std::string& value) -> Verdict {
                                      if (value.empty())
                                        return std::string("Input submission name");
                                      return true;
                                    },
                                    .answered_by = {"--submission-name"}});
}

// The scene's summary and remap file are written here, in the flow, so that
// the scene step's messages come between the questions as they always
// have; a dry run's job folder records the two files without writing them.
//
// The asset report comes before the two files: --strict-assets ends the
// command there, before either is written.
void SubmitFlow::handle_scene() {
  stop_on_failure({messages::error}, [&] { report_scene_scan(*scene_scan_, env_.out); });
  report_assets(scene_assets(*scene_scan_, plan_.job_folder), AssetSubject::SCENE_ASSETS);
  stop_on_failure({messages::error}, [&] {
    plan_.remap_file = write_scene_files(plan_, *scene_scan_, *job_folder_, env_.settings);
  });
}

// Each question is answered by its option when that is given; --unreal-args
// counts when present, even empty, as its question's rule judges it.
void SubmitFlow::ask_unreal_questions() {
  UnrealOptions unreal;
  const Question arguments{.type = "input",
                           .name = "options",
                           .message = "Input commandline args (excluding the uproject file arg)",
                           .default_value = Json(""),
                           .validate = [](const std::string& value) -> Verdict {
                             if (value.empty()) return std::string("Input commandline args");
                             return true;
                           },
                           .answered_by = {"--unreal-args"}};
  // With --unreal-args "" the option counts as present, so the question's rule judges it, refuses
  // it as empty, and the command stops without asking.
  unreal.command_line =
      args_.unreal_args ? answer_from_option(arguments, *args_.unreal_args) : ask_text(arguments);
  unreal.require_windows =
      args_.require_windows
          ? *args_.require_windows
          : ask_yes_no({.type = "confirm",
                        .name = "require_windows",
                        .message = "Use Windows OS",
                        .default_value = Json(true),
                        .answered_by = {"--require-windows", "--no-require-windows"}});
  unreal.download_results =
      args_.download_results
          ? *args_.download_results
          : ask_yes_no({.type = "confirm",
                        .name = "require_download_results",
                        .message = "Do want to download the results?",
                        .default_value = Json(true),
                        .answered_by = {"--download-results", "--no-download-results"}});
  // The two folder questions are asked only when downloading. Otherwise both fields stay empty,
  // and unreal_output_pattern falls back to the plan's output folder.
  if (unreal.download_results) {
    if (const std::string* path = given(args_.download_path)) {
      unreal.download_folder = *path;
    } else {
      unreal.download_folder =
          ask_text({.type = "input",
                    .name = "download_path",
                    .message = "Specify the local folder path to download results",
                    .default_value = Json(plan_.job_folder.string()),
                    .answered_by = {"--download-path"}});
    }
    if (const std::string* path = given(args_.output_path)) {
      unreal.output_folder = *path;
    } else {
      unreal.output_folder =
          ask_text({.type = "input",
                    .name = "output_path",
                    .message = "Specify the folder path where results get created",
                    .default_value = Json(plan_.output_folder),
                    .answered_by = {"--output-path"}});
    }
  }
  plan_.unreal = std::move(unreal);
}

void SubmitFlow::choose_machine_type() {
  // An empty list from fetch_machine_types stops the flow here, before any question.
  if (machine_options_.empty()) throw FlowStop(messages::no_machine_types(plan_.product_key));
  auto with_id = [&](const std::string& id) -> const MachineOption* {
    for (const auto& option : machine_options_)
      if (option.get_id() == id) return &option;
    return nullptr;
  };
  const MachineOption* selected = nullptr;
  if (const std::string* machine_type = given(args_.machine_type)) {
    selected = with_id(*machine_type);
    if (!selected) throw FlowStop(messages::invalid_machine_type(*machine_type));
  } else {
    // The default is the first option marked default, or else the first option.
    std::string default_machine = machine_options_.front().get_id();
    for (const auto& option : machine_options_) {
      if (option.is_default()) {
        default_machine = option.get_id();
        break;
      }
    }
    Question question{.type = "list",
                      .name = "machine_type",
                      .message = "Select machine type",
                      .default_value = Json(default_machine),
                      .answered_by = {"--machine-type"}};
    for (const auto& option : machine_options_)
      question.choices.push_back({option.get_id(), option.get_id(), option.get_name()});
    // selected is dereferenced below, so the answer must be one of the ids listed as choices.
    selected = with_id(ask_text(question));
  }
  plan_.machine_type = selected->get_id();
  plan_.machine_name = selected->get_name();
  plan_.gpu = selected->is_gpu_machine();
}

void SubmitFlow::choose_machine_count() {
  long long max = user_info_.max_throughput;
  if (args_.machines) {
    // Taken unchecked, as a script may know better; the question's range is
    // only pointed out.
    plan_.machines = *args_.machines;
    // Example: with a maximum of 10, --machines 12 prints the range note and still plans 12
    // machines.
    if (plan_.machines < 0 || plan_.machines > max)
      env_.err << messages::machines_out_of_range(plan_.machines, max) << std::endl;
    return;
  }
  std::string answer = ask_text(
      {.type = "input",
       .name = "machines",
       .message = "Enter the number of machines to use, (Set '0' to use your default | Max = " +
                  std::to_string(max) +
                  " | Current default = " + std::to_string(user_info_.job_throughput_limit) + ").",
       .default_value = Json(std::to_string(plan_.product->default_machines)),
       .validate = [max](const std::string& value) -> Verdict {
         auto number = parse_int_text(value);
         return number && *number >= 0 && *number <= max;
       },
       .refusal_hint = messages::machine_count_range(max),
       .answered_by = {"--machines"}});
  // The validator has already held the answer to an integer from 0 to max, where 0 means the
  // account's default.
  plan_.machines = parse_int_text(answer).value_or(0);
}

void SubmitFlow::choose_credits_budget() {
  if (args_.skip_credits_budget) return;
  double budget = 0.0;
  if (args_.credits_budget) {
    // A negative budget becomes 0. NaN fails the "< 0" test and is then caught by isfinite, as
    // infinity is, so either one ends as 0.
    budget = *args_.credits_budget < 0 ? 0.0 : *args_.credits_budget;
    if (!std::isfinite(budget)) budget = 0.0;
  } else {
    budget = budget_from_text(ask_text(
        {.type = "input",
         .name = "credits_budget",
         .message =
             "Enter a value greater than zero to set a credits budget. A value of zero or less "
             "will mean that no credits budget will be set and your submission will only be "
             "limited by the number of credits in your account.",
         .default_value = Json("0"),
         .validate = [](const std::string& value) -> Verdict { return validate_float(value); },
         .hint = messages::credits_available(format_float(user_info_.credits_available)),
         .answered_by = {"--credits-budget", "--skip-credits-budget"}}));
  }

  const auto& actions = Job::CREDITS_BUDGET_ACTIONS;
  // When no action is given or asked for, the first of CREDITS_BUDGET_ACTIONS stands.
  std::string action(actions.front());
  if (const std::string* given_action = given(args_.credits_budget_action)) {
    // A given action is checked even when the budget is zero, although it is then not used.
    if (!contains(actions, *given_action))
      throw FlowStop(messages::invalid_budget_action(*given_action));
    action = *given_action;
  } else if (budget > 0) {
    Question question{.type = "list",
                      .name = "credits_budget_action",
                      .message =
                          "Select an action to trigger once your credits budget is exceeded.",
                      .answered_by = {"--credits-budget-action"}};
    for (auto choice : actions)
      question.choices.push_back({std::string(choice), std::string(choice)});
    action = ask_text(question);
  }
  // Example: a budget of 0 or -5 leaves credits_budget empty and drops the action; a budget of 25
  // with no action given asks for one and sets both.
  if (budget > 0) plan_.credits_budget = CreditsBudget{budget, action};
}

void SubmitFlow::confirm() {
  // --confirm stands for a yes without asking.
  if (args_.confirm) return;
  // A "no" ends with the CANCELLED kind, so the status is "cancelled" and the exit code is 1.
  if (!ask_yes_no({.type = "confirm",
                   .name = "confirm",
                   .message = "Confirm to submit project?",
                   .default_value = Json(true),
                   .answered_by = {"--confirm"}}))
    throw FlowStop(std::string(messages::STOPPING_SUBMISSION), FlowStop::Kind::CANCELLED);
}

void SubmitFlow::choose_download() {
  // --skip-auto-download holds for every shape; the Unreal "no" below can only add a skip, never
  // remove one.
  plan_.download.skip = args_.skip_auto_download;
  switch (plan_.product->job_shape) {
  case JobShape::SCENE:
    break; // the project's default folder
  case JobShape::UNREAL:
    // plan_.unreal is read unchecked here, so an UNREAL product must also have asked the Unreal
    // questions.
    if (!plan_.unreal->download_results) {
      plan_.download.skip = true;
    } else if (!plan_.unreal->download_folder.empty()) {
      plan_.download.watch = WatchFile(unreal_output_pattern(plan_), plan_.unreal->download_folder);
    }
    break;
  case JobShape::ONE_JOB:
  case JobShape::LINE_STEPS:
    // Results come back into the job folder, matched by the results pattern of the project name.
    plan_.download.watch =
        WatchFile(results_pattern(plan_.project_name), plan_.job_folder.string());
    break;
  }
}

int SubmitFlow::run() {
  // The upload options are judged first, so a clash between them stops with a usage status before
  // the job file is checked or the agent is reached.
  choose_upload();
  check_options();
  // The job folder can be opened only once check_options has set plan_.job_folder. A dry run gets
  // an overlay that records writes without making them.
  job_folder_ =
      args_.dry_run ? dry_run_job_folder(plan_.job_folder) : disk_job_folder(plan_.job_folder);
  stop_on_failure({messages::error}, [&] { clear_old_step_files(plan_, *job_folder_); });
  fetch_user_info();
  choose_product();
  note_options_without_effect();
  read_job_file();
  choose_version();
  fetch_machine_types();
  choose_submission_name();
  // The reports run before the machine questions and confirm, so --strict-assets stops before
  // anything about machines is asked.
  if (plan_.product->has_scene_step) handle_scene();
  if (plan_.product->job_commands != JobCommands::NONE) report_job_inputs();
  if (plan_.product->extra_questions == ExtraQuestions::UNREAL_OPTIONS) ask_unreal_questions();
  if (plan_.product->job_shape == JobShape::UNREAL) note_unreal_folders();
  choose_machine_type();
  choose_machine_count();
  choose_credits_budget();
  choose_download();
  summarise();
  confirm();

  Json sys_info = Json::object();
  sys_info["meta_info"] = std::string("qb_cli version:") + VERSION;
  sys_info["os"] = os_description();
  // Step files are written only after confirm, so a cancelled or stopped run writes none of them.
  stop_on_failure({messages::error}, [&] { write_step_files(plan_, *job_folder_); });
  // The listing is taken after the step files are written, so it finds them in the folder;
  // summarise had to add them as pending instead.
  const std::vector<UploadFile> listing = upload_listing(plan_, *job_folder_);
  std::unique_ptr<Project> project = build_project(plan_, sys_info, listing);
  // A dry run returns here without sending, and run_submit prints its request.
  if (args_.dry_run) return finish_dry_run(*project, listing);
  // Only the --json result shows the jobs; a job file of many steps would
  // keep a second copy of every job for nothing.
  if (args_.json) outcome_.jobs = job_entries(*project);
  // The file count is that of the project's first file set, or 0 when the project has none.
  outcome_.files = project->file_sets().empty() ? 0 : project->file_sets().front().files.size();
  // The send time is taken before sending, so the receipt records when the request left.
  const auto sent_at = std::chrono::system_clock::now();
  send_project(plan_, *project, client_, env_.out);
  print_job_ids(*project, env_.err);
  // A send that throws never reaches this line, so it leaves no receipt.
  write_submission_receipt(*project, sent_at, listing);
  return 0;
}

// ---------------------------------------------------------------------------
// The asset report, the summary and the dry run.

void SubmitFlow::choose_upload() {
  // Asking for scene assets while disabling uploads stops with USAGE, which gives exit code 2.
  if (args_.upload_scene_assets && args_.disable_project_upload)
    throw FlowStop(std::string(messages::SCENE_ASSETS_WITHOUT_UPLOAD), FlowStop::Kind::USAGE);
  plan_.upload.enabled = !args_.disable_project_upload;
  plan_.upload.recursive = args_.upload_all_files;
}

void SubmitFlow::note_options_without_effect() {
  // Only products with a scene step or job commands read these options; for any other product,
  // each option given is noted as having no effect.
  if (plan_.product->has_scene_step || plan_.product->job_commands != JobCommands::NONE) return;
  if (args_.strict_assets) env_.err << messages::option_has_no_effect("--strict-assets") << '\n';
  if (args_.upload_scene_assets)
    env_.err << messages::option_has_no_effect("--upload-scene-assets") << '\n';
  env_.err << std::flush;
}

// The report of a scene's assets or of a job's inputs; --strict-assets ends
// the command here, before any file is written in the job folder.
void SubmitFlow::report_assets(std::vector<SceneAsset> named, AssetSubject subject) {
  const bool inputs = subject == AssetSubject::JOB_INPUTS;
  FolderListings listings;
  // A job's inputs are named by their commands' options, which carry no
  // tile or frame tokens.
  const std::vector<SceneAsset> assets =
      inputs ? std::move(named) : expand_tile_tokens(std::move(named), listings);
  // Assets are added to the upload before the listing below is taken, so with
  // --upload-scene-assets they count as uploaded.
  if (args_.upload_scene_assets) plan_.upload.scene_assets = assets_below(assets, plan_.job_folder);
  std::unordered_set<std::string> uploaded;
  const fs::path folder = plan_.job_folder.lexically_normal();
  // Each listed path is joined to the normalised folder and normalised again, so "sub/./a.png" is
  // matched as "sub/a.png".
  for (const UploadFile& file : upload_listing(plan_, *job_folder_))
    uploaded.insert((folder / file.path).lexically_normal().string());
  plan_.assets = inputs ? sort_job_inputs(assets, uploaded, plan_.job_folder, listings)
                        : sort_assets(assets, uploaded, env_.settings, &listings);
  print_asset_report(*plan_.assets, plan_.job_folder, plan_.upload.enabled, env_.err, subject);
  const AssetReport& report = *plan_.assets;
  const std::size_t not_sent = report.not_for_the_farm();
  // Without --strict-assets, or when every asset goes to the farm, the report is only printed.
  if (!args_.strict_assets || not_sent == 0) return;
  const std::size_t case_differs = report.count(AssetKind::CASE_DIFFERS);
  const std::size_t unmapped = report.count(AssetKind::UNMAPPED);
  throw FlowStop(inputs ? messages::strict_job_inputs_stop(not_sent, case_differs, unmapped)
                        : messages::strict_assets_stop(not_sent, case_differs, unmapped));
}

// The input files the job file's commands name, after the notes on what
// cannot be checked.
void SubmitFlow::report_job_inputs() {
  DiskInputFiles disk;
  const JobInputs inputs =
      read_job_inputs(plan_.product->job_commands, plan_.job_lines, plan_.job_folder, disk);
  print_job_input_notes(inputs.notes, env_.err);
  report_assets(job_input_assets(inputs), AssetSubject::JOB_INPUTS);
}

void SubmitFlow::note_unreal_folders() {
  // A recursive upload takes Content and Config along, so there is nothing to note. Otherwise each
  // of the two that exists as a folder is noted, with wording that depends on whether uploads are
  // off.
  if (plan_.upload.enabled && plan_.upload.recursive) return;
  for (const char* name : {"Content", "Config"}) {
    if (job_folder_->kind(name) == EntryKind::FOLDER)
      env_.err << messages::unreal_folder_not_uploaded(name, !plan_.upload.enabled) << '\n';
  }
  env_.err << std::flush;
}

void SubmitFlow::summarise() {
  // The step files are not written yet, so they are passed as pending to give the count the
  // summary shows.
  std::vector<UploadFile> listing = upload_listing(plan_, *job_folder_, step_files(plan_));
  outcome_.files = listing.size();
  print_summary(plan_, user_info_, listing, env_.err);
}

// Reads what a real sending reads (the login and the credits), then gives
// the request instead of sending it.
int SubmitFlow::finish_dry_run(Project& project, const std::vector<UploadFile>& listing) {
  // Login and credits are checked as a real send would check them, so a dry run fails wherever the
  // send would.
  stop_on_failure({messages::submit_failure, true}, [&] { client_.check_login_and_credits(); });
  outcome_.request = planned_request(plan_, project);
  // Input files are recorded now, from the disk, with --hash-all passed on to record_files.
  outcome_.inputs = file_records_json(record_files(input_paths(listing), args_.hash_all));
  // As in run, jobs are listed only for --json.
  if (args_.json) outcome_.jobs = job_entries(project);
  env_.err << messages::DRY_RUN_NOTHING_SENT << std::endl;
  return 0;
}

// The files the submission depends on, the job file first: the uploaded
// files, the step files, the remap file and the scene's assets (included
// files among them). Those that are not on the disk (a dry run's step
// files) are left out when recorded.
std::vector<std::string> SubmitFlow::input_paths(const std::vector<UploadFile>& listing) const {
  // The job file comes first. Listed files are joined to the job folder, and asset files are added
  // as the report stores them.
  std::vector<std::string> paths = {plan_.job_file.string()};
  for (const UploadFile& file : listing)
    paths.push_back((plan_.job_folder / file.path).string());
  for (const PendingFile& step : step_files(plan_))
    paths.push_back((plan_.job_folder / step.name).string());
  if (!plan_.remap_file.empty()) paths.push_back((plan_.job_folder / plan_.remap_file).string());
  if (plan_.assets)
    for (const SortedAsset& asset : plan_.assets->assets)
      paths.push_back(asset.file);
  return paths;
}

// Keeps a receipt of the accepted submission: the request as it was sent,
// and the files it depends on, read only now that the agent has it.
void SubmitFlow::write_submission_receipt(Project& project,
                                          std::chrono::system_clock::time_point sent_at,
                                          const std::vector<UploadFile>& listing) {
  // The request is kept as the project's serialised text read back as JSON, and the input files
  // are recorded after the send.
  Receipt receipt{sent_at,
                  env_.agent_url,
                  plan_.project_name,
                  plan_.job_file.string(),
                  parse_json(project.serialize_text()),
                  record_files(input_paths(listing), args_.hash_all)};
  write_receipt_or_warn(env_.receipts_folder, receipt, env_.err);
}

// USAGE and FAILED share the status "failed"; run_submit tells them apart by exit code, 2 against
// 1.
std::string_view status_of(FlowStop::Kind kind) {
  switch (kind) {
  case FlowStop::Kind::REFUSED:
    return "refused";
  case FlowStop::Kind::CANCELLED:
    return "cancelled";
  case FlowStop::Kind::FAILED:
  case FlowStop::Kind::USAGE:
    break;
  }
  return "failed";
}

} // namespace

// Both --json and --dry-run print a machine-readable result on standard output.
bool prints_machine_readable(const SubmitArgs& args) { return args.json || args.dry_run; }

int run_submit(const SubmitArgs& args, const std::vector<std::string>& /*unknown_args*/,
               SubmitEnvironment& environment) {
  // For programs, standard output carries only the result: the flow's own
  // lines go to standard error.
  SubmitEnvironment flow_environment{prints_machine_readable(args) ? environment.err
                                                                   : environment.out,
                                     environment.err,
                                     environment.prompter,
                                     environment.progress,
                                     environment.settings,
                                     environment.agent_url,
                                     environment.receipts_folder};
  std::optional<SubmitFlow> flow;
  // The status stays "dry-run" or "accepted" unless a stop or failure replaces it.
  std::string_view status = args.dry_run ? "dry-run" : "accepted";
  int exit_status = 0;
  std::optional<std::string> message;
  std::optional<std::string> agent_text;
  const auto end_with = [&](const FlowStop& stop) {
    message = stop.message();
    agent_text = stop.agent_text();
    status = status_of(stop.kind());
    // A usage stop exits with 2, and every other stop with 1.
    exit_status = stop.kind() == FlowStop::Kind::USAGE ? 2 : 1;
  };
  try {
    // The flow is built inside the try. If building it throws, flow stays empty and --json falls
    // back to early_result.
    flow.emplace(args, flow_environment);
    exit_status = flow->run();
  } catch (const FlowStop& stop) {
    end_with(stop);
  } catch (const QuestionCancelled& cancelled) {
    // A cancelled question becomes a FlowStop through stop_for_cancelled, so it ends like any
    // other stop.
    end_with(stop_for_cancelled(cancelled.question(), environment.prompter, flow_environment.err));
  } catch (const std::exception&) {
    // A failure that no step words on its own still ends in one line.
    message = messages::error(failure_report(std::current_exception()));
    status = "failed";
    exit_status = 1;
  }
  // The message goes to the flow's out stream, which is standard error whenever the result owns
  // standard output.
  if (message) flow_environment.out << *message << std::endl;
  // The agent's own words go to the error stream.
  if (agent_text) environment.err << messages::agent_said(*agent_text) << std::endl;
  if (args.json) {
    Json result = flow ? flow->result(status, exit_status, message)
                       : early_result(args, message.value_or(""), exit_status);
    environment.out << result_text(result) << std::endl;
  } else if (args.dry_run && exit_status == 0) {
    environment.out << result_text(flow->request()) << std::endl;
  }
  return exit_status;
}

int stop_before_submit(const SubmitArgs& args, const std::string& message, std::ostream& out,
                       std::ostream& err, int exit_status) {
  (prints_machine_readable(args) ? err : out) << message << std::endl;
  if (args.json) out << result_text(early_result(args, message, exit_status)) << std::endl;
  return exit_status;
}

} // namespace quillbarrow::cli
