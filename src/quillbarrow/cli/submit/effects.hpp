#pragma once
// The effects of a submission: the steps that take the plan and act on the
// job folder and the agent. The flow runs each where the command's messages
// place it: old step files cleared first, the scene's summary and remap file
// in the scene step, then after the confirmation the step files, the
// request and its sending. Against the dry-run job folder they write
// nothing.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "quillbarrow/agent/tavrin_client.hpp"
#include "quillbarrow/cli/submit/scene_files.hpp"
#include "quillbarrow/cli/submit/submission.hpp"
#include "quillbarrow/files/job_folder.hpp"
#include "quillbarrow/model/project.hpp"
#include "quillbarrow/scene/vrscene_parser.hpp"
#include "quillbarrow/text/json_text.hpp"

namespace quillbarrow::cli {

// Deletes the step files an earlier submission left in the job folder
// (never the job file). Throws FileError.
void clear_old_step_files(const SubmissionPlan& plan, JobFolder& job_folder);

// Writes the scene summary of `scan` (whose scene step's lines
// report_scene_scan has printed) and its remap file (named after the job
// and the scene's time) into `job_folder`; returns the remap file's name,
// or "" when the scene has no remap paths. Throws FileError as
// save_scene_summary and write_remap_file.
std::string write_scene_files(const SubmissionPlan& plan, const SceneScan& scan,
                              JobFolder& job_folder, const Json& settings);

// Writes one step file per job-file line when the product sends its lines
// as steps and there are several; after a failure none is left. Throws
// FileError naming the step file.
void write_step_files(const SubmissionPlan& plan, JobFolder& job_folder);

// The project the plan describes, with its jobs, the file set of `listing`
// and the watch files, stamped with `sys_info`.
std::unique_ptr<Project> build_project(const SubmissionPlan& plan, const Json& sys_info,
                                       const std::vector<UploadFile>& listing);

// The request send_project would send for `project`.
Json planned_request(const SubmissionPlan& plan, Project& project);

// Prints that the submission is sent, sends `project` with `client` and
// prints the acceptance. Throws FlowStop with the failure's message.
void send_project(const SubmissionPlan& plan, Project& project, TavrinClient& client,
                  std::ostream& out);

}  // namespace quillbarrow::cli
