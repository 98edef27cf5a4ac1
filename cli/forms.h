// The extended forms, one procedure each: args[0] is the form's name. Each
// returns the exit status (0 done, ExitDataError, ExitUsageError).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zembrik {

int ToPng(const std::vector<std::string>& args);     // --png, cli/picture_forms.cpp
int FromPng(const std::vector<std::string>& args);   // --from-png, cli/picture_forms.cpp
int Info(const std::vector<std::string>& args);      // --info, cli/block_forms.cpp
int Scan(const std::vector<std::string>& args);      // --scan, cli/block_forms.cpp
int Map(const std::vector<std::string>& args);       // --map, cli/block_forms.cpp
int Refs(const std::vector<std::string>& args);      // --refs, cli/block_forms.cpp
int Palettes(const std::vector<std::string>& args);  // --palettes, cli/block_forms.cpp
int Insert(const std::vector<std::string>& args);    // --insert, cli/insert_form.cpp
int Patch(const std::vector<std::string>& args);     // --patch, cli/patch_forms.cpp
int Apply(const std::vector<std::string>& args);     // --apply, cli/patch_forms.cpp
int Find(const std::vector<std::string>& args);      // --find, cli/patch_forms.cpp
int Extract(const std::vector<std::string>& args);   // --extract, cli/project_forms.cpp
int Build(const std::vector<std::string>& args);     // --build, cli/project_forms.cpp
int State(const std::vector<std::string>& args);     // --state, cli/state_forms.cpp
int Screen(const std::vector<std::string>& args);    // --screen, cli/state_forms.cpp

// --find IMAGE STATE, the state's bytes read (cli/state_forms.cpp).
int FindState(const std::string& imagePath, const std::string& statePath, std::span<const std::uint8_t> bytes);

}  // namespace zembrik
