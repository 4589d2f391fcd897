// Where the extension lives in the registry of one scope (all users: the
// machine's hive; the current user: the user's hive): its COM server keys,
// the shell's handler keys that name it, and the menu-option word.
#pragma once
#include <windows.h>

#include <cstdint>

// The two handler classes: one for the right-click menu of files, folders and
// folder backgrounds, one for the menu after a drag with the right button.
extern const CLSID clsidContextMenu;
extern const CLSID clsidDragDropMenu;

// Writes the server keys for `modulePath` and the handler keys; S_OK or the
// failing call's error as an HRESULT. A failure removes what was written.
HRESULT WriteRegistration(int scope, const wchar_t *modulePath);
// Removes every key WriteRegistration writes; S_OK also when none was there.
HRESULT RemoveRegistration(int scope);
// Whether the scope's hive names a server for the right-click handler.
bool IsRegistered(int scope);

// The stored word of the scope, MENU_FLAGS_NONE when none is stored.
uint32_t LoadMenuFlags(int scope);
bool StoreMenuFlags(int scope, uint32_t flags);
// The word the menus of this user follow: that of the scope whose
// registration the shell sees (the user's own first), the default when that
// scope stores none.
uint32_t EffectiveMenuFlags();
