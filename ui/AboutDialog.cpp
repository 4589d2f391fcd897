// The about box (2370): program name, version, legal notice, the credit of
// the interface language's translation and the home-page button.
#include "ui/Dialogs.h"

#include <shellapi.h>

#include "foundation/Text.h"
#include "foundation/Version.h"
#include "resources/LangResources.h"
#include "resources/ResourceIds.h"
#include "ui/MainWindow.h"

namespace {
DialogPlace aboutPlace{0, 0};

constexpr wchar_t legalNotice[] =
    L"Copyright (C) Kelmora. Free to use; provided as is, without warranty.";

const wchar_t *TranslationCredit(LANGID lang)
{
    return lang == englishResources ? L"English translation: the Tarvonex team"
                                    : L"한국어: Tarvonex 개발팀";
}
} // namespace

TAboutDlg::TAboutDlg(TMainWindow &owner) : TTxDialog(IDD_ABOUT, owner, aboutPlace) {}

void TAboutDlg::Init()
{
    // Centred the first time; afterwards where the user left it.
    if (!aboutPlace.known)
        CenterOnScreen();
    wchar_t format[256], text[1024];
    GetDlgItemTextW(IDC_ABOUT_TEXT, format, 256);
    FormatBoundedW(text, 1024, format, L"Tarvonex(64bit)", VersionText(false), VersionSuffix(),
                   legalNotice);
    SetDlgItemTextW(IDC_ABOUT_TEXT, text);
    GetDlgItemTextW(IDC_ABOUT_CREDIT, format, 256);
    FormatBoundedW(text, 1024, format, TranslationCredit(owner.uiLang));
    SetDlgItemTextW(IDC_ABOUT_CREDIT, text);
    // The picture is the program's own icon, which the template cannot name.
    HICON icon = LoadIconW((HINSTANCE)GetWinLong(GWLP_HINSTANCE), MAKEINTRESOURCEW(IDI_RUN_FIRST));
    for (HWND child = GetWindow(hWnd, GW_CHILD); child && icon;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if ((GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
            ::SendMessageW(child, STM_SETICON, (WPARAM)icon, 0);
    }
    initialFocus = GetDlgItem(IDOK);
}

BOOL TAboutDlg::EvCommand(WORD, WORD id, LPARAM)
{
    switch (id) {
    case IDC_HOMEPAGE_BUTTON:
        ShellExecuteW(hWnd, nullptr, Text(IDS_HOMEPAGE_URL).c_str(), nullptr, nullptr,
                      SW_SHOWNORMAL);
        return TRUE;
    case IDOK:
    case IDCANCEL:
        EndDialog(IDOK);
        return TRUE;
    }
    return FALSE;
}

int TMainWindow::AboutDialog()
{
    TAboutDlg dialog(*this);
    return dialog.Exec();
}
