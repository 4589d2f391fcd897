// The main window's help commands open their topics of the help file built
// beside the program: through the help seam for the topic, and once through
// the real HTML help viewer.
#include "MainWindowFixture.h"

#include "foundation/Shell.h"
#include "ui/HelpTopics.h"
#include "ui/LangResources.h"

namespace {
std::vector<std::wstring> shownHelp;
bool RecordHelp(const wchar_t *path)
{
    shownHelp.push_back(path);
    return true;
}

// The help file part of a help path, before its "::".
std::wstring HelpFileOf(const std::wstring &path)
{
    return path.substr(0, path.find(L"::"));
}

class HelpTopics : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        shownHelp.clear();
        helpViewer = RecordHelp;
    }
    void TearDown() override
    {
        helpViewer = HtmlHelpDisplay;
        MainWindowFixture::TearDown();
    }
};
} // namespace

TEST_F(HelpTopics, HelpCommandsOpenTheirTopicsInTheInterfaceLanguage)
{
    auto window = MakeWindow();
    std::wstring page = window->uiLang == englishResources ? L"tarvonex_eng.htm" : L"tarvonex.htm";
    std::wstring file = std::wstring(window->cfg.exeDir) + L"\\doc\\tarvonex.chm::/" + page;
    struct Case {
        int command;
        const wchar_t *topic;
    };
    const Case cases[] = {{IDM_HELP, L"#usage"}, {IDC_FILTER_HELP, L"#filter"}};
    for (const Case &c : cases) {
        shownHelp.clear();
        window->SendMessageW(WM_COMMAND, c.command, 0);
        ASSERT_EQ(shownHelp.size(), 1u) << "command " << c.command;
        EXPECT_EQ(shownHelp[0], file + c.topic) << "command " << c.command;
        DWORD attributes = GetFileAttributesW(HelpFileOf(shownHelp[0]).c_str());
        EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES) << "the build puts the help file there";
    }
}

TEST_F(HelpTopics, SettingsPagesHaveOneTopicEach)
{
    std::vector<std::wstring> seen;
    for (const wchar_t *topic : settingsPageTopics) {
        OpenHelpTopic(L"C:\\Tarvonex", englishResources, topic);
        seen.push_back(topic);
    }
    ASSERT_EQ(shownHelp.size(), (size_t)SETTINGS_PAGE_COUNT);
    EXPECT_EQ(shownHelp[7], L"C:\\Tarvonex\\doc\\tarvonex.chm::/tarvonex_eng.htm#setting_shell");
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end()) << "a topic used twice";
}

TEST_F(HelpTopics, RealViewerOpensTheBuiltFile)
{
    helpViewer = HtmlHelpDisplay;
    auto window = MakeWindow();
    std::wstring path =
        std::wstring(window->cfg.exeDir) + L"\\doc\\tarvonex.chm::/tarvonex_eng.htm#setting_shell";
    EXPECT_TRUE(HtmlHelpDisplay(path.c_str()));
    HelpCloseAll();
    HelpUninit();
}
