// Helpers of the settings-store tests: a settings folder in a temporary
// folder, with the program taken to lie beside it (so the store is portable
// and never looks at the real profile).
#pragma once
#include "config/ConfigStore.h"
#include "support/TempDir.h"

#include <string>
#include <vector>

// Loads `store` for a program in `dir`.
bool LoadIn(ConfigStore &store, const TempDir &dir);
// Writes "Tarvonex2.ini" of the current format: "[main]", "ini_version=2",
// then `body` (lines separated by "\n", turned into CR LF).
bool WriteCurrentIni(const TempDir &dir, const std::string &body);
// Turns "\n" line ends into CR LF.
std::string CrLf(const std::string &text);
// The lines of a file's text, without their CR LF.
std::vector<std::string> LinesOf(const std::string &text);
// The value of `key` in `section` of a written file's text, "" if absent;
// `found` tells whether the key was there.
std::string IniValue(const std::string &text, const std::string &section, const std::string &key,
                     bool *found = nullptr);
