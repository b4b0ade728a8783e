#include "quillbarrow/cli/receipts/replay_request.hpp"

#include <map>
#include <string_view>

#include "quillbarrow/model/job.hpp"
#include "quillbarrow/text/text.hpp"

namespace quillbarrow::cli {

namespace {

// The Windows form of a remote path in a pattern: every "/" written as an
// escaped backslash.
std::string escaped_backslash_form(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == '/') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

// Replaces the old project name at the start of remote paths and patterns.
class ProjectRename {
 public:
  ProjectRename(std::string_view from, std::string_view to)
      : prefixes_{{concat({"/", from}), concat({"/", to})},
                  {std::string(from), std::string(to)},
                  {escaped_backslash_form(concat({"/", from})),
                   escaped_backslash_form(concat({"/", to}))}} {}

  // `text` with its leading old name replaced, when it begins with one of
  // the forms followed by a separator or the end ("OLD" alone only as
  // "/OLD").
  std::string renamed(const std::string& text) const {
    for (std::size_t form = 0; form < 3; ++form) {
      const auto& [from, to] = prefixes_[form];
      if (!text.starts_with(from)) continue;
      std::string_view rest = std::string_view(text).substr(from.size());
      const bool separated = form == 2 ? rest.starts_with("\\\\") : rest.starts_with('/');
      if (separated || (form == 0 && rest.empty())) return concat({to, rest});
    }
    return text;
  }

  void rename_text(Json& value) const {
    if (value.is_string()) value = renamed(value.get<std::string>());
  }

  // Renames the keys (the patterns) of a "watch_files" object.
  void rename_keys(Json& object) const {
    if (!object.is_object()) return;
    Json renamed_object = Json::object();
    for (auto& [key, value] : object.items()) renamed_object[renamed(key)] = std::move(value);
    object = std::move(renamed_object);
  }

  void rename_file_sets(Json& project_files) const {
    auto rename_set = [this](Json& set) {
      if (set.is_object() && set.contains("remoteRoot")) rename_text(set["remoteRoot"]);
    };
    if (project_files.is_array()) {
      for (Json& set : project_files) rename_set(set);
    } else {
      rename_set(project_files);
    }
  }

 private:
  std::pair<std::string, std::string> prefixes_[3];
};

}  // namespace

Json with_new_job_ids(Json request) {
  Json& jobs = request["project_request"]["jobs"];
  std::map<std::string, std::string> new_ids;
  for (Json& job : jobs) {
    std::string id = new_job_id();
    new_ids[job["id"].get<std::string>()] = id;
    job["id"] = std::move(id);
  }
  for (Json& job : jobs) {
    auto dependencies = job.find("dependencies");
    if (dependencies == job.end() || !dependencies->is_array()) continue;
    for (Json& dependency : *dependencies) {
      if (!dependency.is_string()) continue;
      auto found = new_ids.find(dependency.get<std::string>());
      if (found != new_ids.end()) dependency = found->second;
    }
  }
  return request;
}

Json with_project_name(Json request, const std::string& name) {
  Json& project = request["project_request"];
  const ProjectRename rename(project["name"].get<std::string>(), name);
  project["name"] = name;
  for (Json& job : project["jobs"]) {
    if (job.contains("path")) rename.rename_text(job["path"]);
    auto params = job.find("params");
    if (params == job.end() || !params->is_object() || !params->contains("output_upload"))
      continue;
    Json& patterns = (*params)["output_upload"];
    if (patterns.is_array())
      for (Json& pattern : patterns) rename.rename_text(pattern);
  }
  if (project.contains("watch_files")) rename.rename_keys(project["watch_files"]);
  if (request.contains("watch_files")) rename.rename_keys(request["watch_files"]);
  if (request.contains("project_files")) rename.rename_file_sets(request["project_files"]);
  return request;
}

}  // namespace quillbarrow::cli
