// ShellExtControl: what stands behind the "Shell Extension" page of the
// settings sheet. It loads the 64-bit extension library, shows whether the
// extension is registered in this process's scope and which menu entries it
// offers, and on "OK" or "Apply" registers or unregisters both libraries and
// hands the chosen menu word to the library.
#pragma once
#include <windows.h>

#include <cstdint>

#include "config/ConfigStore.h"
#include "shellext/ShellExtLibrary.h"

// What the control takes from the system; tests replace parts of it.
struct ShellExtSystem {
    // The 64-bit library, loaded from the program's folder.
    const wchar_t *libraryName;
    // Whether the user is an administrator, asked once at creation.
    bool (*isAdmin)();
    // Starts the companion's rundll32 with the parameters (StartRundll32).
    bool (*startCompanion)(const wchar_t *parameters);
};
// The shell's own answer whether the user is an administrator.
bool ShellUserIsAdmin();
extern const ShellExtSystem realShellExtSystem;

class ShellExtControl {
public:
    ShellExtControl(const ConfigStore &cfg, HWND page,
                    const ShellExtSystem &system = realShellExtSystem);
    ~ShellExtControl();
    ShellExtControl(const ShellExtControl &) = delete;
    ShellExtControl &operator=(const ShellExtControl &) = delete;

    // Loads the library and shows its state; without a usable library the
    // page is disabled but for its help button and the note that says so.
    void Load();
    // Shows the registration state and the stored menu word of the scope.
    void Refresh();
    // A click on the page's control `id`.
    void OnCommand(int id);
    // Registers (with the page's menu word) or unregisters both libraries.
    void Apply();
    void Unload();

    bool Loaded() const { return library.Loaded(); }
    int Scope() const { return isAdmin; }
    // The word Apply stores for the page's present boxes.
    uint32_t ComposeMenuFlags() const;

private:
    bool Checked(int id) const;
    void Check(int id, bool on);
    // Enables every control of the page but the help button, "Enable" and
    // the two scope notes.
    void EnableOptions(bool on);
    void ShowControl(int id, bool show);
    void StartCompanion(bool registering);

    const ConfigStore &cfg;
    HWND page;
    ShellExtSystem system;
    int isAdmin;
    ShellExtLibrary library;
};
