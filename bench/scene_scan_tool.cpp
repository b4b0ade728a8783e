// Scans one scene REPEATS times (default 5) and prints the scan speed of the
// best and the median run, by wall-clock time and by the process's CPU time
// (steadier on a busy machine), what the scan found, and the process's peak
// resident memory. Run it on a scene already in the page cache to measure
// the scanner rather than the disk.
//
//   scene_scan_tool SCENE [REPEATS]

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <vector>

#include "quillbarrow/scene/vrscene_parser.hpp"

namespace {

// User and system CPU time of this process so far, in seconds.
double cpu_time() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s SCENE [REPEATS]\n", argv[0]);
    return 2;
  }
  int repeats = argc == 3 ? std::max(1, std::atoi(argv[2])) : 5;
  std::filesystem::path scene = argv[1];
  try {
    double bytes = static_cast<double>(std::filesystem::file_size(scene));
    quillbarrow::VRaySceneParser parser(scene);
    std::vector<double> seconds;
    std::vector<double> cpu_seconds;
    quillbarrow::Json result;
    for (int i = 0; i < repeats; ++i) {
      double cpu_start = cpu_time();
      auto start = std::chrono::steady_clock::now();
      result = parser.parse();
      seconds.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      cpu_seconds.push_back(cpu_time() - cpu_start);
    }
    std::sort(seconds.begin(), seconds.end());
    std::sort(cpu_seconds.begin(), cpu_seconds.end());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("scene: %.0f MB, %zu asset files, %zu asset folders, frames \"%s\"\n", bytes / 1e6,
                result["asset_files"].size(), result["asset_folders"].size(),
                result["frames"].get<std::string>().c_str());
    std::printf("scan: best %.3f s = %.0f MB/s, median %.3f s = %.0f MB/s (%d runs)\n", seconds[0],
                bytes / seconds[0] / 1e6, seconds[seconds.size() / 2],
                bytes / seconds[seconds.size() / 2] / 1e6, repeats);
    std::printf("scan CPU time: best %.3f s = %.0f MB/s, median %.3f s = %.0f MB/s\n",
                cpu_seconds[0], bytes / cpu_seconds[0] / 1e6, cpu_seconds[seconds.size() / 2],
                bytes / cpu_seconds[seconds.size() / 2] / 1e6);
    std::printf("peak RSS: %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
