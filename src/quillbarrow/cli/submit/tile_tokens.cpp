/*
 * Turns a file name holding tile and frame tokens into a list of pieces, then tests other names
 * against it. read splits the name into literal text and token pieces, always opening with a
 * literal so that prefix() can narrow a sorted listing. matches walks the pieces recursively and
 * tries each length a frame run may take. matching uses the prefix to scan only the sorted names
 * that share it.
 */
#include "quillbarrow/cli/submit/tile_tokens.hpp"

#include <algorithm>
#include <utility>

namespace quillbarrow::cli {

namespace {

constexpr std::string_view UDIM_TOKEN = "<udim>";
constexpr std::string_view UVTILE_TOKEN = "<uvtile>";
constexpr std::size_t UDIM_DIGITS = 4;
constexpr std::string_view FIRST_UDIM = "1001";

// Only the text's capitals are lowered, and the tokens are already lowercase, so "<UDIM>" and
// "<Udim>" both count.
bool starts_with_token(std::string_view text, std::string_view token) {
  if (text.size() < token.size()) return false;
  for (std::size_t i = 0; i < token.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != token[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t digits_at_start(std::string_view text) {
  return static_cast<std::size_t>(std::find_if_not(text.begin(), text.end(), is_digit) -
                                  text.begin());
}

// The length of a number from 1 up, without leading zeros, at the start of
// `text`; 0 when there is none.
std::size_t counting_number_at_start(std::string_view text) {
  // A leading zero gives 0, so "u01_v1" is not a tile.
  return text.empty() || text.front() == '0' ? 0 : digits_at_start(text);
}

} // namespace

std::optional<TileTokenName> TileTokenName::read(std::string_view name) {
  // The opening literal stays even when it is empty, as for "<udim>.exr". A new literal follows a
  // token only when plain text follows it, so two tokens can sit side by side.
  std::vector<Piece> pieces = {{PieceKind::LITERAL, {}}};
  bool has_token = false;
  for (std::size_t at = 0; at < name.size();) {
    const std::string_view rest = name.substr(at);
    Piece token{PieceKind::LITERAL, {}};
    if (starts_with_token(rest, UDIM_TOKEN)) {
      token = {PieceKind::UDIM, {}};
      at += UDIM_TOKEN.size();
    } else if (starts_with_token(rest, UVTILE_TOKEN)) {
      token = {PieceKind::UVTILE, {}};
      at += UVTILE_TOKEN.size();
    } else if (rest.front() == '#') {
      // When the run reaches the end, find_first_not_of gives npos; min turns that into the rest's
      // length.
      const std::size_t width = std::min(rest.find_first_not_of('#'), rest.size());
      token = {PieceKind::FRAME, {}, width};
      at += width;
    } else {
      if (pieces.back().kind != PieceKind::LITERAL) pieces.push_back({PieceKind::LITERAL, {}});
      pieces.back().text += rest.front();
      ++at;
      continue;
    }
    has_token = true;
    pieces.push_back(std::move(token));
  }
  if (!has_token) return std::nullopt;
  return TileTokenName(std::move(pieces));
}

bool TileTokenName::matches(std::string_view name) const { return matches_from(0, name); }

bool TileTokenName::matches_from(std::size_t piece, std::string_view rest) const {
  if (piece == pieces_.size()) return rest.empty();
  const Piece& here = pieces_[piece];
  switch (here.kind) {
  case PieceKind::LITERAL:
    return rest.starts_with(here.text) && matches_from(piece + 1, rest.substr(here.text.size()));
  case PieceKind::UDIM:
    // The four digits are compared as text against "1001". With equal lengths this is numeric
    // order, so "0999" fails and "1001" passes.
    return rest.size() >= UDIM_DIGITS &&
           digits_at_start(rest.substr(0, UDIM_DIGITS)) == UDIM_DIGITS &&
           rest.substr(0, UDIM_DIGITS) >= FIRST_UDIM &&
           matches_from(piece + 1, rest.substr(UDIM_DIGITS));
  case PieceKind::UVTILE: {
    // The name's "u" must be lowercase, unlike the pattern's token.
    if (!rest.starts_with('u')) return false;
    const std::size_t u = counting_number_at_start(rest.substr(1));
    if (u == 0 || rest.substr(1 + u, 2) != "_v") return false;
    const std::size_t v = counting_number_at_start(rest.substr(3 + u));
    return v > 0 && matches_from(piece + 1, rest.substr(3 + u + v));
  }
  case PieceKind::FRAME: {
    // Exactly the run's width, zero-padded; or more digits, which a
    // padded number only has when it needs them.
    const std::size_t digits = digits_at_start(rest);
    if (digits < here.width) return false;
    // Each length is tried because the next piece may itself begin with digits. For "##.exr"
    // against "123.exr", length 2 leaves "3.exr" and fails, and length 3 matches.
    for (std::size_t length = here.width; length <= digits; ++length) {
      if (length > here.width && rest.front() == '0') break;
      if (matches_from(piece + 1, rest.substr(length))) return true;
    }
    return false;
  }
  }
  return false;
}

std::vector<std::string>
TileTokenName::matching(const std::vector<std::string>& sorted_names) const {
  std::vector<std::string> found;
  // The names must be sorted ascending. Names that begin with the prefix then sit together from
  // lower_bound on, and the loop stops at the first one that does not.
  for (auto name = std::lower_bound(sorted_names.begin(), sorted_names.end(), prefix());
       name != sorted_names.end() && name->starts_with(prefix()); ++name) {
    if (matches(*name)) found.push_back(*name);
  }
  return found;
}

} // namespace quillbarrow::cli
