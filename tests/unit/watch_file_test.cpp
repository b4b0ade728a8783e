/*
 * Checks that a WatchFile keeps its pattern and download path as given, and serializes to a JSON
 * object whose single key is the pattern and whose value is the path.
 */
#include "quillbarrow/model/watch_file.hpp"

#include <gtest/gtest.h>

namespace quillbarrow {
namespace {

TEST(WatchFile, SerializesToOneMemberNamedByThePattern) {
  const WatchFile watch_file("/P/out/.+", "/home/u/P/qb_results/run");
  EXPECT_EQ(watch_file.output_pattern(), "/P/out/.+");
  EXPECT_EQ(watch_file.download_path(), "/home/u/P/qb_results/run");
  EXPECT_EQ(to_json_text(watch_file.serialize()),
            R"({"/P/out/.+": "/home/u/P/qb_results/run"})");
}

TEST(WatchFile, KeepsTextsUnchangedIncludingBackslashesAndNonAscii) {
  const WatchFile watch_file("\\\\P\\\\.+", "C:\\r\xc3\xa9sultats");
  EXPECT_EQ(to_json_text(watch_file.serialize()),
            R"({"\\\\P\\\\.+": "C:\\r\u00e9sultats"})");
}

}  // namespace
}  // namespace quillbarrow
