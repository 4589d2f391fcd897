// TMainWindow: the program's one top-level window (dialog 2331). It carries a
// run session (run/RunSession.h) and is the window the session talks to;
// with "/no_ui" it stays hidden and only carries the run.
//
// Its members live in one file per concern:
//   MainWindow.cpp          creation, the start step, messages, closing
//   MainWindowCommands.cpp  the command dispatch of buttons, menu items and
//                           accelerators
//   MainWindowRunView.cpp   what the run session sees of the window: fields,
//                           icons, title, run layout, error pane
//   MainWindowMenu.cpp      menu 9000: building, refreshing, its items' states
//   MainWindowDialogs.cpp   the dialogs and checks that menu items open
//                           (settings sheet, job and action dialogs, about
//                           box, font chooser)
//   MainWindowLayout.cpp    anchors, placement, the layout states (date/size
//                           row, filter, mode), the growing source field
//   MainWindowHistory.cpp   history drop-downs, the source history menu and
//                           the source and destination selectors
//   MainWindowDrop.cpp      dropped files, folder shortcuts and the swap
//   MainWindowEdits.cpp     the subclassed fields: context menu, Ctrl+A,
//                           the buffer label's click and the tooltips
//   TrayIcon.cpp            the icon in the notification area
//   MainWindowUpdate.cpp    the update check's replies and messages, the
//                           status pane's links and the crash report
// Its dialogs are in ui/*Dialog.cpp and ui/SettingsSheet*.cpp.
#pragma once
#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <shellapi.h>

#include "foundation/WindowDialog.h"
#include "run/RunSession.h"
#include "ui/Dialogs.h"
#include "ui/FieldEdit.h"
#include "ui/TaskbarProgress.h"
#include "update/UpdateCheck.h"

// The settings sheet has written new settings: take over what changed.
constexpr UINT WM_TX_SETTINGS_APPLIED = 0x8080;
// The tray icon's callback, and the request to go into the tray.
constexpr UINT WM_TX_TRAY_NOTIFY = 0x8065;
constexpr UINT WM_TX_TO_TRAY = 0x8066;

// The tray icon's calls to the shell go through this seam, so that tests see
// what the notification area is told.
typedef BOOL(WINAPI *NotifyIconFunc)(DWORD message, NOTIFYICONDATAW *data);

class TMainWindow : public TDlg, public TRunSession {
public:
    // `args` holds the process arguments, the program path first.
    explicit TMainWindow(const std::vector<std::wstring> &args);
    ~TMainWindow() override;
    // Loads the rich edits first where the controls are made at once.
    bool Create(HINSTANCE instance = nullptr) override;

    // ---- RunWindow (MainWindowRunView.cpp)
    HWND RunWindowHandle() override { return hWnd; }
    std::wstring FieldText(int id) override;
    void SetFieldText(int id, const std::wstring &text) override;
    UINT FieldNumber(int id) override;
    void AppendFieldText(int id, const wchar_t *text) override;
    bool IsChecked(int id) override;
    void SetChecked(int id, bool on) override;
    void ShowModeRow(int row) override;
    int SetSpeedLevel(int level) override;
    int AskUser(const wchar_t *text, const wchar_t *caption, UINT style) override;
    void ShowMainWindow(int cmdShow) override;
    void EnableInput(bool on) override;
    bool WindowInFront() override;
    void RequestClose() override;
    void StartRunTimer(UINT ms) override;
    void StopRunTimer() override;
    bool DeliverOneMessage() override;
    bool WaitAnswering(UINT ms) override;
    void ShowRunLayout(bool active) override;
    void ShowPauseImage() override;
    void SetWindowIcon(int index) override;
    int WindowIcon() const override { return iconIndex; }
    void RefreshTitle(bool withProgress = false) override;
    void CollapseErrorPane() override;
    void OpenErrorPane() override;
    bool ErrorPaneCollapsed() const override { return errorPaneCollapsed; }
    void RunStateChanged() override;
    int CountdownDialog(int seconds, UINT messageId) override;
    int ErrorQuestionDialog(const std::wstring &text, bool canContinue) override;
    int Confirm(ConfirmKind kind, const std::wstring &sources, const std::wstring &destination,
                const std::wstring &title, bool showElevate) override;
    // In `taskbarMode` no icon is used; otherwise the window is hidden after
    // an add or change, or minimised where the icon may be out of sight.
    bool TrayIcon(TrayOperation operation, int iconIndex, const wchar_t *tip,
                  bool withBalloon) override;

    // ---- dialogs (ui/*Dialog.cpp, ui/SettingsSheet*.cpp); each returns the
    // id of the button that closed it, -1 when it could not be shown
    int MessageDialog(const std::wstring &text, const std::wstring &caption, bool withCancel);
    int JobDialog();
    int ActionDialog();
    int AboutDialog();
    // The settings sheet opened on page `firstPage` (0 for the first one).
    int SettingsDialog(int firstPage = 0);
    // Takes over what the settings sheet changed (also on WM_TX_SETTINGS_APPLIED).
    void TakeOverSettings();
    // The speed label's text for `level` in the interface language.
    std::wstring SpeedLabelText(int level) const;
    // The mode combo box from the mode table; the row named `selectName`
    // stays selected, else the settings' default row.
    void FillModeCombo(const wchar_t *selectName);
    // Row `row` of the mode table as the combo box shows it.
    std::wstring ModeRowText(int row) const;

    // ---- tray icon (TrayIcon.cpp)
    // The temporary icon that shows the user where the window goes.
    void ShowTemporaryTrayIcon(bool on);
    // After "/install": the "At minimized" page when the icon may be hidden.
    void CheckTrayVisibility();
    void OnTrayNotify(LPARAM event);
    NotifyIconFunc notifyIcon = Shell_NotifyIconW;

    // The taskbar button's progress; null where the system has none.
    std::unique_ptr<TaskbarProgress> taskbar;

protected:
    BOOL EvCreate(LPARAM param) override;
    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;
    BOOL EvClose() override;
    BOOL EvNcDestroy() override;
    BOOL EvTimer(WPARAM timerId, TIMERPROC proc) override;
    BOOL EvScroll(UINT msg, int code, int position, HWND scrollBar) override;
    BOOL EvAppMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT *result) override;
    BOOL EvUserMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT *result) override;
    BOOL EvSysCommand(WPARAM cmd, LPARAM pos) override;
    BOOL EvSize(UINT kind, WORD width, WORD height) override;
    BOOL EvShowWindow(BOOL show, int status) override;
    BOOL EvWindowPosChanged(WINDOWPOS *pos) override;
    BOOL EvInitMenu(UINT msg, HMENU menu, UINT position, BOOL systemMenu) override;
    BOOL EvDropFiles(HDROP drop) override;
    BOOL EvSetCursor(HWND cursorWnd, WORD hitTest, WORD mouseMsg) override;
    BOOL EvButton(UINT msg, WPARAM keys, POINTS pos) override;
    BOOL EvMouseMove(UINT keys, POINTS pos) override;
    BOOL EvNotify(UINT ctlId, NMHDR *header) override;

public:
    // ---- the dialogs that menu items open (MainWindowDialogs.cpp); each
    // refreshes the menu and the title afterwards where it changed them.
    // `page` is the settings sheet's page, -1 for the first one.
    void OpenSettingsSheet(int page);
    void OpenJobDialog();
    void OpenActionDialog();
    void CheckForUpdate();
    void ShowAbout();
    void ChangeMainFont();
    void ResetMainFont();
    // The help file's `topic` ("#usage", "#filter", ...).
    void ShowHelpTopic(const wchar_t *topic);

    // ---- update check and crash report (MainWindowUpdate.cpp)
    // Installs the crash handler with the window's title and the settings
    // directory's two files.
    void InstallCrashReport();
    // The daily check, when it is due; run when the window is first shown.
    void AutoUpdateCheck();
    // The update host's replies (WM_TX_UPDATE_INFO, WM_TX_UPDATE_DOWNLOAD).
    void OnUpdateReply(UINT msg, LPARAM reply);
    void ShowUpdateStatus(const wchar_t *text) override;
    void EnableStatusLinks();

    // ---- menu (MainWindowMenu.cpp)
    // Rebuilds the job and action items and renews every check and state.
    void RefreshMenu();
    bool SwapPossible();
    // GetMenuState of item `id` of the menu bar as it would show when opened
    // (WM_TX_MENU_STATE, for programs that drive the window); -1 without a menu.
    LRESULT MenuItemState(UINT id);

    // ---- layout (MainWindowLayout.cpp)
    void ShowExtendedFilter(bool shown);
    // The filter fields follow "Filter"; the mode-dependent controls follow
    // the selected mode.
    void ApplyFilterState();
    void ApplyModeState();
    // Fits the source field's height to its lines; the window follows.
    void FitSourceField();
    void SetDriveMode(int mode);

    // ---- sources and destination (MainWindowHistory.cpp, MainWindowDrop.cpp)
    // Sets the sources (one per line, duplicates removed, sorted by their
    // upper-case form), or adds them to those shown.
    void SetSources(const std::vector<std::wstring> &paths, bool add);
    std::vector<std::wstring> SourceLines();
    // Shows a history entry ("a; b; c") as the sources.
    void ShowSourceEntry(const std::wstring &entry, bool add);
    void SelectSources();
    void SelectDestination();
    void ShowSourceHistoryMenu(bool add);
    void Swap();

private:
    // ---- creation (MainWindow.cpp)
    // The fields' first values from the settings, through the field
    // accessors, so that they land in the controls or in the held fields.
    void FillFields();
    // What the controls need before their values (combo rows aside): the
    // slider's range, subclasses, the rich edits' colours, images, shield.
    void PrepareControls();
    // Anchors, measurements and the layout states the controls show.
    void LayOutControls();
    // A window that began without controls gets them at its first show:
    // the held fields, the layout states and the run's state go into them.
    void MakeLateControls();

    // ---- held fields (MainWindowRunView.cpp): the fields of a window
    // without controls, where only those set since creation are kept; the
    // others read as the template has them.
    std::wstring TemplateText(int id);
    UINT HeldNumber(int id);
    void HandHeldFieldsToControls();
    std::map<int, std::wstring> heldTexts;
    std::map<int, bool> heldChecks;

    void StartStep();
    void LoadWindowImages();
    void LoadIconPair(int index);
    void FreeWindowImages();
    void MeasureErrorPane();
    void ResizeHeightBy(int delta);
    // Menu commands; false for an id that is no menu item.
    bool OnMenuCommand(WORD id);
    void AttachMenu();
    void RebuildJobItems(HMENU jobs);
    void RebuildActionItems(HMENU actions);
    void SelectAction(int index);
    // The checks and states that are renewed whenever a menu opens.
    void RefreshOpeningMenu(HMENU menu);
    void ToggleSavedPosition();
    void ToggleSavedSize();
    void ToggleTopMost();
    void OpenLastFileLog();
    // Anchors and placement.
    void RegisterAnchors();
    void PlaceWindow();
    // What only a window that is seen needs (placement, tooltips, the
    // taskbar button's progress), done when it is first shown.
    void PrepareFirstShow();
    // Before the window appears, however it is shown: the first show makes
    // the controls of a window that has none and prepares the window; a
    // layout that waited for the show is done.
    void GetReadyToShow();
    // Moves the controls to their anchors; while the window is hidden the
    // move waits for the next show, so a hidden window lays out only once.
    void FitLayout();
    // Shows or hides a control and keeps its anchor item in step, so the next
    // fit leaves it as it is.
    void ShowControl(int id, bool shown);
    void SetItemAdjust(int id, int dy, int dheight);
    // The base height of the window in its current layout (error pane, row).
    int BaseHeight();
    void FitStatusPane();
    void ShowStartNow(bool shown);
    bool OverSplitter(int y);
    void ApplyMainFont();
    // History drop-downs: filled while open, emptied after.
    void FillHistoryList(int comboId);
    void EmptyHistoryList(int comboId);
    void SubclassFields();
    void CreateTooltips();
    void UpdateListingLabel(bool ctrl);
    void SetControlTip(int id, UINT textId);
    void OnModeChanged();

    UpdateCheck &Updater();
    std::unique_ptr<UpdateHost> updateHost;
    std::unique_ptr<UpdateCheck> updateCheck;

    std::unique_ptr<TFieldEdit> fieldEdits[4];
    HMENU menuBar = nullptr;
    // The post-process submenu's own title, shown while no action is chosen.
    std::wstring actionMenuTitle;
    HFONT mainFont = nullptr;
    HBITMAP historyImage = nullptr;
    HWND tipWnd = nullptr;
    int rowHeight = 0;
    bool rowShown = true;
    int sourceGrowth = 0;
    bool shownBefore = false;
    bool layoutDue = false;
    bool splitterDrag = false;
    bool startNowShown = false;
    bool listingCtrlShown = false;
    int splitterY = 0;
    int prevModeKind = -1;

    int iconIndex = ICON_RUN_FIRST;
    HICON bigIcons[ICON_COUNT] = {};
    HICON smallIcons[ICON_COUNT] = {};
    HBITMAP pauseImage = nullptr;
    HBITMAP resumeImage = nullptr;
    bool errorPaneCollapsed = false;
    // How much taller the window is with the error pane than without it.
    int errorPaneHeight = 0;
    // Sent to every top-level window when the shell's taskbar is (re)created.
    UINT taskbarCreatedMessage = RegisterWindowMessageW(L"TaskbarCreated");
};
