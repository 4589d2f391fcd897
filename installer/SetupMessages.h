// How setup talks to its user: the console of the process that started it,
// its texts in the chosen language, and the error report that goes to the
// console in silent mode and into a message box otherwise.
#pragma once
#include <windows.h>

// Chooses Korean texts for a Korean user and English for everyone else.
void ChooseSetupLanguage();
// String `id` of setup's resources in the chosen language.
const wchar_t *SetupText(UINT id);

// Attaches to the console of the process that started setup, if there is one,
// and makes the standard output (or that console) the place of silent texts.
void AttachParentConsole();
// Writes `text` there; nothing happens without a console or redirection.
void WriteConsoleText(const wchar_t *text);

// "lead: detail\n", the combined form of an error report.
const wchar_t *CombinedReport(const wchar_t *lead, const wchar_t *detail);
// Silent: the report on the console. Otherwise a message box over `owner`
// with the caption "Tarvonex".
void ReportError(HWND owner, bool silent, const wchar_t *lead, const wchar_t *detail);
// A text alone, on the console or in a message box with `caption`.
void ShowText(HWND owner, bool silent, const wchar_t *text, const wchar_t *caption);
// Asks with OK and Cancel; true for OK.
bool AskOkCancel(HWND owner, const wchar_t *text, const wchar_t *caption);

constexpr wchar_t SETUP_CAPTION[] = L"Tarvonex";
