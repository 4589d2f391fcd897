// Dialog templates read item by item, in both the plain and the extended
// form: a dialog can be made without its controls (a copy of its template
// that lists none) and be given them later, as the dialog manager would
// have made them.
#pragma once
#include <windows.h>

#include <functional>
#include <vector>

// One control of a template. Class and title are either a string or, with
// the string null, an ordinal (the predefined classes, a resource id).
struct DialogItem {
    DWORD style;
    DWORD exStyle;
    // Position and size in dialog units.
    RECT place;
    int id;
    const wchar_t *className;
    WORD classOrdinal;
    const wchar_t *title;
    WORD titleOrdinal;
    // The creation data handed to the control, or null.
    const void *creationData;
};

// Calls `visit` for every item of `dialogTemplate` in template order, which
// is the tab and z order; false when the template is malformed.
bool ForEachDialogItem(const DLGTEMPLATE *dialogTemplate,
                       const std::function<void(const DialogItem &)> &visit);

// A copy of `dialogTemplate` that lists no controls: the same window, font
// and caption.
std::vector<BYTE> TemplateWithoutItems(const DLGTEMPLATE *dialogTemplate);

// Creates every control of `dialogTemplate` in `dialog` (made from the same
// template) as the dialog manager does when it makes the dialog: in template
// order, placed by the dialog's own units and given its font. False when a
// control could not be made.
bool CreateDialogItems(HWND dialog, const DLGTEMPLATE *dialogTemplate, HINSTANCE instance);
