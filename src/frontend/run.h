#pragma once

#include <string>
#include <vector>

namespace pctl {

struct Platform;

/// The whole run for the command-line words after the program name; returns the exit status.
/// This is the one place where outcomes become exit statuses.
int run_main(const std::vector<std::string>& words, Platform& platform);

}  // namespace pctl
