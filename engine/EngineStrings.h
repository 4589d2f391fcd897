// Texts of the program's string table that the engine reports itself. The
// engine cannot reach the interface's resource loader, so it keeps the English
// wording here, looked up by the same string ids.
#pragma once

constexpr int STR_SAME_SOURCE_AND_DEST = 47;
constexpr int STR_MOVE_INTO_CHILD = 48;
constexpr int STR_MISSING_BACKSLASH = 60;

// The text of string `id`; an empty text for an id the engine does not know.
const wchar_t *EngineString(int id);
