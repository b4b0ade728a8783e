// Hashes files as a receipt with --hash-all does (every file, whatever its
// size) and prints the best wall-clock time of several runs:
//
//   file_hash_tool FILE... [--runs N]     (default 5 runs)
//
// Prints "hash: <hex>  <file>" for each file, then
// "hash-all: best S s = N MB/s (B bytes)".

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quillbarrow/cli/receipts/file_record.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> files;
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      files.emplace_back(word);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: file_hash_tool FILE... [--runs N]\n");
    return 2;
  }
  double best = 0;
  std::vector<quillbarrow::cli::FileRecord> records;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    records = quillbarrow::cli::record_files(files, true);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (run == 0 || seconds < best) best = seconds;
  }
  std::uintmax_t bytes = 0;
  for (const auto& record : records) {
    bytes += record.size;
    std::printf("hash: %s  %s\n", record.xxh3_128.value_or("-").c_str(), record.path.c_str());
  }
  std::printf("hash-all: best %.3f s = %.0f MB/s (%ju bytes)\n", best,
              static_cast<double>(bytes) / best / 1e6, bytes);
  return records.size() == files.size() ? 0 : 1;
}
