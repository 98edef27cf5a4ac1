// The extended forms, one procedure each: args[0] is the form's name. Each
// returns the exit status (0 done, ExitDataError, ExitUsageError).
#pragma once

#include <string>
#include <vector>

namespace zembrik {

int ToPng(const std::vector<std::string>& args);    // --png, cli/picture_forms.cpp
int FromPng(const std::vector<std::string>& args);  // --from-png, cli/picture_forms.cpp
int Info(const std::vector<std::string>& args);     // --info, cli/block_forms.cpp
int Scan(const std::vector<std::string>& args);     // --scan, cli/block_forms.cpp
int Map(const std::vector<std::string>& args);      // --map, cli/block_forms.cpp
int Refs(const std::vector<std::string>& args);     // --refs, cli/block_forms.cpp
int Insert(const std::vector<std::string>& args);   // --insert, cli/insert_form.cpp

}  // namespace zembrik
