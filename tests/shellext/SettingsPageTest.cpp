// Page 208 of the real settings sheet with the real TarvEx64.dll behind it:
// the sheet hands the page's clicks and its "Apply" to the control.
#include "program/DialogFixture.h"

#include "shellext/ShellExtPage.h"
#include "shellext/library/Registration.h"

namespace {
std::vector<std::wstring> companionStarts;
bool RecordCompanion(const wchar_t *parameters)
{
    companionStarts.push_back(parameters);
    return true;
}
// With this answer the page works on the current-user scope whatever account runs the test, so
// registration goes under HKEY_CURRENT_USER.
bool NotAdmin()
{
    return false;
}
std::unique_ptr<ShellExtPageLogic> TestPage(ConfigStore &cfg, HWND page)
{
    return MakeShellExtPage(cfg, page, {L"TarvEx64.dll", NotAdmin, RecordCompanion});
}

class SheetPage208 : public DialogFixture {
protected:
    void SetUp() override
    {
        DialogFixture::SetUp();
        RemoveRegistration(SCOPE_CURRENT_USER);
        companionStarts.clear();
        // Must be in place before a test body builds the sheet. TearDown sets it back to null, so
        // a later test does not get this file's page.
        shellExtPageFactory = TestPage;
    }
    void TearDown() override
    {
        shellExtPageFactory = nullptr;
        RemoveRegistration(SCOPE_CURRENT_USER);
        DialogFixture::TearDown();
    }
};
} // namespace

TEST_F(SheetPage208, EnableAndApplyRegisterForTheCurrentUser)
{
    auto sheet = std::make_unique<TSettingsSheet>(*window, PAGE_SHELL_EXT);
    ASSERT_TRUE(sheet->Create(GetModuleHandleW(nullptr)));
    HWND page = sheet->Page(PAGE_SHELL_EXT)->hWnd;
    // The page's own style bit is read, which does not depend on whether the windows above it are
    // shown.
    EXPECT_FALSE(GetWindowLongW(GetDlgItem(page, IDC_SHELL_NOT_LOADED), GWL_STYLE) & WS_VISIBLE);
    EXPECT_TRUE(GetWindowLongW(GetDlgItem(page, IDC_SHELL_CURRENT_USER), GWL_STYLE) & WS_VISIBLE);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, IDC_SHELL_COPY)));

    // The box notifies its parent page of the click. The test calls no control method itself, so
    // the next check passes only if the page forwards the command.
    SendDlgItemMessageW(page, IDC_SHELL_ENABLE, BM_CLICK, 0, 0);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, IDC_SHELL_COPY)))
        << "the click reached the control";
    ASSERT_TRUE(sheet->ApplyAll());
    EXPECT_TRUE(IsRegistered(SCOPE_CURRENT_USER));
    // The default boxes on top of the fixed bits: 0x100033 | 0xFEE10FC8 = 0xFEF10FFB.
    EXPECT_EQ(LoadMenuFlags(SCOPE_CURRENT_USER), 0xFEF10FFBu);
    ASSERT_EQ(companionStarts.size(), 1u);
    EXPECT_NE(companionStarts[0].find(L"\\TarvExt1.dll\",DllRegisterServerUser 0"),
              std::wstring::npos);

    // "Apply" with nothing changed registers again.
    ASSERT_TRUE(sheet->ApplyAll());
    EXPECT_EQ(companionStarts.size(), 2u);
}
