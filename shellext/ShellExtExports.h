// The entry points of the shell-extension libraries "TarvEx64.dll" and
// "TarvExt1.dll" as the program and the libraries both see them, and the
// menu-option bits of the word the libraries keep for each scope.
#pragma once
#include <windows.h>

#include <cstdint>

// Scope argument of the exports: 1 = all users, 0 = the current user.
constexpr int SCOPE_ALL_USERS = 1;
constexpr int SCOPE_CURRENT_USER = 0;

typedef void(WINAPI *SetAdminModeFunc)(int scope);
typedef BOOL(WINAPI *IsRegistServerFunc)(int scope);
// The stored word of the scope; MENU_FLAGS_NONE when none is stored.
typedef uint32_t(WINAPI *GetMenuFlagsFunc)(int scope);
typedef void(WINAPI *SetMenuFlagsFunc)(int scope, uint32_t flags);
// Registration exports: 0 (S_OK) means success.
typedef HRESULT(WINAPI *RegistrationFunc)();

constexpr uint32_t MENU_FLAGS_NONE = 0xFFFFFFFF;

// Bits of the menu-option word.
constexpr uint32_t MENU_COPY = 0x1;
constexpr uint32_t MENU_DELETE = 0x2;
constexpr uint32_t MENU_PASTE = 0x4;
constexpr uint32_t MENU_DD_COPY = 0x10;
constexpr uint32_t MENU_DD_MOVE = 0x20;
constexpr uint32_t MENU_SUBMENU = 0x1000;
constexpr uint32_t MENU_DD_SUBMENU = 0x2000;
// The four run options a run started from the menus carries back to the
// program in its "/tx_shell_ext1=" flag word, at the same positions.
constexpr uint32_t MENU_NO_CONFIRM_COPY = 0x20000;
constexpr uint32_t MENU_NO_CONFIRM_DELETE = 0x40000;
constexpr uint32_t MENU_IN_TRAY = 0x80000;
constexpr uint32_t MENU_AUTO_CLOSE = 0x100000;
constexpr uint32_t MENU_RUN_OPTIONS =
    MENU_NO_CONFIRM_COPY | MENU_NO_CONFIRM_DELETE | MENU_IN_TRAY | MENU_AUTO_CLOSE;
constexpr uint32_t MENU_ICONS = 0x1000000;
// Set in the flag word of a run started from the right-click menu, clear for
// one from the drag-and-drop menu.
constexpr uint32_t MENU_FROM_CONTEXT_MENU = 0x40000000;

// The word assumed when a scope has none stored: copy, delete, drag-and-drop
// copy and move, auto close.
constexpr uint32_t MENU_FLAGS_DEFAULT = 0x100033;
