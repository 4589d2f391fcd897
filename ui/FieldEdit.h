// TFieldEdit: a multi-line field of the main window, with a context menu of
// the program's own strings (Undo, Cut, Copy, Paste, Delete, Select All; the
// editing ones greyed in a read-only field) and Ctrl+A selecting everything.
#pragma once
#include <windows.h>

#include "foundation/WindowSubClass.h"

class TFieldEdit : public TSubClassCtl {
public:
    TFieldEdit(TWin *parent, LANGID lang) : TSubClassCtl(parent), lang(lang) {}

protected:
    BOOL EvContextMenu(HWND childWnd, POINTS pos) override;
    BOOL EvKey(UINT msg, int virtualKey, LPARAM keyData) override;
    BOOL EvChar(WCHAR ch, LPARAM keyData) override;

private:
    LANGID lang;
};
