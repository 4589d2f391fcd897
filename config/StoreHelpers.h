// Helpers shared by the settings store's source files: conversions between
// the file's UTF-8 texts and the store's UTF-16 strings, the order of titles,
// and file presence.
#pragma once
#include <string>

constexpr const wchar_t *settingsFileName = L"Tarvonex2.ini";

std::wstring WideFromUtf8(const char *text);
std::string Utf8FromWide(const std::wstring &text);
// Copies `text` into a fixed field of `size` units, cut at a whole character.
void CopyToField(wchar_t *field, int size, const std::wstring &text);
// Case-insensitive comparison as the lists order and find their titles: by
// the upper-case form, independent of the user's locale.
int CompareNoCase(const std::wstring &a, const std::wstring &b);
bool EqualsNoCase(const std::wstring &a, const wchar_t *b);
bool FileExists(const wchar_t *path);
