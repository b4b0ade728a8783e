#pragma once
// The V-Ray scene step of the submit flow: scanning the scene into its
// summary file ".parsed-info", and writing the path remap file from the
// scene's asset folders and the settings' path mappings.

#include <filesystem>
#include <ostream>
#include <string>

#include "quillbarrow/json_text.hpp"

namespace quillbarrow::cli {

// Prints "Parsing scene file...", scans `scene_file`, prints "Parsing scene
// file completed.", writes the scan result to ".parsed-info" in the scene's
// folder (one line in the JSON text form, replacing whatever entry has that
// name, never writing through it) and returns it. `file_last_updated` has no
// effect. When `progress` is given, a one-line progress bar is drawn on it
// (and cleared) while a large scene is read. Throws FileError when the scan fails (no summary is written then) or
// the summary cannot be written.
Json parse_scene_file(const std::filesystem::path& scene_file, const std::string& file_last_updated,
                      std::ostream& out, std::ostream* progress = nullptr);

// Builds the remap document from the scan result's "asset_folders" and the
// settings' "path_mappings" (one RemapItem per folder and mapping whose
// source prefix, backslashes read as "/", the folder begins with; a mapping
// with an empty source prefix is ignored) and writes it to `remap_file_path`
// when nothing, not even a dangling link, is there yet, or an empty file (a
// write that failed midway); anything else there is left untouched. Returns
// true when at least one RemapItem was found, whether or not the file was
// written. Throws FileError naming the
// file when it cannot be written, std::invalid_argument when a mapping's
// target is not a text or a text is not UTF-8.
bool create_remap_file_paths_xml(const Json& parsed_info,
                                 const std::filesystem::path& remap_file_path,
                                 const Json& settings);

}  // namespace quillbarrow::cli
