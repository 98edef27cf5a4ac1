// The command line of an extended form: its name, positional arguments and
// options in any order after it ("--at 1F00" or "--force"). The one parser
// every extended form uses, so that they all take options alike.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zembrik {

// An option a form takes: its name with the dashes ("--move"), whether a
// value follows it as the next argument (or ValueCount values, the next
// arguments, as "--palette IMAGE HEXOFFSET"), and whether it may be given
// more than once (each value kept, in order).
struct OptionRule {
  std::string_view Name;
  bool TakesValue = false;
  bool Repeatable = false;
  std::size_t ValueCount = 1;
};

struct FormArguments {
  std::vector<std::string> Positional;  // the form's name first, then the arguments that are no option
  struct Given {
    std::string_view Name;
    std::vector<std::string> Values;  // ValueCount per time given (one empty string for an option without a value)
  };
  std::vector<Given> Options;  // in the order of `rules`, only those given

  bool Has(std::string_view name) const;
  // The values given for `name`, empty when not given.
  std::span<const std::string> Values(std::string_view name) const;
};

// Splits `args` (args[0] the form's name) by `rules`. An argument beginning
// with "--" after the name is an option and must be one of `rules`; a lone
// "--" ends the options, so that a file whose name begins with "--" can be
// named after it. Nothing, with the reason in *error, for an unknown option,
// a missing value, or an option given twice that is not repeatable.
std::optional<FormArguments> SplitFormArguments(const std::vector<std::string>& args, std::span<const OptionRule> rules,
                                                std::string* error);

}  // namespace zembrik
