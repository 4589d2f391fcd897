// Not a check but a camera: shows every settings page and every dialog of the
// main window in both languages, one after the other, for the screenshots
// that scripts/dialog-screenshots takes under Xvfb. Disabled unless asked
// for; it also needs TX_SHOT_DIR, the folder where it and the script meet.
#include "DialogFixture.h"

#include "foundation/SystemInfo.h"
#include "ui/SettingsSheet.h"

namespace {

class DialogScreens : public DialogFixture {
protected:
    // Tells the script that `name` is on the screen and waits until the
    // picture is taken, the window answering meanwhile.
    void Shoot(const std::wstring &name)
    {
        // Painted and settled before the picture.
        window->WaitPumping(300);
        std::wstring ready = shotDir + L"\\" + name + L".ready";
        std::wstring done = shotDir + L"\\" + name + L".done";
        HANDLE file =
            CreateFileW(ready.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
        EXPECT_TRUE(PumpWhile(
            [&] { return GetFileAttributesW(done.c_str()) == INVALID_FILE_ATTRIBUTES; }, 60000))
            << "no picture of " << std::string(name.begin(), name.end());
    }
    template <class Dialog> void ShootDialog(Dialog &dialog, const std::wstring &name)
    {
        ASSERT_TRUE(dialog.Create(GetModuleHandleW(nullptr)));
        dialog.ShowWindow(SW_SHOWNORMAL);
        Shoot(name);
        dialog.EndDialog(IDCANCEL);
    }

    std::wstring shotDir;
};

TEST_F(DialogScreens, DISABLED_EveryDialogInBothLanguages)
{
    wchar_t folder[MAX_PATH] = {};
    if (!GetEnvironmentVariableW(L"TX_SHOT_DIR", folder, MAX_PATH))
        GTEST_SKIP() << "TX_SHOT_DIR names no folder";
    shotDir = folder;
    // The window's start step shows it; after that it keeps out of the pictures.
    window->WaitPumping(300);
    window->ShowWindow(SW_HIDE);
    const struct {
        const wchar_t *tag;
        LANGID lang;
    } languages[] = {{L"ko", koreanResources}, {L"en", englishResources}};
    Job job;
    job.title = L"nightly";
    job.src = L"C:\\data";
    job.dst = L"D:\\backup\\";
    job.cmd = L"diff";
    ASSERT_TRUE(window->cfg.AddJob(job));
    window->SetFieldText(IDC_SOURCE_EDIT, L"C:\\data\\photos\r\nC:\\data\\music");
    window->SetFieldText(IDC_DEST_COMBO, L"D:\\backup\\");
    window->SetFieldText(IDC_JOB_NAME, L"nightly");
    for (const auto &language : languages) {
        window->uiLang = language.lang;
        SetUiLanguage(MAKELCID(language.lang, SORT_DEFAULT));
        window->cfg.SetBuiltinActionTitles();
        const std::wstring tag = language.tag;

        TSettingsSheet sheet(*window, PAGE_DEFAULTS);
        ASSERT_TRUE(sheet.Create(GetModuleHandleW(nullptr)));
        sheet.ShowWindow(SW_SHOWNORMAL);
        for (int page = 0; page < PAGE_COUNT; page++) {
            ASSERT_TRUE(sheet.SelectPage(page));
            Shoot(tag + L"-settings-" + std::to_wstring(IDD_PAGE_DEFAULTS + page));
            // The animation a second later.
            if (page == PAGE_TRAY) {
                window->WaitPumping(1000);
                Shoot(tag + L"-settings-209-later");
            }
        }
        sheet.EndDialog(IDCANCEL);

        TMessageDlg message(*window, Lang(IDS_STOP_COPYING), L"Tarvonex", true);
        ShootDialog(message, tag + L"-message");
        TMessageDlg countdown(*window, 60, IDS_SHUTTING_DOWN);
        ShootDialog(countdown, tag + L"-countdown");
        TErrorQuestionDlg question(
            *window, L"CreateFile(The process cannot access the file.32) : C:\\data\\locked.txt",
            true);
        ShootDialog(question, tag + L"-error-question");
        TErrorQuestionDlg stopOnly(*window, L"WriteFile(There is not enough space.112) : D:\\x",
                                   false);
        ShootDialog(stopOnly, tag + L"-error-question-stop");
        TConfirmDlg copy(*window, CONFIRM_COPY, window->FieldText(IDC_SOURCE_EDIT),
                         window->FieldText(IDC_DEST_COMBO), Lang(IDS_EXECUTE), true);
        ShootDialog(copy, tag + L"-confirm-copy");
        TConfirmDlg remove(*window, CONFIRM_DELETE, window->FieldText(IDC_SOURCE_EDIT), L"",
                           Lang(IDS_DELETING), true);
        ShootDialog(remove, tag + L"-confirm-delete");
        TJobDlg jobs(*window);
        ShootDialog(jobs, tag + L"-job");
        window->selectedAction = 3;
        TActionDlg action(*window);
        ShootDialog(action, tag + L"-action");
        TAboutDlg about(*window);
        ShootDialog(about, tag + L"-about");
    }
}

} // namespace
