#pragma once

#include <string>
#include <string_view>

namespace pctl {

// The passwords the run was given as settings, masked by their value wherever the tool shows
// text (the console and the log), whatever message quotes them.

/// Masks |value| from now on, and its percent-encoded form; an empty value masks nothing.
/// Safe to call from several threads at once, as is with_secret_values_masked.
void mask_secret_value(std::string_view value);

/// |text| with every occurrence of a value given to mask_secret_value replaced by "***", the
/// longest values first.
std::string with_secret_values_masked(std::string text);

/// Forgets every value: for tests that run several runs in one process.
void forget_secret_values();

}  // namespace pctl
