// The help buttons and commands open their topics of the help file built
// beside the program: the main window's and every settings page's through the
// help seam, and once through the real HTML help viewer.
#include "DialogFixture.h"

#include "foundation/Shell.h"
#include "ui/SettingsSheet.h"

namespace {
std::vector<std::wstring> shownHelp;
bool RecordHelp(const wchar_t *path)
{
    shownHelp.push_back(path);
    return true;
}

class HelpTopics : public DialogFixture {
protected:
    void SetUp() override
    {
        DialogFixture::SetUp();
        shownHelp.clear();
        helpViewer = RecordHelp;
    }
    void TearDown() override
    {
        helpViewer = HtmlHelpDisplay;
        DialogFixture::TearDown();
    }
    // The help path of `topic` in the window's language, below `folder`.
    std::wstring HelpPath(const std::wstring &folder, const wchar_t *topic) const
    {
        const wchar_t *page =
            window->uiLang == englishResources ? L"tarvonex_eng.htm" : L"tarvonex.htm";
        return folder + L"\\doc\\tarvonex.chm::/" + page + topic;
    }
    static std::wstring BuildFolder()
    {
        wchar_t path[MAX_PATH];
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        *wcsrchr(path, L'\\') = 0;
        return path;
    }
};
} // namespace

TEST_F(HelpTopics, MainWindowCommandsOpenTheirTopics)
{
    const struct {
        int command;
        const wchar_t *topic;
    } cases[] = {{IDM_HELP, L"#usage"}, {IDC_FILTER_HELP, L"#filter"}};
    for (const auto &c : cases) {
        shownHelp.clear();
        window->SendMessageW(WM_COMMAND, c.command, 0);
        ASSERT_EQ(shownHelp.size(), 1u) << "command " << c.command;
        EXPECT_EQ(shownHelp[0], HelpPath(window->cfg.exeDir, c.topic)) << "command " << c.command;
    }
}

TEST_F(HelpTopics, EverySettingsPageOpensItsOwnTopic)
{
    const wchar_t *const topics[PAGE_COUNT] = {
        L"#setting_default", L"#setting_io",  L"#setting_physical", L"#setting_parallel",
        L"#setting_copyopt", L"#setting_del", L"#setting_log",      L"#setting_shell",
        L"#setting_tray",    L"#setting_misc"};
    auto sheet = std::make_unique<TSettingsSheet>(*window, PAGE_DEFAULTS);
    ASSERT_TRUE(sheet->Create(GetModuleHandleW(nullptr)));
    for (int page = 0; page < PAGE_COUNT; page++) {
        shownHelp.clear();
        SendMessageW(sheet->Page(page)->hWnd, WM_COMMAND, IDC_PAGE_HELP, 0);
        ASSERT_EQ(shownHelp.size(), 1u) << "page " << page;
        EXPECT_EQ(shownHelp[0], HelpPath(window->cfg.exeDir, topics[page])) << "page " << page;
    }
}

// The build's own help file, as the program beside it would open it.
TEST_F(HelpTopics, RealViewerOpensTheBuiltFile)
{
    std::wstring path = HelpPath(BuildFolder(), L"#setting_shell");
    std::wstring file = path.substr(0, path.find(L"::"));
    EXPECT_NE(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES) << "no help file built";
    EXPECT_TRUE(HtmlHelpDisplay(path.c_str()));
    HelpCloseAll();
    HelpUninit();
}
