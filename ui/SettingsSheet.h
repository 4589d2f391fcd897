// The settings sheet (2333): the list of ten pages (201-210) on the left, one
// page shown at a time, each page editing a group of keys of the settings
// store; the checks that keep a page from being left or applied, and "OK" and
// "Apply", which write every page back and tell the main window.
#pragma once
#include "foundation/WindowDialog.h"
#include "foundation/WindowGif.h"
#include "ui/Dialogs.h"

#include <memory>
#include <string>
#include <vector>

class ConfigStore;
class TSettingsSheet;

// Pages in list order; the caller of the sheet may choose the first one.
enum SettingsPageIndex {
    PAGE_DEFAULTS,
    PAGE_IO,
    PAGE_DRIVE_GROUP,
    PAGE_PARALLEL,
    PAGE_COPY_OPTIONS,
    PAGE_DELETE_OPTIONS,
    PAGE_LOG,
    PAGE_SHELL_EXT,
    PAGE_TRAY,
    PAGE_MISC,
    PAGE_COUNT
};

// ---- the checks of the pages, on values
// The smallest buffer (MB) for `overlap` requests of `ioUnitMb` each, twice
// over, every request with its 16 KB of sector slack.
int MinBufferMb(int ioUnitMb, int overlap);
// The I/O page's verdict: 0 when valid, else the string id to show (for
// IDS_BUFFER_TOO_SMALL with *minBuffer).
UINT CheckIoValues(int bufferMb, int ioUnitMb, int overlap, int *minBuffer);
// Upper-cases `text` and checks it as drive groups: letters A-Z, each at most
// once, and commas, never the same character twice in a row. Empty is valid.
bool NormalizeDriveGroups(std::wstring &text);

// The "English UI" box of page 201 for the stored `lcid` on a system of
// `systemLocale`: offered where English was chosen or the system is Korean.
struct EnglishUiBox {
    bool enabled;
    bool ticked;
};
EnglishUiBox EnglishUiState(int lcid, LCID systemLocale);

// The logic behind page 208, which belongs to the shell-extension control: it
// is made when the page is created, gets every click on the page and the
// sheet's "OK" and "Apply".
class ShellExtPageLogic {
public:
    virtual ~ShellExtPageLogic() = default;
    virtual void OnCommand(int control) = 0;
    virtual void Apply() = 0;
};
typedef std::unique_ptr<ShellExtPageLogic> (*ShellExtPageFactory)(ConfigStore &cfg, HWND page);
// Null while the program has no shell-extension control: the page then shows
// that the extension libraries cannot be loaded, as it would for a failed load.
extern ShellExtPageFactory shellExtPageFactory;

class TSettingsPage : public TDlg {
public:
    TSettingsPage(TSettingsSheet &sheet, int index);
    ~TSettingsPage() override;

    int Index() const { return index; }
    // Controls from the settings store.
    void Fill();
    // False with the message to show when the page's values are refused; a
    // refusal may also reset fields to their stored values.
    bool Valid(std::wstring &message);
    // Controls into the settings store.
    void Store();
    // Page 209's player; null on the other pages.
    const TGifWin *Animation() const { return animation.get(); }

protected:
    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;
    BOOL EvScroll(UINT msg, int code, int position, HWND scrollBar) override;
    BOOL EvShowWindow(BOOL show, int status) override;
    BOOL EvDestroy() override;
    BOOL EvAppMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT *result) override;

private:
    friend class TSettingsSheet;
    TSettingsSheet &sheet;
    int index;
    // Page 201: the eight defaults as shown when the page was filled.
    std::vector<int> shownDefaults;
    // Page 208.
    std::unique_ptr<ShellExtPageLogic> shellExt;
    // Page 209.
    std::unique_ptr<TGifWin> animation;
    HBITMAP pauseImage = nullptr;
    HBITMAP resumeImage = nullptr;

    void FillBound();
    void StoreBound();
    void FillSpecial();
    void StoreSpecial();
    void ShowMaxIoSize();
    void ShowSpeedLabel();
    void ShowPlayImage();
    void PrepareAnimation();
    void PrepareShellExt();
    bool ValidIo(std::wstring &message);
    void TakeDefaultsIntoWindow();
    int Number(int id);
    bool Ticked(int id);
    void Tick(int id, bool on);
};

class TSettingsSheet : public TTxDialog {
public:
    TSettingsSheet(TMainWindow &owner, int firstPage);
    ~TSettingsSheet() override;

    TSettingsPage *Page(int index) { return pages[index].get(); }
    int CurrentPage() const { return current; }
    // Shows page `index` when the current page is valid; false when it refused.
    bool SelectPage(int index);
    // Checks the current page and, when it is valid, writes every page into the
    // settings, saves them and tells the main window; false when refused.
    bool ApplyAll();
    TMainWindow &Owner() { return owner; }
    // The message of a refused page ("msg").
    void ShowRefusal(const std::wstring &message);

protected:
    void Init() override;
    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;

private:
    std::unique_ptr<TSettingsPage> pages[PAGE_COUNT];
    int current = -1;
    int firstPage;
};
