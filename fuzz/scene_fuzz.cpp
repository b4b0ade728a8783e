// Fuzzes the scene scanner against its plain per-line scan: for any file
// content the block-reading scan, with a small block size picked from the
// input and with the default one, and read in one part and in two parts at
// once, must give the same result and the same included files as the plain
// scan, or fail with the same FileError.
// Progress reports must grow and stay within the file's size. Each line of a
// UTF-8 input is also read by hand with each of the seven patterns, which
// must find what PCRE2 finds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <variant>

#include "fuzz_support.hpp"
#include "quillbarrow/errors.hpp"
#include "quillbarrow/scene/scene_patterns.hpp"
#include "quillbarrow/scene/vrscene_parser.hpp"
#include "quillbarrow/text/regex.hpp"
#include "quillbarrow/text/text.hpp"

namespace {

using quillbarrow::FileError;
using quillbarrow::Json;
using quillbarrow::VRaySceneParser;
using quillbarrow::fuzz::fail;

// The scan result and the included files, or the failure's message.
using Outcome = std::variant<Json, std::string>;

template <typename Scan>
Outcome outcome_of(Scan scan) {
  try {
    const quillbarrow::SceneScan result = scan();
    Json outcome = result.result();
    for (const quillbarrow::IncludedFile& file : result.included_files())
      outcome["included"].push_back(file.path.string() + (file.found ? " found" : " missing") +
                                    (file.error != 0 ? " " + std::to_string(file.error) : ""));
    return outcome;
  } catch (const FileError& error) {
    return std::string(error.what());
  }
}

Outcome block_scan(const VRaySceneParser& parser, std::uint64_t file_size) {
  std::uint64_t last_done = 0;
  return outcome_of([&] {
    return parser.scan([&](std::uint64_t done, std::uint64_t total) {
      if (total != file_size) fail("progress names another file size");
      if (done < last_done || done > total) fail("progress went back or past the end");
      last_done = done;
    });
  });
}

void expect_same(const Outcome& fast, const Outcome& plain, const char* what) {
  if (fast == plain) return;
  std::string text = std::string("the block scan (") + what + ") and the plain scan differ:\n";
  for (const Outcome* outcome : {&fast, &plain}) {
    if (const auto* json = std::get_if<Json>(outcome)) {
      text += json->dump() + "\n";
    } else {
      text += "FileError: " + std::get<std::string>(*outcome) + "\n";
    }
  }
  fail(text);
}

// The hand reading of each pattern against PCRE2 on each line of `text`
// (with its LF), which must be UTF-8.
void expect_patterns_as_pcre2(std::string_view text) {
  static std::vector<quillbarrow::Regex> patterns = [] {
    std::vector<quillbarrow::Regex> compiled;
    for (const char* source :
         {VRaySceneParser::file_path_regex, VRaySceneParser::shader_file_path_regex,
          VRaySceneParser::img_file_regex, VRaySceneParser::anim_start_regex,
          VRaySceneParser::anim_end_regex, VRaySceneParser::img_width_regex,
          VRaySceneParser::img_height_regex})
      compiled.emplace_back(source, PCRE2_UTF | PCRE2_UCP | PCRE2_ANCHORED);
    return compiled;
  }();
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end == std::string_view::npos ? end : end + 1);
    text.remove_prefix(line.size());
    for (std::size_t i = 0; i < quillbarrow::PATTERN_COUNT; ++i) {
      const auto index = static_cast<quillbarrow::PatternIndex>(i);
      if (quillbarrow::pattern_value(index, line) != patterns[i].group(line, "val"))
        fail("pattern " + std::to_string(i) + " read by hand differs from PCRE2 on: " +
             std::string(line));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path =
      quillbarrow::fuzz::scratch().write("scene.vrscene", quillbarrow::fuzz::as_text(data, size));
  const std::size_t small_block = size == 0 ? 1 : 1 + data[0] % 64;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!quillbarrow::find_invalid_utf8(text)) expect_patterns_as_pcre2(text);

  const Outcome plain = outcome_of([&] { return VRaySceneParser(path).scan_reference(); });
  expect_same(block_scan(VRaySceneParser(path, small_block), size), plain, "small blocks");
  expect_same(block_scan(VRaySceneParser(path), size), plain, "default blocks");
  expect_same(block_scan(VRaySceneParser(path, small_block, 0), size), plain,
              "small blocks, two parts");
  return 0;
}
