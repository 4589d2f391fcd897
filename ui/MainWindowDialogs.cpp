// What the main window's menu items and buttons open beside the window: the
// settings sheet, the job and post-process action dialogs, the about box, the font chooser for the
// status text and the help file. After anything that can change the jobs, the actions or the
// settings, the menu and the title are refreshed.
#include "ui/MainWindow.h"

#include <commdlg.h>

#include "foundation/Shell.h"
#include "foundation/SystemInfo.h"
#include "foundation/Text.h"
#include "foundation/Version.h"
#include "resources/LangResources.h"
#include "resources/ResourceIds.h"
#include "ui/SettingsSheet.h"
#include "update/UserAgent.h"

// The menu refresh keeps the window in step with whatever the sheet changed.
void TMainWindow::OpenSettingsSheet(int page)
{
    SettingsDialog(page < 0 ? PAGE_DEFAULTS : page);
    ApplyUserAgent(cfg);
    RefreshMenu();
}

// The job dialog edits cfg.jobs; the job items of the menu are rebuilt after.
void TMainWindow::OpenJobDialog()
{
    JobDialog();
    ApplyUserAgent(cfg);
    RefreshMenu();
}

// The action dialog edits cfg.actions; the action items are rebuilt after.
void TMainWindow::OpenActionDialog()
{
    ActionDialog();
    RefreshMenu();
}

void TMainWindow::ShowAbout()
{
    AboutDialog();
}

void TMainWindow::ChangeMainFont()
{
    LOGFONTW font = {};
    if (mainFont)
        GetObjectW(mainFont, sizeof(font), &font);
    CHOOSEFONTW choose = {};
    choose.lStructSize = sizeof(choose);
    choose.hwndOwner = hWnd;
    choose.lpLogFont = &font;
    choose.Flags = CF_SCREENFONTS | CF_NOVERTFONTS | CF_LIMITSIZE | CF_INITTOLOGFONTSTRUCT;
    choose.nSizeMax = 15;
    // The common dialogs' library loads only for the user who opens one.
    static OptionalFunction<decltype(&ChooseFontW)> chooseFont(L"comdlg32.dll", "ChooseFontW");
    auto showChooser = chooseFont.Get();
    if (!showChooser || !showChooser(&choose))
        return;
    WStrCopyN(cfg.mainFont.face, font.lfFaceName, LF_FACESIZE);
    cfg.mainFont.size = choose.iPointSize;
    cfg.Save();
    ApplyMainFont();
}

void TMainWindow::ResetMainFont()
{
    cfg.mainFont.face[0] = 0;
    cfg.mainFont.size = 0;
    cfg.Save();
    ApplyMainFont();
}

void TMainWindow::ApplyMainFont()
{
    wchar_t face[LF_FACESIZE], size[16];
    HDC screen = GetDC(nullptr);
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    int tenths = cfg.mainFont.size;
    if (cfg.mainFont.face[0]) {
        WStrCopyN(face, cfg.mainFont.face, LF_FACESIZE);
    } else {
        bool standardDpi = dpi == 96;
        LoadLangString(standardDpi ? IDS_FONT_FACE_96DPI : IDS_FONT_FACE_OTHER, uiLang, face,
                       LF_FACESIZE);
        LoadLangString(standardDpi ? IDS_FONT_SIZE_96DPI : IDS_FONT_SIZE_OTHER, uiLang, size, 16);
        tenths = _wtoi(size);
    }
    LOGFONTW font = {};
    font.lfHeight = -MulDiv(tenths, dpi, 720);
    font.lfCharSet = DEFAULT_CHARSET;
    WStrCopyN(font.lfFaceName, face, LF_FACESIZE);
    HFONT created = CreateFontIndirectW(&font);
    if (!created)
        return;
    SendDlgItemMessageW(IDC_STATUS_TEXT, WM_SETFONT, (WPARAM)created, TRUE);
    if (mainFont)
        DeleteObject(mainFont);
    mainFont = created;
}

void TMainWindow::ShowHelpTopic(const wchar_t *topic)
{
    wchar_t file[MAX_PATH];
    if (LoadLangString(IDS_HELP_FILE, uiLang, file, MAX_PATH))
        ShowHelp(cfg.exeDir, file, topic);
}
