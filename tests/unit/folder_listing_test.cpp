#include "quillbarrow/files/folder_listing.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace quillbarrow {
namespace {

namespace fs = std::filesystem;

// Links are followed: one to a regular file counts as one, one to a folder
// or to nothing does not.
TEST(FolderListings, RegularFilesAreSortedAndLinksFollowed) {
  test::TempDir dir;
  const fs::path folder = dir.path() / "tex";
  test::touch(folder / "b.png");
  test::touch(folder / "a.png");
  fs::create_directory(folder / "sub");
  fs::create_symlink(folder / "a.png", folder / "link.png");
  fs::create_symlink(folder / "sub", folder / "folder-link");
  fs::create_symlink(folder / "nowhere", folder / "dangling.png");
  FolderListings listings;
  EXPECT_EQ(listings.regular_files(folder.string()),
            (std::vector<std::string>{"a.png", "b.png", "link.png"}));
  EXPECT_TRUE(listings.regular_files((dir.path() / "absent").string()).empty());
}

TEST(FolderListings, OtherCaseFindsTheFileThatIsThere) {
  test::TempDir dir;
  const std::string root = dir.path().string();
  test::touch(dir.path() / "Tex/Wood.png");
  test::touch(dir.path() / "Tex/WOOD.png");
  test::touch(dir.path() / "Maps/stone.png");
  test::touch(dir.path() / "maps/Stone.png");
  fs::create_directory(dir.path() / "Tex/Folder");
  struct Case {
    std::string path;
    std::string found; // empty: none
  };
  const std::vector<Case> cases = {
      {root + "/tex/wood.png", root + "/Tex/WOOD.png"}, // the first in byte order
      {root + "/Tex/Wood.png", ""},                     // there as named
      {root + "/TEX/Wood.png", root + "/Tex/Wood.png"}, // an element there as named kept
      {root + "/Maps/Stone.png", root + "/Maps/stone.png"},
      {root + "/tex/folder", ""}, // no regular file
      {root + "/tex/gone.png", ""},
      {"tex/wood.png", ""}, // relative
  };
  FolderListings listings;
  for (const Case& c : cases)
    EXPECT_EQ(listings.other_case(c.path), c.found) << c.path;
}

} // namespace
} // namespace quillbarrow
