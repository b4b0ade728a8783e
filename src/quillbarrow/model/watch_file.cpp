#include "quillbarrow/model/watch_file.hpp"

#include <utility>

namespace quillbarrow {

WatchFile::WatchFile(std::string output_pattern, std::string download_path)
    : output_pattern_(std::move(output_pattern)), download_path_(std::move(download_path)) {}

Json WatchFile::serialize() const {
  Json entry = Json::object();
  entry[output_pattern_] = download_path_;
  return entry;
}

}  // namespace quillbarrow
