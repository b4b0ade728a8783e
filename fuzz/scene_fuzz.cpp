// Fuzzes the scene scanner against its plain per-line scan: for any file
// content the block-reading scan, with a small block size picked from the
// input and with the default one, and read in one part and in two parts at
// once, must give the same result and the same included files as the plain
// scan, or fail with the same FileError.
// Progress reports must grow and stay within the file's size.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "fuzz_support.hpp"
#include "quillbarrow/errors.hpp"
#include "quillbarrow/scene/vrscene_parser.hpp"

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
      outcome["included"].push_back(file.path.string() + (file.found ? " found" : " missing"));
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path =
      quillbarrow::fuzz::scratch().write("scene.vrscene", quillbarrow::fuzz::as_text(data, size));
  const std::size_t small_block = size == 0 ? 1 : 1 + data[0] % 64;

  const Outcome plain = outcome_of([&] { return VRaySceneParser(path).scan_reference(); });
  expect_same(block_scan(VRaySceneParser(path, small_block), size), plain, "small blocks");
  expect_same(block_scan(VRaySceneParser(path), size), plain, "default blocks");
  expect_same(block_scan(VRaySceneParser(path, small_block, 0), size), plain,
              "small blocks, two parts");
  return 0;
}
