#pragma once
// Shell completion scripts for the tool, made from the option table: the
// subcommands, each subcommand's options, the choices of the options and
// positional words that have them, and file names for options that take a
// path.

#include <string>

namespace quillbarrow::cli {

// A bash script that registers its completion function with `complete -F`
// for the command "quillbarrow-cli"; it needs nothing but bash 4.
std::string bash_completion_script();

// A zsh completion function for "quillbarrow-cli": autoloaded from a file
// named `_quillbarrow-cli` in $fpath, or registered with compdef when the
// script is sourced.
std::string zsh_completion_script();

}  // namespace quillbarrow::cli
