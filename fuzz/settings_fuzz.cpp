// Fuzzes the settings reader: any file content gives a JSON object holding
// "path_mappings", or a SettingsError; nothing else may escape.

#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "quillbarrow/cli/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quillbarrow::fuzz::fail;
  const auto path = quillbarrow::fuzz::scratch().write(
      "config.json", quillbarrow::fuzz::as_text(data, size));
  try {
    const quillbarrow::Json settings = quillbarrow::cli::load_settings({path});
    if (!settings.is_object()) fail("settings are not a JSON object");
    if (!settings.contains("path_mappings")) fail("settings lack \"path_mappings\"");
  } catch (const quillbarrow::cli::SettingsError& error) {
    if (std::string_view(error.what()).find(path.string()) == std::string_view::npos)
      fail("a settings failure does not name the file");
  }
  return 0;
}
