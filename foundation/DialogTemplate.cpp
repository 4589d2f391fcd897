// Reading dialog templates item by item (the plain DLGTEMPLATE and the
// extended DLGTEMPLATEEX layout), the item-less copy of a template and the
// late creation of its controls.
#include "foundation/DialogTemplate.h"

#include <cstring>
#include <cwchar>

namespace {

// The extended form starts with version 1 and this signature.
constexpr WORD EXTENDED_SIGNATURE = 0xFFFF;
// A string-or-ordinal field holding an ordinal starts with this unit.
constexpr WORD ORDINAL_MARK = 0xFFFF;

// Byte offsets of the item count in the two header forms.
constexpr size_t PLAIN_COUNT_OFFSET = 8;
constexpr size_t EXTENDED_COUNT_OFFSET = 16;
// Header sizes up to the menu field.
constexpr size_t PLAIN_HEADER_SIZE = 18;
constexpr size_t EXTENDED_HEADER_SIZE = 26;
// Item sizes up to the class field.
constexpr size_t PLAIN_ITEM_SIZE = 18;
constexpr size_t EXTENDED_ITEM_SIZE = 24;

struct Reader {
    const BYTE *at;

    template <typename T> T Take()
    {
        T value;
        memcpy(&value, at, sizeof(T));
        at += sizeof(T);
        return value;
    }
    // A string-or-ordinal field: the string (empty for none) with the ordinal
    // 0, or a null string with the ordinal.
    void TakeNameOrOrdinal(const wchar_t *&name, WORD &ordinal)
    {
        WORD first = Take<WORD>();
        if (first == ORDINAL_MARK) {
            name = nullptr;
            ordinal = Take<WORD>();
            return;
        }
        at -= sizeof(WORD);
        name = (const wchar_t *)at;
        at += (wcslen(name) + 1) * sizeof(wchar_t);
        ordinal = 0;
    }
    void SkipNameOrOrdinal()
    {
        const wchar_t *name;
        WORD ordinal;
        TakeNameOrOrdinal(name, ordinal);
    }
    void AlignToDword(const BYTE *base)
    {
        size_t offset = at - base;
        at = base + ((offset + 3) & ~(size_t)3);
    }
};

bool IsExtended(const DLGTEMPLATE *dialogTemplate)
{
    const WORD *words = (const WORD *)dialogTemplate;
    return words[0] == 1 && words[1] == EXTENDED_SIGNATURE;
}

struct HeaderInfo {
    bool extended;
    WORD itemCount;
    // Where the header ends (the first item starts at the next DWORD).
    const BYTE *end;
};

HeaderInfo ReadHeader(const DLGTEMPLATE *dialogTemplate)
{
    HeaderInfo info;
    const BYTE *base = (const BYTE *)dialogTemplate;
    info.extended = IsExtended(dialogTemplate);
    Reader reader{base};
    DWORD style;
    if (info.extended) {
        reader.at += 12;
        style = reader.Take<DWORD>();
        info.itemCount = reader.Take<WORD>();
    } else {
        style = reader.Take<DWORD>();
        reader.at += 4;
        info.itemCount = reader.Take<WORD>();
    }
    reader.at = base + (info.extended ? EXTENDED_HEADER_SIZE : PLAIN_HEADER_SIZE);
    reader.SkipNameOrOrdinal(); // menu
    reader.SkipNameOrOrdinal(); // window class
    reader.SkipNameOrOrdinal(); // caption
    if (style & DS_SETFONT) {
        reader.at += info.extended ? 6 : 2; // point size (weight, italic, charset)
        reader.SkipNameOrOrdinal();         // face name
    }
    info.end = reader.at;
    return info;
}

// The class names behind the ordinals of the predefined control classes.
const wchar_t *PredefinedClass(WORD ordinal)
{
    switch (ordinal) {
    case 0x0080:
        return L"Button";
    case 0x0081:
        return L"Edit";
    case 0x0082:
        return L"Static";
    case 0x0083:
        return L"ListBox";
    case 0x0084:
        return L"ScrollBar";
    case 0x0085:
        return L"ComboBox";
    }
    return nullptr;
}

} // namespace

bool ForEachDialogItem(const DLGTEMPLATE *dialogTemplate,
                       const std::function<void(const DialogItem &)> &visit)
{
    if (!dialogTemplate)
        return false;
    const BYTE *base = (const BYTE *)dialogTemplate;
    HeaderInfo header = ReadHeader(dialogTemplate);
    Reader reader{header.end};
    for (WORD i = 0; i < header.itemCount; i++) {
        reader.AlignToDword(base);
        DialogItem item = {};
        if (header.extended) {
            reader.at += 4; // help id
            item.exStyle = reader.Take<DWORD>();
            item.style = reader.Take<DWORD>();
        } else {
            item.style = reader.Take<DWORD>();
            item.exStyle = reader.Take<DWORD>();
        }
        short x = reader.Take<short>(), y = reader.Take<short>();
        short cx = reader.Take<short>(), cy = reader.Take<short>();
        item.place = {x, y, x + cx, y + cy};
        item.id = header.extended ? (int)reader.Take<DWORD>() : (int)(short)reader.Take<WORD>();
        reader.TakeNameOrOrdinal(item.className, item.classOrdinal);
        if (!item.className && !PredefinedClass(item.classOrdinal))
            return false;
        reader.TakeNameOrOrdinal(item.title, item.titleOrdinal);
        // The creation data: in both forms it is handed over from its leading
        // size word; the plain form counts that word in the size, the
        // extended form does not.
        const BYTE *dataStart = reader.at;
        WORD dataSize = reader.Take<WORD>();
        if (dataSize) {
            item.creationData = dataStart;
            reader.at = header.extended ? reader.at + dataSize : dataStart + dataSize;
        }
        visit(item);
    }
    return true;
}

std::vector<BYTE> TemplateWithoutItems(const DLGTEMPLATE *dialogTemplate)
{
    HeaderInfo header = ReadHeader(dialogTemplate);
    const BYTE *base = (const BYTE *)dialogTemplate;
    std::vector<BYTE> copy(base, header.end);
    const WORD none = 0;
    memcpy(copy.data() + (header.extended ? EXTENDED_COUNT_OFFSET : PLAIN_COUNT_OFFSET), &none,
           sizeof(none));
    return copy;
}

bool CreateDialogItems(HWND dialog, const DLGTEMPLATE *dialogTemplate, HINSTANCE instance)
{
    HFONT font = (HFONT)SendMessageW(dialog, WM_GETFONT, 0, 0);
    HWND previous = nullptr;
    bool allMade = true;
    bool readable = ForEachDialogItem(dialogTemplate, [&](const DialogItem &item) {
        // Position and size are scaled each on its own, as the dialog manager
        // rounds them; the far edge would round differently.
        RECT place = {item.place.left, item.place.top, item.place.right - item.place.left,
                      item.place.bottom - item.place.top};
        MapDialogRect(dialog, &place);
        const wchar_t *className =
            item.className ? item.className : PredefinedClass(item.classOrdinal);
        DWORD style = item.style | WS_CHILD;
        DWORD exStyle = item.exStyle | WS_EX_NOPARENTNOTIFY;
        // A bordered control gets the sunken client edge in place of its
        // border, as in every dialog of a program made for Windows 95 or later.
        if (style & WS_BORDER) {
            style &= ~WS_BORDER;
            exStyle |= WS_EX_CLIENTEDGE;
        }
        const wchar_t ordinalTitle[] = {ORDINAL_MARK, item.titleOrdinal, 0};
        const wchar_t *title = item.title ? item.title : ordinalTitle;
        HWND control = CreateWindowExW(exStyle, className, title, style, place.left, place.top,
                                       place.right, place.bottom, dialog, (HMENU)(INT_PTR)item.id,
                                       instance, (void *)item.creationData);
        if (!control) {
            allMade = false;
            return;
        }
        if (font)
            SendMessageW(control, WM_SETFONT, (WPARAM)font, FALSE);
        // Template order is the tab order: each control goes below the one
        // before it.
        SetWindowPos(control, previous ? previous : HWND_TOP, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOREDRAW);
        previous = control;
    });
    return readable && allMade;
}
