// The settings sheet's page 208 handing its clicks and "OK"/"Apply" to the
// shell-extension control, which lives as long as the page.
#include "shellext/ShellExtPage.h"

namespace {
class ShellExtPage final : public ShellExtPageLogic {
public:
    ShellExtPage(ConfigStore &cfg, HWND page, const ShellExtSystem &system)
        : control(cfg, page, system)
    {
    }
    void OnCommand(int id) override { control.OnCommand(id); }
    void Apply() override { control.Apply(); }

private:
    ShellExtControl control;
};
} // namespace

std::unique_ptr<ShellExtPageLogic> MakeShellExtPage(ConfigStore &cfg, HWND page,
                                                    const ShellExtSystem &system)
{
    return std::make_unique<ShellExtPage>(cfg, page, system);
}

std::unique_ptr<ShellExtPageLogic> MakeShellExtPage(ConfigStore &cfg, HWND page)
{
    return MakeShellExtPage(cfg, page, realShellExtSystem);
}
