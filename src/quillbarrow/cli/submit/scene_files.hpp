#pragma once
// The V-Ray scene step of the submit flow: scanning the scene into its
// summary file ".parsed-info", and writing the path remap file from the
// scene's asset folders and the settings' path mappings.

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "quillbarrow/files/job_folder.hpp"
#include "quillbarrow/text/json_text.hpp"
#include "quillbarrow/scene/vrscene_parser.hpp"

namespace quillbarrow::cli {

// The scene summary's name, in the scene's folder.
inline constexpr std::string_view SCENE_SUMMARY_NAME = ".parsed-info";

// Reads the scene job file once, checking it as UTF-8 text and scanning it
// (and the files it includes). When `progress` is given, a one-line
// progress bar is drawn on it (and cleared) while a large scene is read.
// Throws the FileError of check_job_file_text when the scene file cannot be
// opened or read or is not UTF-8 text; every other failure of the scan is
// kept in the SceneScan.
SceneScan scan_scene_file(const std::filesystem::path& scene_file, std::ostream* progress = nullptr);

// Prints "Parsing scene file...", takes the result of `scan` of
// `scene_file`, prints "Parsing scene file completed.", writes the scan
// result to ".parsed-info" in the scene's folder (one line in the JSON text
// form, replacing whatever entry has that name, never writing through it)
// and returns it (the result held by `scan`). `file_last_updated` has no
// effect. Throws FileError when the scan failed (no summary is written
// then) or the summary cannot be written.
const Json& parse_scene_file(const SceneScan& scan, const std::filesystem::path& scene_file,
                             const std::string& file_last_updated, std::ostream& out);

// parse_scene_file with the summary written into `job_folder`, the scene's
// folder.
const Json& write_scene_summary(const SceneScan& scan, const std::filesystem::path& scene_file,
                                JobFolder& job_folder, std::ostream& out);

// Writes `parsed_info` (the scan result of `scene_file`) as the scene
// summary into `job_folder`, the scene's folder, as parse_scene_file does,
// without a line of its own. Throws FileError when it cannot be written.
void save_scene_summary(const Json& parsed_info, const std::filesystem::path& scene_file,
                        JobFolder& job_folder);

// parse_scene_file without the summary: prints the two lines and returns the
// scan result. Throws FileError when the scan failed.
const Json& report_scene_scan(const SceneScan& scan, std::ostream& out);

// Where parse_scene_file writes the summary of `scene_file`, and what.
std::filesystem::path scene_summary_path(const std::filesystem::path& scene_file);
std::string scene_summary_text(const Json& parsed_info);

// The remap document of create_remap_file_paths_xml, not written.
struct RemapDocument {
  std::string text;
  bool has_items = false;
};
RemapDocument remap_document_for(const Json& parsed_info, const Json& settings);

// The source prefixes of the settings' "path_mappings", with "/"
// separators; an empty one is left out. Throws as
// create_remap_file_paths_xml does.
std::vector<std::string> remapped_prefixes(const Json& settings);

// True when one of `prefixes` (of remapped_prefixes) begins `folder` (an
// asset folder with "/" separators), so the remap file sends the farm
// elsewhere for it.
bool folder_is_remapped(std::string_view folder, const std::vector<std::string>& prefixes);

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

// create_remap_file_paths_xml writing `remap_file` into `job_folder`.
bool write_remap_file(const Json& parsed_info, JobFolder& job_folder,
                      const std::string& remap_file, const Json& settings);

}  // namespace quillbarrow::cli
