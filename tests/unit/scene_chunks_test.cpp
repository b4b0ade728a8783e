#include "quillbarrow/scene_chunks.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>

namespace quillbarrow {
namespace {

// What plain_lines must give, found one line at a time: the lines that end
// within the 64 bytes before the first byte of "fsia#" at a line start or
// after a byte up to 0x20 or from 0x80, a CR in the last byte not taken.
PlainLines plain_lines_one_by_one(const std::string& chunk) {
  auto low = [](char byte) {
    return static_cast<unsigned char>(byte) <= 0x20 || static_cast<unsigned char>(byte) >= 0x80;
  };
  PlainLines plain;
  std::uint64_t lines = 0;
  for (std::size_t i = 0; i < 64; ++i) {
    const char byte = chunk[i];
    const bool word_start = i == 0 || low(chunk[i - 1]);
    if (word_start && std::string("fsia#").find(byte) != std::string::npos) break;
    if (byte == '\n' && i > 0 && chunk[i - 1] == '\r') {
      plain.bytes = i + 1;  // the LF of a CR LF already counted
    } else if (byte == '\n' || (byte == '\r' && i < 63)) {
      ++lines;
      plain.bytes = i + 1;
      plain.lines = lines;
    }
  }
  return plain;
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

std::string chunk_of(std::string text) {
  text.resize(64, 'x');
  return text;
}

TEST(PlainLines, SkipsTheLinesBeforeThePossibleKeyword) {
  if (!plain_lines_supported()) GTEST_SKIP() << "no 512-bit byte compares here";
  struct Case {
    const char* name;
    std::string chunk;
    PlainLines expected;
  };
  const Case cases[] = {
      {"every line plain", repeated("}\n", 32), {64, 32}},
      {"a keyword line first", chunk_of("  file=\"a.png\";\n}\n"), {0, 0}},
      {"plain lines, then a keyword line", chunk_of("}\n  visible=1;\n  fresnel=1;\n}\n"),
       {15, 2}},
      {"a letter inside a word is no keyword", chunk_of("  transform=1;\n"), {15, 1}},
      {"after a tab", chunk_of("}\n\tshader_file=x\n"), {2, 1}},
      {"after a non-ASCII byte", chunk_of("}\n\xc2\xa0img_file=x\n"), {2, 1}},
      {"an include line", chunk_of("}\n#include \"a\"\n"), {2, 1}},
      {"at the chunk's first byte", chunk_of("anim_start=1\n}\n"), {0, 0}},
      {"no line end", chunk_of("  vertices=ListVectorHex(\"00"), {0, 0}},
      {"CR LF is one line end", chunk_of("}\r\n}\r\n}\r}\n"), {10, 4}},
      {"a CR in the last byte waits", std::string(63, '}') + "\r", {0, 0}},
      {"a CR LF in the last two bytes", std::string(62, '}') + "\r\n", {64, 1}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.chunk.size(), 64u) << c.name;
    EXPECT_EQ(plain_lines(c.chunk.data()), c.expected) << c.name;
    EXPECT_EQ(plain_lines_one_by_one(c.chunk), c.expected) << c.name;
  }
}

TEST(PlainLines, AgreesWithTheLineByLineRuleOnRandomChunks) {
  if (!plain_lines_supported()) GTEST_SKIP() << "no 512-bit byte compares here";
  // Rich in line ends, white space, the five letters and bytes either side
  // of 0x20 and 0x80.
  const std::string alphabet = "\n\n\r\r \t\v\x1c\x1f!xyfsia#=\x7f\x80\xff";
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> rare(0, 9);
  for (int round = 0; round < 20000; ++round) {
    std::string chunk(64, ' ');
    for (char& byte : chunk)
      byte = rare(random) == 0 ? alphabet[pick(random)] : "}\n "[pick(random) % 3];
    ASSERT_EQ(plain_lines(chunk.data()), plain_lines_one_by_one(chunk)) << "round " << round;
  }
}

}  // namespace
}  // namespace quillbarrow
