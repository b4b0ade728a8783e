/*
 * Scans a V-Ray scene, saves its parsed summary beside it, and builds an XML remap document from
 * the summary's asset folders and the settings' path mappings. scan_scene_file drives the parser
 * with a ProgressBar and turns its text errors into the job file's FileError. report_scene_scan,
 * write_scene_summary and save_scene_summary then carry the scan's result to SCENE_SUMMARY_NAME in
 * the job folder. For remapping, path_mappings turns the settings into PathMapping entries, each
 * with a Knuth-Morris-Pratt table. remap_document_for emits one RemapItem per folder and matching
 * prefix, and write_remap_file stores it through write_if_absent.
 */
#include "quillbarrow/cli/submit/scene_files.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "quillbarrow/cli/submit/job_file.hpp"
#include "quillbarrow/errors.hpp"
#include "quillbarrow/files/files.hpp"
#include "quillbarrow/text/text.hpp"
#include "quillbarrow/scene/vrscene_parser.hpp"

namespace quillbarrow::cli {

namespace {

// Scenes smaller than this scan too quickly to need a progress bar.
constexpr std::uint64_t PROGRESS_MIN_BYTES = std::uint64_t{64} << 20;
// Redraws are throttled to this interval, except for the first draw and any draw where done has
// reached total.
constexpr auto PROGRESS_REDRAW_INTERVAL = std::chrono::milliseconds(100);
constexpr int PROGRESS_BAR_WIDTH = 30;

// This fixed element is the document when no asset folder starts with any mapping's key; has_items
// is then false.
constexpr std::string_view EMPTY_REMAP_DOCUMENT = "<RemapPaths />";

// Draws "Scanning scene file [####----]  40%  410/1024 MiB" on one line,
// redrawn in place at most ten times a second, and clears it when done.
class ProgressBar {
 public:
  // A null stream turns the bar off. Copying is deleted because the destructor clears what this
  // object drew, and a copy would clear it twice.
  explicit ProgressBar(std::ostream* stream) : stream_(stream) {}
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar() { clear(); }

  // Example: 410 MiB done of 1024 MiB gives 410*30/1024 = 12 hashes and 410*100/1024 = 40 percent,
  // padded to three columns as " 40%". A total under 64 MiB never draws, and a zero total returns
  // here before any division.
  void update(std::uint64_t done, std::uint64_t total) {
    if (stream_ == nullptr || total < PROGRESS_MIN_BYTES) return;
    auto now = std::chrono::steady_clock::now();
    if (drawn_width_ > 0 && done < total && now - last_draw_ < PROGRESS_REDRAW_INTERVAL) return;
    last_draw_ = now;
    int filled = static_cast<int>(done * PROGRESS_BAR_WIDTH / total);
    int percent = static_cast<int>(done * 100 / total);
    std::string line = "Scanning scene file [" + std::string(filled, '#') +
                       std::string(PROGRESS_BAR_WIDTH - filled, '-') + "] " +
                       std::string(percent < 10    ? 2
                                   : percent < 100 ? 1
                                                   : 0,
                                   ' ') +
                       std::to_string(percent) + "%  " + std::to_string(done >> 20) + "/" +
                       std::to_string(total >> 20) + " MiB";
    *stream_ << '\r' << line << std::flush;
    // This keeps the widest line drawn so far, so clear blanks every column even if a shorter line
    // came later.
    drawn_width_ = std::max(drawn_width_, line.size());
  }

  // The destructor calls this, so the line is cleared even when the scan throws. A bar that never
  // drew writes nothing.
  void clear() {
    if (drawn_width_ == 0) return;
    *stream_ << '\r' << std::string(drawn_width_, ' ') << '\r' << std::flush;
    drawn_width_ = 0;
  }

 private:
  std::ostream* stream_;
  std::size_t drawn_width_ = 0;
  std::chrono::steady_clock::time_point last_draw_;
};

// The returned reference points into `value` and is valid only while that JSON lives. A non-string
// or a text that is not UTF-8 throws invalid_argument naming `what`.
const std::string& text_of(const Json& value, const char* what) {
  if (!value.is_string()) throw std::invalid_argument(std::string(what) + " is not a text");
  const std::string& text = value.get_ref<const std::string&>();
  if (find_invalid_utf8(text)) throw std::invalid_argument(std::string(what) + " is not UTF-8");
  return text;
}

// XML character data: & < > as entity references, non-ASCII characters as
// decimal character references. `text` is valid UTF-8.
void append_xml_text(std::string& out, std::string_view text) {
  // ASCII other than the three escaped characters is copied byte for byte. Each multi-byte
  // sequence becomes one decimal reference; for example, the two bytes of "é" become "&#233;".
  for (std::size_t pos = 0; pos < text.size();) {
    auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
      if (lead == '&') {
        out += "&amp;";
      } else if (lead == '<') {
        out += "&lt;";
      } else if (lead == '>') {
        out += "&gt;";
      } else {
        out += static_cast<char>(lead);
      }
      ++pos;
      continue;
    }
    char32_t code_point = 0;
    std::size_t length = decode_utf8(text, pos, code_point);
    // A zero length would leave pos unchanged and loop forever, so it becomes invalid_argument
    // instead.
    if (length == 0) throw std::invalid_argument("a remap path is not UTF-8");
    out += "&#" + std::to_string(static_cast<std::uint32_t>(code_point)) + ";";
    pos += length;
  }
}

// One path mapping, with the table that finds its key in linear time: for
// each length n of a key prefix, the length of the longest proper prefix of
// the key that is also a suffix of those n characters (Knuth-Morris-Pratt).
// A plain search costs text length times key length on a key that repeats
// itself, such as the nested prefix "/d/d/d"; this one costs text length.
struct PathMapping {
  std::string key;
  std::string target;
  std::vector<std::size_t> borders;

  // borders[0] and borders[1] stay 0. For each longer prefix, the candidate border shrinks through
  // the table until the next key character extends it. Example: key "/d/d" gives borders
  // 0,0,0,1,2. replace_all reads key[0], so it needs a non-empty key, and path_mappings drops
  // empty ones.
  PathMapping(std::string key_text, std::string target_text)
      : key(std::move(key_text)), target(std::move(target_text)), borders(key.size() + 1, 0) {
    for (std::size_t n = 2; n <= key.size(); ++n) {
      std::size_t border = borders[n - 1];
      while (border > 0 && key[n - 1] != key[border]) border = borders[border];
      if (key[n - 1] == key[border]) ++border;
      borders[n] = border;
    }
  }

  // `text` with every occurrence of the key, left to right and not
  // overlapping, replaced by the target.
  std::string replace_all(std::string_view text) const {
    std::string out;
    std::size_t copied = 0;
    std::size_t matched = 0;
    // After a full match, matched resets to 0 rather than to the border, which keeps matches from
    // overlapping. Example: key "/d/d" in "/d/d/d" matches once at 0, and the trailing "/d" is
    // copied unchanged.
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
      while (matched > 0 && text[pos] != key[matched]) matched = borders[matched];
      if (text[pos] == key[matched]) ++matched;
      if (matched < key.size()) continue;
      const std::size_t start = pos + 1 - key.size();
      out.append(text.substr(copied, start - copied)).append(target);
      copied = pos + 1;
      matched = 0;
    }
    return out.append(text.substr(copied));
  }
};

// The mappings with "/" separators in their keys, in their order.
std::vector<PathMapping> path_mappings(const Json& settings) {
  std::vector<PathMapping> mappings;
  if (settings.is_object() && settings.contains("path_mappings")) {
    const Json& path_mappings = settings.at("path_mappings");
    if (!path_mappings.is_object()) throw std::invalid_argument("path_mappings is not an object");
    for (const auto& [source, target] : path_mappings.items()) {
      std::string key = source;
      std::replace(key.begin(), key.end(), '\\', '/');
      // An empty prefix would match every folder.
      if (key.empty()) continue;
      mappings.emplace_back(std::move(key), text_of(target, "a path mapping's target"));
    }
  }
  return mappings;
}

}  // namespace

// The bar lives through the scan, so its destructor clears the line whether the scan returns or
// throws. A SceneTextError becomes the same FileError that check_job_file_text gives.
SceneScan scan_scene_file(const std::filesystem::path& scene_file, std::ostream* progress) {
  ProgressBar bar(progress);
  try {
    return VRaySceneParser(scene_file).scan(
        [&bar](std::uint64_t done, std::uint64_t total) { bar.update(done, total); });
  } catch (const SceneTextError& error) {
    throw job_file_error(error);
  }
}

// The returned reference points into `scan`, so the scan must outlive any use of it.
const Json& report_scene_scan(const SceneScan& scan, std::ostream& out) {
  out << "Parsing scene file..." << std::endl;
  const Json& result = scan.result();
  out << "Parsing scene file completed." << std::endl;
  return result;
}

// A bare file name has an empty parent and resolves to the current folder. Example: with working
// folder /w, "scenes/../a.vrscene" normalizes to /w/ joined with SCENE_SUMMARY_NAME.
std::filesystem::path scene_summary_path(const std::filesystem::path& scene_file) {
  std::filesystem::path folder = scene_file.parent_path();
  folder = folder.empty() ? std::filesystem::current_path() : std::filesystem::absolute(folder);
  return folder.lexically_normal() / SCENE_SUMMARY_NAME;
}

std::string scene_summary_text(const Json& parsed_info) { return to_json_text(parsed_info); }

// This writes into the folder scene_summary_path resolves, through a job folder opened on that
// folder.
const Json& parse_scene_file(const SceneScan& scan, const std::filesystem::path& scene_file,
                             const std::string& file_last_updated, std::ostream& out) {
  static_cast<void>(file_last_updated);
  return write_scene_summary(scan, scene_file,
                             *disk_job_folder(scene_summary_path(scene_file).parent_path()), out);
}

const Json& write_scene_summary(const SceneScan& scan, const std::filesystem::path& scene_file,
                                JobFolder& job_folder, std::ostream& out) {
  const Json& result = report_scene_scan(scan, out);
  save_scene_summary(result, scene_file, job_folder);
  return result;
}

// Only the summary's file name is passed on, so the file lands in job_folder. That folder must be
// the one scene_summary_path resolves for the two to agree. write_replacing replaces any earlier
// summary.
void save_scene_summary(const Json& parsed_info, const std::filesystem::path& scene_file,
                        JobFolder& job_folder) {
  std::filesystem::path summary_path = scene_summary_path(scene_file);
  job_folder.write_replacing(summary_path.filename().string(), scene_summary_text(parsed_info),
                             "Cannot write the scene summary " + summary_path.string());
}

// Example: a mapping "/a" to "/b" and the folder "/a/tex" give one item with From "\a\tex" and To
// "/b/tex". A folder matched by two mappings gives two items with the same From, and a folder
// matched by none adds nothing.
RemapDocument remap_document_for(const Json& parsed_info, const Json& settings) {
  const std::vector<PathMapping> mappings = path_mappings(settings);
  const Json& folders = parsed_info.at("asset_folders");
  if (!folders.is_array()) throw std::invalid_argument("asset_folders is not an array");
  // Written as the pairs are found: a folder yields one item for each
  // mapping it begins with, and the document is all that is kept of them.
  std::string document = "<RemapPaths>";
  bool has_items = false;
  for (const Json& item : folders) {
    const std::string& folder = text_of(item, "an asset folder");
    std::string from;
    for (const PathMapping& mapping : mappings) {
      if (!folder.starts_with(mapping.key)) continue;
      // From is built once per folder, on the first matching mapping, and reused for the rest.
      if (from.empty()) {
        std::string backslashed = folder;
        std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
        append_xml_text(from, backslashed);
      }
      document.append("<RemapItem><From>").append(from).append("</From><To>");
      append_xml_text(document, mapping.replace_all(folder));
      document += "</To></RemapItem>";
      has_items = true;
    }
  }
  // A document without items is the fixed empty element, not an empty open and close pair.
  if (!has_items) return {std::string(EMPTY_REMAP_DOCUMENT), false};
  document += "</RemapPaths>";
  return {std::move(document), true};
}

// These keys get the same backslash and empty-key handling as in remap_document_for, so
// folder_is_remapped tests exactly the prefixes that produce RemapItems.
std::vector<std::string> remapped_prefixes(const Json& settings) {
  std::vector<std::string> prefixes;
  for (PathMapping& mapping : path_mappings(settings)) prefixes.push_back(std::move(mapping.key));
  return prefixes;
}

// This uses the plain starts_with test that chooses RemapItems, against any prefix.
bool folder_is_remapped(std::string_view folder, const std::vector<std::string>& prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&folder](const std::string& prefix) { return folder.starts_with(prefix); });
}

// Opens a job folder on the remap file's own folder and hands the file name to write_remap_file.
bool create_remap_file_paths_xml(const Json& parsed_info,
                                 const std::filesystem::path& remap_file_path,
                                 const Json& settings) {
  return write_remap_file(parsed_info, *disk_job_folder(remap_file_path.parent_path()),
                          remap_file_path.filename().string(), settings);
}

// write_if_absent leaves an existing remap file in place. The return value tells whether the built
// document had any item, whichever file ends up on disk.
bool write_remap_file(const Json& parsed_info, JobFolder& job_folder,
                      const std::string& remap_file, const Json& settings) {
  RemapDocument document = remap_document_for(parsed_info, settings);
  job_folder.write_if_absent(remap_file, document.text,
                             "Cannot write the remap file " +
                                 (job_folder.path() / remap_file).string());
  return document.has_items;
}

}  // namespace quillbarrow::cli
