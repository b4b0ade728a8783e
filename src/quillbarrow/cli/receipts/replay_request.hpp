#pragma once
// The changes replay makes to a recorded request before it sends it again:
// fresh job ids (the dependencies following them) and, when asked, another
// project name with everything the request derives from it.

#include <string>

#include "quillbarrow/text/json_text.hpp"

namespace quillbarrow::cli {

// `request` (its shape checked by the record loader) with a new id for
// every job of its "project_request", each dependency naming its job's new
// id. Everything else stays as it was.
Json with_new_job_ids(Json request);

// `request` sent as project `name`: the project's "name", and the texts
// built from the old name, which begin with "/OLD/" (the remote root of the
// files and the jobs' paths), "OLD/" (the download patterns of a job file's
// folder) or its Windows form ("\\OLD\\"), wherever the request holds them:
// each file set's "remoteRoot", each job's "path" and "output_upload"
// patterns, and the patterns of both "watch_files" objects.
Json with_project_name(Json request, const std::string& name);

}  // namespace quillbarrow::cli
