// The main window's two read-only rich edits, the status pane and the error
// pane: how text is written into them (Hangul in a face that holds it) and
// where their long lines wrap (after blanks and path separators).
#pragma once
#include <windows.h>

// Gives `pane` the panes' word-break rule: a line may end after a blank or a
// path separator, so that a long path wraps between its components.
void SetRichPaneWordBreak(HWND pane);
// The rule itself, an EDITWORDBREAKPROCW of the rich edit: `lengthBytes` is
// the text's length in bytes.
int CALLBACK RichPaneWordBreak(LPWSTR text, int current, int lengthBytes, int code);

// Replaces the pane's text with `text`, or appends `text` to it, and shows
// every run of Hangul in it in a face that holds Hangul; the rest keeps the
// pane's own font.
void WriteRichPane(HWND pane, const wchar_t *text, bool append);

// The face that WriteRichPane gives Hangul; empty when the system has none.
const wchar_t *HangulFace();
