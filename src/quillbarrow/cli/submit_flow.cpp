/*
 * Runs one submit command from parsed options to a sent project. run_submit builds a SubmitFlow,
 * and its run calls the steps in a fixed order. Each step takes a command-line option or asks the
 * prompter, fills its part of the SubmissionPlan, and may throw FlowStop to end the command. Later
 * steps read what earlier ones stored: plan_.product from choose_product, user_info_ from
 * fetch_user_info, and machine_options_ from fetch_machine_types. Agent calls and file work go
 * through stop_on_failure with the message builder to use, and run_submit turns every stop or
 * exception into one printed line and exit code 1.
 */
#include "quillbarrow/cli/submit_flow.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>

#include "quillbarrow/cli/agent_replies.hpp"
#include "quillbarrow/cli/flow_stop.hpp"
#include "quillbarrow/cli/job_file.hpp"
#include "quillbarrow/cli/messages.hpp"
#include "quillbarrow/cli/platform.hpp"
#include "quillbarrow/cli/products.hpp"
#include "quillbarrow/cli/scene_files.hpp"
#include "quillbarrow/cli/submission.hpp"
#include "quillbarrow/errors.hpp"
#include "quillbarrow/job.hpp"
#include "quillbarrow/resolver.hpp"
#include "quillbarrow/tavrin_client.hpp"
#include "quillbarrow/text.hpp"
#include "quillbarrow/version.hpp"

namespace quillbarrow::cli {

namespace {

namespace fs = std::filesystem;

// A text option counts when present and not empty.
const std::string* given(const std::optional<std::string>& option) {
  // Gives a pointer into the option itself, so it stays valid as long as args_ does; an option
  // given as an empty string is treated the same as one left out.
  return option && !option->empty() ? &*option : nullptr;
}

// A linear search that works for both the versions vector of strings and the
// CREDITS_BUDGET_ACTIONS list, comparing each element with a string_view.
bool contains(const auto& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The file name without its last extension; dots at the very start of the
// name do not count ("a.b.sh" -> "a.b", ".job" -> ".job").
std::string without_extension(const std::string& name) {
  // Traces: "a.b.sh" finds the dot at 3, the prefix "a.b" is not all dots, so "a.b" is returned;
  // ".job" finds the dot at 0 with an empty prefix, so the name is kept; "name" has no dot and is
  // returned whole.
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name;
  bool only_dots_before = std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(dot),
                                      [](char c) { return c == '.'; });
  return only_dots_before ? name : name.substr(0, dot);
}

// A budget typed as text: a number that is not finite counts as none.
double budget_from_text(const std::string& text) {
  // A text that does not parse, or parses to inf or NaN, becomes 0.0, which choose_credits_budget
  // reads as no budget because only values above zero set one.
  std::optional<double> number = parse_float_text(text);
  return number && std::isfinite(*number) ? *number : 0.0;
}

// The walk of one submit command; each step fills its part of the plan or
// ends the command with a FlowStop. Besides the plan, the flow keeps only
// what the agent said that later questions offer.
class SubmitFlow {
 public:
  // The flow keeps references to args and environment, so both must outlive it; the agent client
  // is built once from the agent URL and used by every fetch step.
  SubmitFlow(const SubmitArgs& args, SubmitEnvironment& environment)
      : args_(args), env_(environment), client_(environment.agent_url) {}

  int run();

 private:
  // Asks one question and gives back its answer; a cancelled question stops.
  Json ask(const Question& question) {
    // Both prompters return an object without the question's key when the user cancels or input
    // runs out, so the missing key is the only cancel signal checked here.
    Answers answer = env_.prompter.ask(question, PROMPT_STYLE);
    if (!answer.contains(question.name)) throw FlowStop(std::string(messages::STOPPING_SUBMISSION));
    return answer[question.name];
  }
  std::string ask_text(const Question& question) { return ask(question).get<std::string>(); }
  bool ask_yes_no(const Question& question) { return ask(question).get<bool>(); }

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
  void choose_upload_and_download();

  // Options, environment and client are fixed for the whole run; the three fields below them fill
  // up step by step.
  const SubmitArgs& args_;
  SubmitEnvironment& env_;
  TavrinClient client_;

  SubmissionPlan plan_;
  UserInfo user_info_;
  std::vector<MachineOption> machine_options_;
};

void SubmitFlow::check_options() {
  const std::string* project_name = given(args_.project_name);
  if (!project_name) throw FlowStop(std::string(messages::PROJECT_NAME_MISSING));
  plan_.project_name = *project_name;
  // The output folder is the project name under the root, e.g. project "proj" gives "/proj"; the
  // Unreal questions later offer it as a default.
  plan_.output_folder = "/" + plan_.project_name;

  const std::string* job_file = given(args_.job_file);
  if (!job_file) throw FlowStop(std::string(messages::JOB_FILE_MISSING));
  plan_.job_file = *job_file;
  if (!plan_.job_file.is_absolute()) throw FlowStop(std::string(messages::JOB_FILE_NOT_ABSOLUTE));
  // The error_code overload makes a failure to stat the path count as "not a file" instead of
  // throwing.
  std::error_code error;
  if (!fs::is_regular_file(plan_.job_file, error))
    throw FlowStop(std::string(messages::JOB_FILE_NOT_A_FILE));

  // For /work/shots/a.b.sh this gives folder /work/shots, file name a.b.sh and job name a.b.
  plan_.job_folder = plan_.job_file.parent_path();
  plan_.job_file_name = plan_.job_file.filename().string();
  plan_.job_name = without_extension(plan_.job_file_name);
}

void SubmitFlow::fetch_user_info() {
  env_.out << messages::FETCHING_USER_INFO << std::endl;
  std::optional<Json> info =
      stop_on_failure({messages::user_info_failure}, [&] { return client_.get_user_info(); });
  try {
    user_info_ = read_user_info(info);
  } catch (const UnusableUserInfo& error) {
    throw FlowStop(messages::user_info_unusable(error.what()));
  }
  // Only a negative balance stops here; an account with exactly zero credits goes on.
  if (user_info_.credits_available < 0)
    throw FlowStop(messages::not_enough_credits(format_float(user_info_.credits_available)));
}

void SubmitFlow::choose_product() {
  env_.out << messages::FETCHING_PRODUCT_CHOICES << std::endl;
  Json choices = stop_on_failure({messages::submit_failure}, [&] {
    return client_.get_product_resolver().get_all_types(true);
  });

  const auto& verticals = user_info_.business_verticals;
  // The filter applies only when the account's single vertical is "media", and it keeps the
  // catalogue keys whose product is offered to media accounts; a product given as an option is
  // then checked against this filtered set.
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
    // An empty catalogue matters only when asking, because a given product already fails the
    // contains check.
    if (choices.empty()) throw FlowStop(std::string(messages::NO_PRODUCTS));
    try {
      plan_.product_key = get_product_choice_key(env_.prompter, choices, env_.settings);
    } catch (const QuestionCancelled&) {
      throw FlowStop(std::string(messages::STOPPING_SUBMISSION));
    }
  }
  // Every later step reads the product's rules through this pointer, so no step after this one can
  // run before it.
  plan_.product = &product_for(plan_.product_key);
}

void SubmitFlow::read_job_file() {
  stop_on_failure({messages::error}, [&] {
    // Only LINES products fill job_lines; for the others the file is only checked, job_lines stays
    // empty, and rule_failure receives it that way.
    if (plan_.product->job_file_reading == JobFileReading::LINES) {
      plan_.job_lines = parse_job_file(plan_.job_file);
    } else {
      check_job_file_text(plan_.job_file);
    }
  });
  if (auto failure = rule_failure(*plan_.product, plan_.job_lines, plan_.job_folder))
    throw FlowStop(*failure);
}

void SubmitFlow::choose_version() {
  const std::string& product = plan_.product_key;
  env_.out << messages::fetching_versions(product) << std::endl;
  std::vector<std::string> versions = stop_on_failure({messages::submit_failure}, [&] {
    return client_.get_product_resolver().get_versions_by_type(product);
  });
  if (versions.empty()) throw FlowStop(messages::no_product_versions(product));

  // A given version must be in the agent's list; with exactly one version it is taken without
  // asking; otherwise the default is the "<product>_version_default" setting if present, else the
  // first version.
  if (const std::string* version = given(args_.product_version)) {
    if (!contains(versions, *version))
      throw FlowStop(messages::invalid_product_version(*version, product));
    plan_.version = *version;
  } else if (versions.size() == 1) {
    plan_.version = versions.front();
  } else {
    Question question{"list", "app_version", "Select " + product + " version", {}, nullptr, {}};
    for (const auto& version : versions) question.choices.push_back({version, version});
    std::string default_key = product + "_version_default";
    question.default_value = env_.settings.contains(default_key) ? env_.settings.at(default_key)
                                                                 : Json(versions.front());
    plan_.version = ask_text(question);
  }
}

void SubmitFlow::fetch_machine_types() {
  env_.out << messages::FETCHING_MACHINE_TYPES << std::endl;
  stop_on_failure({messages::submit_failure}, [&] {
    std::optional<Json> machines =
        client_.get_machines(plan_.product_key, std::string(plan_.product->operation),
                             TavrinClient::MACHINE_CATEGORY_ALL);
    // An empty reply is turned into an exception so that it takes the same failure path as a
    // failed request.
    if (!machines) throw std::runtime_error("the agent returned no machine types");
    for (const auto& entry : machines->get_ref<const Json::array_t&>())
      machine_options_.push_back(MachineOption::from_machine_entry(entry));
  });
}

void SubmitFlow::choose_submission_name() {
  if (const std::string* name = given(args_.submission_name)) {
    plan_.submission_name = *name;
    return;
  }
  env_.out << messages::INPUT_SUBMISSION_NAME << std::endl;
  // The job name is offered as the default; both prompters put the default in place of an empty
  // answer before validating, so only an empty default can meet the refusal.
  plan_.submission_name = ask_text({"input",
                                    "submission_name",
                                    "Submission name",
                                    {},
                                    Json(plan_.job_name),
                                    [](const std::string& value) -> Verdict {
                                      if (value.empty())
                                        return std::string("Input submission name");
                                      return true;
                                    }});
}

// The scene is scanned into its summary and remap file here, in the flow,
// so that its messages come between the questions as they always have.
void SubmitFlow::handle_scene() {
  // The remap file is named from the job name and the file's modification time, e.g. job "a.b"
  // gives "a.b-<time>.xml" in the job folder, and it is recorded only when
  // create_remap_file_paths_xml reports that it wrote one.
  stop_on_failure({messages::error}, [&] {
    std::string file_last_updated = file_last_updated_text(modification_time(plan_.job_file));
    Json parsed_info = parse_scene_file(plan_.job_file, file_last_updated, env_.out, env_.progress);
    std::string remap_file = plan_.job_name + "-" + file_last_updated + ".xml";
    if (create_remap_file_paths_xml(parsed_info, plan_.job_folder / remap_file, env_.settings))
      plan_.remap_file = remap_file;
  });
}

void SubmitFlow::ask_unreal_questions() {
  UnrealOptions unreal;
  // The empty default together with the validator forces the user to type something.
  unreal.command_line = ask_text({"input",
                                  "options",
                                  "Input commandline args (excluding the uproject file arg)",
                                  {},
                                  Json(""),
                                  [](const std::string& value) -> Verdict {
                                    if (value.empty()) return std::string("Input commandline args");
                                    return true;
                                  }});
  unreal.require_windows =
      ask_yes_no({"confirm", "require_windows", "Use Windows OS", {}, Json(true), {}});
  unreal.download_results = ask_yes_no({"confirm",
                                        "require_download_results",
                                        "Do want to download the results?",
                                        {},
                                        Json(true),
                                        {}});
  // The two folders are asked only when results are downloaded; otherwise they stay empty, and
  // choose_upload_and_download relies on that.
  if (unreal.download_results) {
    unreal.download_folder = ask_text({"input",
                                       "download_path",
                                       "Specify the local folder path to download results",
                                       {},
                                       Json(plan_.job_folder.string()),
                                       {}});
    unreal.output_folder = ask_text({"input",
                                     "output_path",
                                     "Specify the folder path where results get created",
                                     {},
                                     Json(plan_.output_folder),
                                     {}});
  }
  plan_.unreal = std::move(unreal);
}

void SubmitFlow::choose_machine_type() {
  // An empty machine list is caught here and not in fetch_machine_types, so the submission name,
  // scene and Unreal steps still run first.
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
    // The default is the first option marked default, or the first option when none is marked.
    std::string default_machine = machine_options_.front().get_id();
    for (const auto& option : machine_options_) {
      if (option.is_default()) {
        default_machine = option.get_id();
        break;
      }
    }
    Question question{"list", "machine_type", "Select machine type", {}, Json(default_machine), {}};
    for (const auto& option : machine_options_)
      question.choices.push_back({option.get_id(), option.get_id(), option.get_name()});
    // The choices carry machine ids as values, so the answer always matches one of the options.
    selected = with_id(ask_text(question));
  }
  plan_.machine_type = selected->get_id();
  plan_.machine_name = selected->get_name();
  plan_.gpu = selected->is_gpu_machine();
}

void SubmitFlow::choose_machine_count() {
  // A count given as an option is taken as is, without the 0..max range check that the question
  // applies.
  if (args_.machines) {
    plan_.machines = *args_.machines;
    return;
  }
  long long max = user_info_.max_throughput;
  std::string answer =
      ask_text({"input",
                "machines",
                "Enter the number of machines to use, (Set '0' to use your default | Max = " +
                    std::to_string(max) + " | Current default = " +
                    std::to_string(user_info_.job_throughput_limit) + ").",
                {},
                Json(std::to_string(plan_.product->default_machines)),
                [max](const std::string& value) -> Verdict {
                  auto number = parse_int_text(value);
                  return number && *number >= 0 && *number <= max;
                },
                /*hint=*/{},
                /*refusal_hint=*/messages::machine_count_range(max)});
  // The validator has already accepted the text, so the fallback of 0 is only a guard; 0 means the
  // account's default throughput.
  plan_.machines = parse_int_text(answer).value_or(0);
}

void SubmitFlow::choose_credits_budget() {
  if (args_.skip_credits_budget) return;
  double budget = 0.0;
  if (args_.credits_budget) {
    // A negative value becomes 0, while NaN passes the comparison unchanged and is then caught by
    // isfinite, as is infinity.
    budget = *args_.credits_budget < 0 ? 0.0 : *args_.credits_budget;
    if (!std::isfinite(budget)) budget = 0.0;
  } else {
    budget = budget_from_text(ask_text(
        {"input",
         "credits_budget",
         "Enter a value greater than zero to set a credits budget. A value of zero or less will "
         "mean that no credits budget will be set and your submission will only be limited by "
         "the number of credits in your account.",
         {},
         Json("0"),
         [](const std::string& value) -> Verdict { return validate_float(value); },
         /*hint=*/messages::credits_available(format_float(user_info_.credits_available))}));
  }

  const auto& actions = Job::CREDITS_BUDGET_ACTIONS;
  // The first listed action is the default; a given action is checked even when there is no
  // budget, and the question is asked only when the budget is above zero.
  std::string action(actions.front());
  if (const std::string* given_action = given(args_.credits_budget_action)) {
    if (!contains(actions, *given_action))
      throw FlowStop(messages::invalid_budget_action(*given_action));
    action = *given_action;
  } else if (budget > 0) {
    Question question{"list",
                      "credits_budget_action",
                      "Select an action to trigger once your credits budget is exceeded.",
                      {},
                      nullptr,
                      {}};
    for (auto choice : actions)
      question.choices.push_back({std::string(choice), std::string(choice)});
    action = ask_text(question);
  }
  // With no positive budget, plan_.credits_budget is left unset and only the account balance
  // limits the submission.
  if (budget > 0) plan_.credits_budget = CreditsBudget{budget, action};
}

void SubmitFlow::confirm() {
  // --confirm skips the question; answering no ends the command with the same message as a cancel.
  if (args_.confirm) return;
  if (!ask_yes_no({"confirm", "confirm", "Confirm to submit project?", {}, Json(true), {}}))
    throw FlowStop(std::string(messages::STOPPING_SUBMISSION));
}

void SubmitFlow::choose_upload_and_download() {
  plan_.upload = {!args_.disable_project_upload, args_.upload_all_files};
  plan_.download.skip = args_.skip_auto_download;
  switch (plan_.product->job_shape) {
  case JobShape::SCENE:
    break;  // the project's default folder
  case JobShape::UNREAL:
    // This relies on plan_.unreal having been filled by ask_unreal_questions earlier in run.
    if (!plan_.unreal->download_results) {
      plan_.download.skip = true;
    } else if (!plan_.unreal->download_folder.empty()) {
      plan_.download.watch = WatchFile(unreal_output_pattern(plan_), plan_.unreal->download_folder);
    }
    break;
  case JobShape::ONE_JOB:
  case JobShape::LINE_STEPS:
    // The pattern is the project name followed by "/.+", e.g. "proj/.+", and matches are watched
    // under the job folder.
    plan_.download.watch = WatchFile(plan_.project_name + "/.+", plan_.job_folder.string());
    break;
  }
}

int SubmitFlow::run() {
  check_options();
  // Old step files are cleared right after the options check, which has set the job folder, and
  // before any call to the agent.
  stop_on_failure({messages::error}, [&] { clear_old_step_files(plan_); });
  fetch_user_info();
  choose_product();
  read_job_file();
  choose_version();
  fetch_machine_types();
  choose_submission_name();
  if (plan_.product->has_scene_step) handle_scene();
  if (plan_.product->extra_questions == ExtraQuestions::UNREAL_OPTIONS) ask_unreal_questions();
  choose_machine_type();
  choose_machine_count();
  choose_credits_budget();
  confirm();
  choose_upload_and_download();

  // Step files are written only after confirmation and the upload choice, so a stop at any earlier
  // step never leaves new ones behind.
  stop_on_failure({messages::error}, [&] { write_step_files(plan_); });
  Json sys_info = Json::object();
  // The text sent is "qb_cli version:" followed directly by VERSION, with no space between them.
  sys_info["meta_info"] = std::string("qb_cli version:") + VERSION;
  sys_info["os"] = os_description();
  std::unique_ptr<Project> project = build_project(plan_, sys_info);
  send_project(plan_, *project, client_, env_.out);
  return 0;
}

}  // namespace

// Unknown arguments are accepted and ignored. Every closing line, including failure reports, goes
// to environment.out and not to err.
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
