// Shell helpers: shortcuts, Explorer windows, the default browser, help pages
// (HTML help loaded on demand), the visibility of the tray icon and sound
// files.
#pragma once
#include <windows.h>

// A shell link to `target` working in the target's folder, saved to `linkPath`.
bool CreateShortcut(const wchar_t *target, const wchar_t *linkPath);
// An Explorer window on `folder` with the named entries selected; names whose
// joined path would reach 260 units are left out.
bool OpenFolderAndSelect(const wchar_t *folder, const wchar_t *const names[], int count);
// Runs "explorer /select,"path"".
bool ShowInExplorer(const wchar_t *path);
// The default browser's program (first blank-separated token of its open
// command, quotes kept); `outSize` in units.
bool DefaultBrowser(wchar_t *out, int outSize);
// The address "file:///" folder "/" file topic, backslashes made slashes;
// false when it does not fit `outSize` units.
bool HelpFileAddress(const wchar_t *folder, const wchar_t *file, const wchar_t *topic, wchar_t *out,
                     int outSize);
// Shows `topic` of `file` below `folder`: with HTML help when the name contains
// ".chm::", else as a file:/// address in the default browser.
void OpenHelp(const wchar_t *folder, const wchar_t *file, const wchar_t *topic);

// HTML help through "hhctrl.ocx" from the system folder.
bool HelpInit();
// Joins folder, help file and topic ("doc\x.chm::/page.htm" and "#anchor")
// and shows that topic through helpViewer.
bool ShowHelp(const wchar_t *folder, const wchar_t *chm, const wchar_t *topic);
// Shows the joined help path; HTML help's display-topic command by default.
// Tests put their own viewer here to see which topic would be shown.
typedef bool (*HelpViewerFunc)(const wchar_t *path);
bool HtmlHelpDisplay(const wchar_t *path);
extern HelpViewerFunc helpViewer;
// Gives help its chance at a message of the application's loop; true when help
// consumed it.
bool HelpPreTranslate(MSG *msg);
void HelpCloseAll();
void HelpUninit();

// The tray icon of window `hwnd` with id 100.
constexpr UINT trayIconId = 100;
// Sets the program's tray icon to be always shown.
bool PromoteTrayIcon(HWND hwnd);
// 3: the shell shows every icon; 2: the program's icon is always shown (or the
// system is older than Windows 8); 1: it may be hidden in the overflow area.
int TrayIconVisibility();

// Plays the sound file `path` (nothing when it cannot be played), waiting for
// its end when `wait` is set. The sound library loads with the first sound.
bool PlaySoundFile(const wchar_t *path, bool wait);
