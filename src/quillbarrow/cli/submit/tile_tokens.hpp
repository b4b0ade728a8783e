#pragma once
// File names with tile and frame tokens, as a scene names a set of files:
// "<UDIM>" for a tile number of four digits from 1001, "<UVTILE>" for
// "u<n>_v<m>" (both counted from 1), and a run of "#" for a frame number
// of that many digits, zero-padded, or more. The tokens are read without
// regard to letter case; the rest of the name is matched as it is.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbarrow::cli {

class TileTokenName {
public:
  // The pattern of `name` (a file name, no "/"), or none when it holds no
  // token.
  static std::optional<TileTokenName> read(std::string_view name);

  // Whether `name` is one of the files the pattern stands for.
  bool matches(std::string_view name) const;

  // The text every matching name begins with.
  const std::string& prefix() const { return pieces_.front().text; }

  // Of `sorted_names`, those that match, in their order.
  std::vector<std::string> matching(const std::vector<std::string>& sorted_names) const;

private:
  enum class PieceKind { LITERAL, UDIM, UVTILE, FRAME };
  struct Piece {
    PieceKind kind;
    std::string text;      // a literal's text
    std::size_t width = 0; // a frame run's digits
  };
  explicit TileTokenName(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {}
  bool matches_from(std::size_t piece, std::string_view rest) const;

  std::vector<Piece> pieces_; // a literal first, maybe empty
};

} // namespace quillbarrow::cli
