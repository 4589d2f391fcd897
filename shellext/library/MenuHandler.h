// The shell's menu handler: it learns the selected or dragged items (and the
// folder of the background or of the drop), adds the entries the menu word
// asks for, and starts Tarvonex.exe for the chosen one.
#pragma once
#include <windows.h>

#include <shlobj.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ProgramStart.h"

enum MenuKind { MENU_KIND_CONTEXT, MENU_KIND_DRAG_DROP };

// Reads the menu word when a menu is built; tests give their own word.
typedef uint32_t (*MenuFlagsSource)();
extern MenuFlagsSource menuFlagsSource;

class MenuHandler final : public IShellExtInit, public IContextMenu {
public:
    explicit MenuHandler(MenuKind kind);

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // IShellExtInit
    HRESULT STDMETHODCALLTYPE Initialize(PCIDLIST_ABSOLUTE folder, IDataObject *items,
                                         HKEY progId) override;
    // IContextMenu
    HRESULT STDMETHODCALLTYPE QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT lastId,
                                               UINT flags) override;
    HRESULT STDMETHODCALLTYPE InvokeCommand(CMINVOKECOMMANDINFO *info) override;
    HRESULT STDMETHODCALLTYPE GetCommandString(UINT_PTR command, UINT type, UINT *reserved,
                                               CHAR *name, UINT nameSize) override;

private:
    ~MenuHandler();
    // The entries this menu offers, in the order of their command offsets.
    void ChooseEntries();
    bool PasteTarget(std::wstring &folder) const;
    bool StartRun(MenuAction action);
    void AddIcon(HMENU menu, UINT position);

    LONG references = 1;
    MenuKind kind;
    std::vector<std::wstring> items;
    std::wstring folder;
    uint32_t menuFlags = 0;
    std::vector<MenuAction> entries;
    HBITMAP icon = nullptr;
};

// The files named by a data object's CF_HDROP form; false when it has none.
bool DroppedFiles(IDataObject *data, std::vector<std::wstring> &out);
