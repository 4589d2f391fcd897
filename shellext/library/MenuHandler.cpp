// The menu entries of the right-click and drag-and-drop menus and the runs
// they start. Each entry's command offset is its index in `entries`.
#include "MenuHandler.h"

#include "../ShellExtExports.h"
#include "Module.h"
#include "Registration.h"

#include <shellapi.h>

#include <cstring>
#include <new>

// Offers the program's entries in the shell's right-click and drag-and-drop menus and starts the
// run behind the chosen one. Initialize stores the selected items and the folder; QueryContextMenu
// then fetches the menu word through this pointer, lets ChooseEntries fill `entries` and inserts
// one menu item for each. InvokeCommand and GetCommandString look commands up in that same list,
// so its order must not change after the menu is built. StartRun combines the action with the
// stored items, folder and menu word into a program start, and for a paste reads the clipboard
// afresh.
MenuFlagsSource menuFlagsSource = EffectiveMenuFlags;

namespace {
struct EntryText {
    // InvokeCommand compares this name when the shell passes a verb as text, and GetCommandString
    // reports it.
    const char *verb;
    const wchar_t *english;
    const wchar_t *korean;
    const wchar_t *englishShort; // inside the sub-menu
    const wchar_t *koreanShort;
    const char *help;
};
// Indexed by MenuAction.
const EntryText entryTexts[] = {
    {"tarvonex.copy", L"Tarvonex Copy", L"Tarvonex 복사", L"Copy", L"복사",
     "Opens Tarvonex with the selected items as the sources"},
    {"tarvonex.delete", L"Tarvonex Delete", L"Tarvonex 삭제", L"Delete", L"삭제",
     "Deletes the selected items with Tarvonex"},
    {"tarvonex.paste", L"Tarvonex Paste", L"Tarvonex 붙여넣기", L"Paste", L"붙여넣기",
     "Copies (or moves, after Cut) the files of the clipboard here with Tarvonex"},
    {"tarvonex.ddcopy", L"Tarvonex Copy here", L"Tarvonex 여기에 복사", L"Copy here",
     L"여기에 복사", "Copies the dragged items here with Tarvonex"},
    {"tarvonex.ddmove", L"Tarvonex Move here", L"Tarvonex 여기로 이동", L"Move here",
     L"여기로 이동", "Moves the dragged items here with Tarvonex"},
};
constexpr wchar_t subMenuTitle[] = L"Tarvonex";

bool KoreanUser()
{
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_KOREAN;
}

bool IsDirectory(const std::wstring &path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Appends to `out` and reports whether it holds anything, so callers pass it empty. A name whose
// copied length differs from the length asked for is left out.
bool FilesOfDrop(HDROP drop, std::vector<std::wstring> &out)
{
    UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; i++) {
        UINT units = DragQueryFileW(drop, i, nullptr, 0);
        // The length reported excludes the terminator, so one more unit is needed for the copy and
        // is trimmed off afterwards.
        std::wstring name(units + 1, L'\0');
        if (DragQueryFileW(drop, i, name.data(), units + 1) == units) {
            name.resize(units);
            out.push_back(name);
        }
    }
    return !out.empty();
}

// The files of the clipboard and whether they were cut (to be moved).
bool ClipboardFiles(std::vector<std::wstring> &out, bool &cut)
{
    if (!OpenClipboard(nullptr))
        return false;
    // The clipboard keeps ownership of the handles it gives out: they are not freed here, and the
    // names are copied before CloseClipboard.
    HANDLE drop = GetClipboardData(CF_HDROP);
    bool found = drop && FilesOfDrop((HDROP)drop, out);
    cut = false;
    HANDLE effect = GetClipboardData(RegisterClipboardFormatW(CFSTR_PREFERREDDROPEFFECT));
    if (effect) {
        const DWORD *value = (const DWORD *)GlobalLock(effect);
        if (value) {
            // The value is a set of bits: a cut sets move (2), while copy with link (5) has that
            // bit clear. Without this format the files count as copied.
            cut = (*value & DROPEFFECT_MOVE) != 0;
            GlobalUnlock(effect);
        }
    }
    CloseClipboard();
    return found;
}

// The program's icon as a 32-bit bitmap with alpha, the form menus draw.
HBITMAP ProgramIconBitmap()
{
    std::wstring program = ModuleDir() + L"\\Tarvonex.exe";
    HICON small = nullptr;
    if (ExtractIconExW(program.c_str(), 0, nullptr, &small, 1) == 0 || !small)
        return nullptr;
    int side = GetSystemMetrics(SM_CXSMICON);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = side;
    // A negative height makes the bitmap's rows run from the top down.
    info.bmiHeader.biHeight = -side;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void *bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC dc = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    if (bitmap && dc) {
        HGDIOBJ old = SelectObject(dc, bitmap);
        DrawIconEx(dc, 0, 0, small, side, side, 0, nullptr, DI_NORMAL);
        // The bitmap must be out of the device context before that is deleted, as the menu uses it
        // afterwards.
        SelectObject(dc, old);
    }
    if (dc)
        DeleteDC(dc);
    DestroyIcon(small);
    return bitmap;
}
} // namespace

bool DroppedFiles(IDataObject *data, std::vector<std::wstring> &out)
{
    FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium = {};
    if (!data || FAILED(data->GetData(&format, &medium)))
        return false;
    bool found = false;
    HDROP drop = (HDROP)GlobalLock(medium.hGlobal);
    if (drop) {
        found = FilesOfDrop(drop, out);
        GlobalUnlock(medium.hGlobal);
    }
    // The names in `out` are copies, so they outlast the medium released here.
    ReleaseStgMedium(&medium);
    return found;
}

MenuHandler::MenuHandler(MenuKind kind) : kind(kind)
{
    // Counts this handler as a use of the library, so DllCanUnloadNow answers S_FALSE until the
    // destructor gives it back.
    ModuleAddRef();
}

MenuHandler::~MenuHandler()
{
    // A menu does not free an item's bitmap, so the handler owns it and keeps it for its whole
    // life.
    if (icon)
        DeleteObject(icon);
    ModuleRelease();
}

HRESULT STDMETHODCALLTYPE MenuHandler::QueryInterface(REFIID iid, void **out)
{
    // COM identifies an object by its IUnknown pointer, so that request must get the same base on
    // every call.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IShellExtInit))
        *out = static_cast<IShellExtInit *>(this);
    else if (IsEqualIID(iid, IID_IContextMenu))
        *out = static_cast<IContextMenu *>(this);
    else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE MenuHandler::AddRef()
{
    return InterlockedIncrement(&references);
}

ULONG STDMETHODCALLTYPE MenuHandler::Release()
{
    LONG left = InterlockedDecrement(&references);
    if (left == 0)
        delete this;
    return left;
}

// Succeeds even without files, since a click on a folder's background has none. A folder without a
// file system path leaves `folder` empty, which rules out the entries that need it.
HRESULT STDMETHODCALLTYPE MenuHandler::Initialize(PCIDLIST_ABSOLUTE folderId, IDataObject *data,
                                                  HKEY)
{
    items.clear();
    folder.clear();
    DroppedFiles(data, items);
    wchar_t path[MAX_PATH];
    if (folderId && SHGetPathFromIDListW(folderId, path))
        folder = path;
    return S_OK;
}

// Asked both when the menu is built and when paste is chosen, so one rule decides both. A single
// file or several selected items give no target.
bool MenuHandler::PasteTarget(std::wstring &target) const
{
    // The background of a folder, or one folder right-clicked.
    if (items.empty() && !folder.empty())
        target = folder;
    else if (items.size() == 1 && IsDirectory(items[0]))
        target = items[0];
    else
        return false;
    return true;
}

void MenuHandler::ChooseEntries()
{
    entries.clear();
    if (kind == MENU_KIND_DRAG_DROP) {
        if (items.empty() || folder.empty())
            return;
        if (menuFlags & MENU_DD_COPY)
            entries.push_back(ACTION_DD_COPY);
        if (menuFlags & MENU_DD_MOVE)
            entries.push_back(ACTION_DD_MOVE);
        return;
    }
    if (!items.empty() && (menuFlags & MENU_COPY))
        entries.push_back(ACTION_COPY);
    if (!items.empty() && (menuFlags & MENU_DELETE))
        entries.push_back(ACTION_DELETE);
    std::wstring target;
    // Only asks whether files are on the clipboard, without opening it; StartRun reads them.
    if ((menuFlags & MENU_PASTE) && PasteTarget(target) && IsClipboardFormatAvailable(CF_HDROP))
        entries.push_back(ACTION_PASTE);
}

void MenuHandler::AddIcon(HMENU menu, UINT position)
{
    if (!icon)
        icon = ProgramIconBitmap();
    if (!icon)
        return;
    MENUITEMINFOW item = {};
    item.cbSize = sizeof(item);
    item.fMask = MIIM_BITMAP;
    item.hbmpItem = icon;
    SetMenuItemInfoW(menu, position, TRUE, &item);
}

HRESULT STDMETHODCALLTYPE MenuHandler::QueryContextMenu(HMENU menu, UINT index, UINT firstId,
                                                        UINT lastId, UINT flags)
{
    if (flags & CMF_DEFAULTONLY)
        return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
    menuFlags = menuFlagsSource();
    ChooseEntries();
    // The last id needed must lie in the shell's range: three entries from id 100 need 102, so
    // with `lastId` 101 none is added. The list is cleared so that no command matches.
    if (entries.empty() || firstId + entries.size() - 1 > lastId) {
        entries.clear();
        return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
    }
    bool korean = KoreanUser();
    bool subMenu = menuFlags & (kind == MENU_KIND_CONTEXT ? MENU_SUBMENU : MENU_DD_SUBMENU);
    HMENU target = subMenu ? CreatePopupMenu() : menu;
    UINT position = subMenu ? 0 : index;
    for (size_t i = 0; i < entries.size(); i++) {
        const EntryText &text = entryTexts[entries[i]];
        const wchar_t *label = subMenu ? (korean ? text.koreanShort : text.englishShort)
                                       : (korean ? text.korean : text.english);
        InsertMenuW(target, position + (UINT)i, MF_BYPOSITION | MF_STRING, firstId + i, label);
        // Inside a sub-menu the entries carry no icon; the sub-menu's own title gets it instead.
        if (!subMenu && (menuFlags & MENU_ICONS))
            AddIcon(menu, position + (UINT)i);
    }
    if (subMenu) {
        // Once inserted, the sub-menu belongs to `menu` and is destroyed with it.
        InsertMenuW(menu, index, MF_BYPOSITION | MF_POPUP | MF_STRING, (UINT_PTR)target,
                    subMenuTitle);
        if (menuFlags & MENU_ICONS)
            AddIcon(menu, index);
    }
    // The code returned is the highest command offset plus one: offsets 0 to 2 give 3. The
    // sub-menu's title takes no id.
    return MAKE_HRESULT(SEVERITY_SUCCESS, 0, (USHORT)entries.size());
}

HRESULT STDMETHODCALLTYPE MenuHandler::InvokeCommand(CMINVOKECOMMANDINFO *info)
{
    if (!info)
        return E_INVALIDARG;
    // `lpVerb` holds either a number or a pointer to text, and a number must not reach strcmp.
    if (IS_INTRESOURCE(info->lpVerb)) {
        UINT offset = LOWORD((UINT_PTR)info->lpVerb);
        if (offset >= entries.size())
            return E_INVALIDARG;
        return StartRun(entries[offset]) ? S_OK : E_FAIL;
    }
    // Searches only the entries offered in this menu, so the verb of one left out is refused.
    for (MenuAction action : entries)
        if (strcmp(info->lpVerb, entryTexts[action].verb) == 0)
            return StartRun(action) ? S_OK : E_FAIL;
    return E_INVALIDARG;
}

HRESULT STDMETHODCALLTYPE MenuHandler::GetCommandString(UINT_PTR command, UINT type, UINT *,
                                                        CHAR *name, UINT nameSize)
{
    if (command >= entries.size() || nameSize == 0)
        return E_INVALIDARG;
    const EntryText &text = entryTexts[entries[command]];
    // Dropping the Unicode bit lets one comparison serve both forms: GCS_HELPTEXTW (5) becomes
    // GCS_HELPTEXTA (1).
    const char *answer = (type & ~GCS_UNICODE) == GCS_HELPTEXTA ? text.help
                         : (type & ~GCS_UNICODE) == GCS_VERBA   ? text.verb
                                                                : nullptr;
    if (!answer)
        return E_NOTIMPL;
    if (type & GCS_UNICODE) {
        // The shell passes a wide buffer through the CHAR pointer, with `nameSize` in characters.
        // A text that does not fit fails here, while the narrow copy is cut short.
        if (!MultiByteToWideChar(CP_UTF8, 0, answer, -1, (wchar_t *)name, nameSize))
            return E_FAIL;
    } else {
        lstrcpynA(name, answer, nameSize);
    }
    return S_OK;
}

bool MenuHandler::StartRun(MenuAction action)
{
    std::vector<std::wstring> sources = items;
    std::wstring destination;
    RunKind run = RUN_COPY;
    switch (action) {
    case ACTION_COPY:
        break;
    case ACTION_DELETE:
        run = RUN_DELETE;
        break;
    case ACTION_PASTE: {
        bool cut = false;
        // For a paste `items` is empty or holds the target folder, so the sources come from the
        // clipboard alone.
        sources.clear();
        if (!PasteTarget(destination) || !ClipboardFiles(sources, cut))
            return false;
        run = cut ? RUN_MOVE : RUN_COPY;
        break;
    }
    case ACTION_DD_COPY:
        destination = folder;
        break;
    case ACTION_DD_MOVE:
        destination = folder;
        run = RUN_MOVE;
        break;
    }
    // Uses the word read when the menu was built, so the run follows the options that were in
    // force then.
    uint32_t flagWord = RunFlagWord(menuFlags, kind == MENU_KIND_CONTEXT);
    return programLauncher(
        MakeProgramStart(ModuleDir(), flagWord, ArgumentText(run, sources, destination)));
}
