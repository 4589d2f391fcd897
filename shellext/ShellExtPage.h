// Page 208 of the settings sheet driven by the shell-extension control: the
// sheet makes the page's logic through shellExtPageFactory, which the program
// points at MakeShellExtPage.
#pragma once
#include <memory>

#include "shellext/ShellExtControl.h"
#include "ui/SettingsSheet.h"

std::unique_ptr<ShellExtPageLogic> MakeShellExtPage(ConfigStore &cfg, HWND page,
                                                    const ShellExtSystem &system);
std::unique_ptr<ShellExtPageLogic> MakeShellExtPage(ConfigStore &cfg, HWND page);
