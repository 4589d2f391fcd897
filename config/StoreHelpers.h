// Conversions between the UTF-8 texts of the settings file and the UTF-16
// strings the store keeps, shared by the store's source files.
#pragma once
#include <string>

std::wstring WideFromUtf8(const char *text);
std::string Utf8FromWide(const std::wstring &text);
// Copies `text` into a fixed field of `size` units, cut at a whole character.
void CopyToField(wchar_t *field, int size, const std::wstring &text);
// Case-insensitive comparison as the lists order and find their titles: by
// the upper-case form, independent of the user's locale.
int CompareNoCase(const std::wstring &a, const std::wstring &b);
bool EqualsNoCase(const std::wstring &a, const wchar_t *b);
