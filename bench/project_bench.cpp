// Speed of building and serialising a project whose job folder holds 100,000
// small files in 1,000 folders, next to `find DIR -type f | wc -l` on the same
// tree as the yardstick for the two ways of adding files.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "quillbarrow/text/json_text.hpp"
#include "quillbarrow/model/project.hpp"

namespace {
namespace fs = std::filesystem;

constexpr int FOLDER_COUNT = 1000;
constexpr int FILES_PER_FOLDER = 100;

// The tree, made on first use and removed when the program ends.
class FileTree {
 public:
  FileTree() {
    std::string pattern = (fs::temp_directory_path() / "qb-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a temporary folder");
    }
    root_ = fs::path(pattern) / "job";
    paths_.reserve(FOLDER_COUNT * FILES_PER_FOLDER);
    for (int folder = 0; folder < FOLDER_COUNT; ++folder) {
      const fs::path folder_path = root_ / ("shot" + std::to_string(folder));
      fs::create_directories(folder_path);
      for (int file = 0; file < FILES_PER_FOLDER; ++file) {
        const fs::path file_path = folder_path / ("frame" + std::to_string(file) + ".exr");
        std::ofstream(file_path) << "x";
        paths_.push_back(file_path.string());
      }
    }
  }
  FileTree(const FileTree&) = delete;
  FileTree& operator=(const FileTree&) = delete;
  ~FileTree() {
    std::error_code ignored;
    fs::remove_all(root_.parent_path(), ignored);
  }

  const fs::path& root() const { return root_; }
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  fs::path root_;
  std::vector<std::string> paths_;
};

const FileTree& tree() {
  static const FileTree instance;
  return instance;
}

void BM_FindCount(benchmark::State& state) {
  const std::string command = "find '" + tree().root().string() + "' -type f | wc -l";
  for (auto _ : state) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
      state.SkipWithError("cannot run find");
      return;
    }
    long count = 0;
    if (std::fscanf(pipe, "%ld", &count) != 1 || pclose(pipe) != 0 ||
        count != FOLDER_COUNT * FILES_PER_FOLDER) {
      state.SkipWithError("find did not count the tree");
      return;
    }
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_FindCount)->Unit(benchmark::kMillisecond);

void BM_AddFilesListed(benchmark::State& state) {
  for (auto _ : state) {
    quillbarrow::Project project(tree().root(), {.name = "P"});
    // Hands add_files the 100,000 paths that FileTree recorded, while BM_AddFilesWalk makes the
    // same call without a list, so the two benchmarks time the two ways of adding the same tree.
    project.add_files(tree().root(), "/P", tree().paths());
    // Each iteration builds a new Project, so add_files always starts from an empty project and
    // the timing covers only one round of adding. Its first file set must then hold all 100,000
    // paths, one per made file.
    if (project.file_sets()[0].files.size() != tree().paths().size()) {
      state.SkipWithError("files missing");
      return;
    }
  }
}
BENCHMARK(BM_AddFilesListed)->Unit(benchmark::kMillisecond);

void BM_AddFilesWalk(benchmark::State& state) {
  for (auto _ : state) {
    quillbarrow::Project project(tree().root(), {.name = "P"});
    // The same call without the path list; the same count check must still find all 100,000 files.
    project.add_files(tree().root(), "/P");
    if (project.file_sets()[0].files.size() != tree().paths().size()) {
      state.SkipWithError("files missing");
      return;
    }
  }
}
BENCHMARK(BM_AddFilesWalk)->Unit(benchmark::kMillisecond);

// One job plus every file of the tree. Both serialising benchmarks call this before their loops,
// so building the project stays outside the timing.
std::unique_ptr<quillbarrow::Project> full_project() {
  auto project = std::make_unique<quillbarrow::Project>(tree().root(),
                                                        quillbarrow::Project::Options{.name = "P"});
  project->add_jobs(std::make_unique<quillbarrow::Job>("scene", "vray", "6.1", "render",
                                                       "/P/scene.vrscene", 4, "m1"));
  project->add_files(tree().root(), "/P");
  return project;
}

void BM_Serialize(benchmark::State& state) {
  const std::unique_ptr<quillbarrow::Project> project = full_project();
  for (auto _ : state) {
    benchmark::DoNotOptimize(project->serialize());
  }
}
BENCHMARK(BM_Serialize)->Unit(benchmark::kMillisecond);

// The request as it goes out: serialised, then written in the JSON text form.
void BM_SerializeToText(benchmark::State& state) {
  const std::unique_ptr<quillbarrow::Project> project = full_project();
  for (auto _ : state) {
    // Times serialize and the conversion to JSON text together, so the difference from
    // BM_Serialize is the cost of writing the text.
    benchmark::DoNotOptimize(quillbarrow::to_json_text(project->serialize()));
  }
}
BENCHMARK(BM_SerializeToText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
