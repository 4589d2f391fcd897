// The program's modal dialogs besides the main window and the settings sheet:
// the message and countdown box, the engine's error question, the two run
// confirmations, the job and post-process editors and the about box. Each is
// a TDlg owned by the main window for one showing and returns the id of the
// button that closed it.
#pragma once
#include "foundation/WindowDialog.h"
#include "run/RunWindow.h"

#include <string>

class TMainWindow;

// Where one kind of dialog opens: the first time shifted from its template
// position, afterwards where it was last closed. One per kind, for the life
// of the process.
struct DialogPlace {
    int firstDx;
    int firstDy;
    bool known = false;
    POINT last{};
};

// A dialog of the main window: placed by its kind's rule, its texts in the
// window's interface language. Derived dialogs fill themselves in Init.
class TTxDialog : public TDlg {
public:
    TTxDialog(UINT resId, TMainWindow &owner, DialogPlace &place);
    ~TTxDialog() override;

protected:
    TMainWindow &owner;

    BOOL EvCreate(LPARAM param) override;
    BOOL EvDestroy() override;
    BOOL EvSize(UINT kind, WORD width, WORD height) override;
    virtual void Init() = 0;
    // The control that Init chose to start with the focus; null leaves the
    // choice to the system (the first control that takes it).
    HWND initialFocus = nullptr;
    std::wstring Text(UINT stringId) const;
    void ShowHelpTopic(const wchar_t *topic);

private:
    DialogPlace &place;
};

// 2379: a text, "OK" and optionally "Cancel"; with a countdown (timer 110) it
// ends by itself with "OK" when the time has run out while no other instance
// runs or waits.
class TMessageDlg : public TTxDialog {
public:
    static constexpr UINT_PTR COUNTDOWN_TIMER_ID = 110;

    TMessageDlg(TMainWindow &owner, const std::wstring &text, const std::wstring &caption,
                bool withCancel);
    // The countdown form: `messageId` is the text shown before the countdown line.
    TMessageDlg(TMainWindow &owner, int seconds, UINT messageId);

    int Remaining() const { return remaining; }

protected:
    void Init() override;
    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;
    BOOL EvTimer(WPARAM timerId, TIMERPROC proc) override;

private:
    std::wstring text;
    std::wstring caption;
    bool withCancel = true;
    int seconds = 0;
    int remaining = 0;
    UINT messageId = 0;

    void CountdownTick();
};

// 2360: the engine's error question; "Continue" (1), "Always Cont." (5) or
// "Stop" (2).
class TErrorQuestionDlg : public TTxDialog {
public:
    TErrorQuestionDlg(TMainWindow &owner, const std::wstring &text, bool canContinue);

protected:
    void Init() override;
    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;

private:
    std::wstring text;
    bool canContinue;
};

// 2361 (copy-like modes) and 2373 (delete): "Execute" (1), "Cancel" (2) or
// the shield button (3105).

class TConfirmDlg : public TTxDialog {
public:
    TConfirmDlg(TMainWindow &owner, ConfirmKind kind, const std::wstring &sources,
                const std::wstring &destination, const std::wstring &title, bool showElevate);

protected:
    void Init() override;
    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;

private:
    ConfirmKind kind;
    std::wstring sources;
    std::wstring destination;
    std::wstring title;
    bool showElevate;
};

// 2376: registers the main window's present run parameters as a job, or
// deletes a job.
class TJobDlg : public TTxDialog {
public:
    explicit TJobDlg(TMainWindow &owner);

protected:
    void Init() override;
    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;

private:
    void Register();
    void Delete();
    void FillTitles();
};

// 2380: edits the post-process actions.
class TActionDlg : public TTxDialog {
public:
    explicit TActionDlg(TMainWindow &owner);

protected:
    void Init() override;
    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;

private:
    void ShowAction(int index);
    void Register();
    void Delete();
    void BrowseInto(int editId);
};

// 2370.
class TAboutDlg : public TTxDialog {
public:
    explicit TAboutDlg(TMainWindow &owner);

protected:
    void Init() override;
    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;
};

// The joined sources of a job: the source field's CR LF lines without
// duplicates, sorted by their upper-case form, joined with "; " and quoted
// where they hold ";" or a blank.
std::wstring JoinJobSources(const std::wstring &sourceField);
