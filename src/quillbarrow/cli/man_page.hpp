#pragma once
// The manual page of the tool, in man(7) form, made from the option table
// (commands, options, choices) and the facts of the settings, environment,
// exit statuses and files the tool writes. Built into quillbarrow-cli.1 by
// tools/man_page at build time.

#include <string>

namespace quillbarrow::cli {

// The whole page, beginning with its .TH line.
std::string man_page();

}  // namespace quillbarrow::cli
