#pragma once
// The manual page of the tool, in man(7) form, made from the option table
// (commands, options, choices) and the facts of the settings, environment,
// exit statuses and files the tool writes. Built into quillbarrow-cli.1 by
// tools/man_page at build time.

#include <string>
#include <string_view>

namespace quillbarrow::cli {

// `name` as the page writes a command or option name: every "-" as "\-".
std::string roff_name(std::string_view name);

// The whole page, beginning with its .TH line.
std::string man_page();

}  // namespace quillbarrow::cli
