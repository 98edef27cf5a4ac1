/*
 * Sorts a form's arguments into positional ones and options in a single pass against the form's
 * rules. Values gather in slots parallel to the rules and become the result's option list only at
 * the end, so that list follows the rules' order and not the command line's. Has and Values then
 * search it by name.
 */
#include "cli/options.h"

#include <algorithm>
#include <string>

#include "cli/messages.h"

namespace zembrik {

bool FormArguments::Has(std::string_view name) const {
  return std::any_of(Options.begin(), Options.end(), [&](const Given& g) { return g.Name == name; });
}

std::span<const std::string> FormArguments::Values(std::string_view name) const {
  for (const Given& g : Options) {
    if (g.Name == name) return g.Values;
  }
  return {};
}

std::optional<FormArguments> SplitFormArguments(const std::vector<std::string>& args, std::span<const OptionRule> rules,
                                                std::string* error) {
  FormArguments out;
  std::vector<std::vector<std::string>> values(rules.size());
  std::vector<bool> given(rules.size(), false);
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The form's name at index 0 is kept as positional although it may itself begin with "--".
    if (i == 0 || optionsEnded || !arg.starts_with("--")) {
      out.Positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const auto rule = std::find_if(rules.begin(), rules.end(), [&](const OptionRule& r) { return r.Name == arg; });
    if (rule == rules.end()) {
      *error = args[0] + " takes no option " + Quoted(arg);
      return std::nullopt;
    }
    const auto k = static_cast<std::size_t>(rule - rules.begin());
    if (given[k] && !rule->Repeatable) {
      *error = arg + " is given twice";
      return std::nullopt;
    }
    given[k] = true;
    if (!rule->TakesValue) {
      values[k].emplace_back();
      continue;
    }
    if (args.size() - i - 1 < rule->ValueCount) {
      *error = arg + (rule->ValueCount == 1 ? " needs a value after it"
                                            : " needs " + std::to_string(rule->ValueCount) + " values after it");
      return std::nullopt;
    }
    // Values are taken as they stand, even one beginning with "--". The inner ++i leaves i on the
    // last value, and the loop's own ++i steps past it.
    for (std::size_t v = 0; v < rule->ValueCount; ++v) values[k].push_back(args[++i]);
  }
  for (std::size_t k = 0; k < rules.size(); ++k) {
    if (given[k]) out.Options.push_back({rules[k].Name, std::move(values[k])});
  }
  return out;
}

}  // namespace zembrik
