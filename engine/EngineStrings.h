// Texts of the program's string table that the engine reports itself, looked
// up by the same string ids: in the interface's language where the module
// holds the program's strings, else in the English wording kept here (the
// engine alone, as the tools run it).
#pragma once

constexpr int STR_SAME_SOURCE_AND_DEST = 47;
constexpr int STR_MOVE_INTO_CHILD = 48;
constexpr int STR_MISSING_BACKSLASH = 60;

// The text of string `id`; an empty text for an id the engine does not know.
const wchar_t *EngineString(int id);
