// The settings store of the main program: where "Tarvonex2.ini" lives, the move
// of older settings files and formats into it, every key of its "main" section
// as a typed field, the input histories, the saved jobs and the post-process
// actions, and writing all of it back.
#pragma once
#include "config/Jobs.h"
#include "foundation/Inifile.h"
#include "foundation/PacketDict.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// The format written by this program; files below it are migrated.
constexpr int iniFormatVersion = 2;
// Not set: a position or size that win_pos does not hold.
constexpr int winPosUnset = -10000;
// Texts longer than this are never recorded in a history.
constexpr size_t historyMaxChars = 8191;
// Bytes of driveMap, without the terminator.
constexpr int driveMapMaxBytes = 64;
// Characters of update_host, with the terminator.
constexpr int updateHostMaxChars = 1024;

enum HistoryKind {
    SRC_HISTORY,
    DST_HISTORY,
    DEL_HISTORY,
    INCLUDE_HISTORY,
    EXCLUDE_HISTORY,
    FROMDATE_HISTORY,
    TODATE_HISTORY,
    MINSIZE_HISTORY,
    MAXSIZE_HISTORY,
    HISTORY_COUNT
};

struct MainFont {
    wchar_t face[LF_FACESIZE]; // empty: the dialog's own font
    int size;                  // tenths of a point
};

// Every key of the "main" section, under the name of its field. Sizes noted
// "MB" or "KB" are kept in those units; the run controller converts them.
struct MainSettings {
    int iniVersion;
    int bufSize; // MB
    int maxRunNum;
    int maxOvlNum;  // max_ovlnum2
    int maxOvlSize; // MB
    int maxOpenFiles;
    int maxAttrSize;   // MB, max_attrsize2
    int maxDirSize;    // MB, max_dirsize2
    int maxMoveSize;   // MB
    int maxDigestSize; // MB
    int minSectorSize;
    int64_t nonBufMinSizeNtfs; // KB, nonbuf_minsize_ntfs2
    int64_t nonBufMinSizeFat;  // KB
    int64_t timeDiffGrace;     // ms
    int isReadOsBuf;
    int writeShareOpen;
    // The edited value; the histories keep the length read at start
    // (historyLen) until the next start.
    int maxHistory;
    int defaultCopyMode;
    int64_t defaultCopyFlags;
    int64_t defaultCopyUnflags;
    int skipEmptyDir;
    int forceStart;
    int ignoreError;
    int estimateMode;
    int diskMode;
    int netDrvMode;
    int aclReset;
    int isTopLevel;
    int isErrLog;
    int isUtf8Log;
    int fileLogMode;
    int fileLogFlags;
    int aclErrLog;
    int streamErrLog;
    int debugFlags;
    int debugMainFlags;
    int testMode;
    int isRunasButton;
    int isSameDirRename;
    int execConfirm;
    int lcid;
    int waitLv;
    int isAutoSlowIo; // is_autoslow_io2
    int speedLevel;
    int priority;
    int overwriteDel;
    int acl;
    int stream;
    int verify;
    int noSacl;
    int useOverlapIo;
    int hashMode; // hash_mode2: 0 MD5, 1 SHA-1, 2 SHA-256, 5 xxHash
    int verifyRemove;
    int verifyInfo;
    int nsaDel;
    int delDirWithFilter;
    int moveAttr;
    int serialMove;
    int serialVerifyMove;
    int reparse; // reparse2
    int linkDest;
    int maxLinkHash;
    int allowContFsize;
    int recreate;
    int extendFilter;
    int taskbarMode;
    int finishNotify;
    int finishNotifyTimeout; // s
    int preventSleep;
    int dlsvt;
    int largeFetch;
    int dirSel;
    int updCheck;
    int64_t lastUpdCheck; // seconds since 1970
    int infoSpan;
    int winPos[4]; // x, y, width, height; winPosUnset when not saved
    char driveMap[driveMapMaxBytes + 1];
    MainFont mainFont; // status_font, status_fontsize
    wchar_t logFile[MAX_PATH];
    // Host or URL of the update description; empty: the build's own host.
    wchar_t updateHost[updateHostMaxChars];
};

class ConfigStore : public TInifile, public MainSettings {
public:
    ConfigStore();

    // Locates, migrates and reads everything for the running executable; false
    // only when its path cannot be resolved. `iniDir` and `oldDir` are given
    // only to an elevated copy, which keeps using its parent's files.
    bool Load(const wchar_t *iniDir = nullptr, const wchar_t *oldDir = nullptr);
    // The same for a program at `programPath`.
    bool LoadForProgram(const wchar_t *programPath, const wchar_t *iniDir, const wchar_t *oldDir);
    // Writes every saved key, the histories, jobs and actions, then the file.
    bool Save();

    // Most-recently-used updates; false when a text was refused (null, empty
    // or over historyMaxChars), the other lists being updated all the same.
    bool AddHistory(const wchar_t *srcText, const wchar_t *dstText);
    bool AddDelHistory(const wchar_t *srcText);
    bool AddFilterHistory(const wchar_t *include, const wchar_t *exclude, const wchar_t *fromDate,
                          const wchar_t *toDate, const wchar_t *minSize, const wchar_t *maxSize);

    int FindJob(const wchar_t *title) const;
    // False for an empty title or sources that are empty or too long. A job of
    // the same title (in any case) is replaced in place.
    bool AddJob(const Job &job);
    bool DelJob(const wchar_t *title);

    // With `withPowerNames`, "Standby", "Hibernate" and "Shutdown" find the
    // built-in positions 1-3 (once the list has them) when no title matches.
    int FindAction(const wchar_t *title, bool withPowerNames) const;
    // False for an empty title. An action of the same title is replaced and
    // keeps that one's built-in bit; otherwise the action is appended.
    bool AddAction(const PostAction &action);
    bool DelAction(const wchar_t *title);
    // Fills positions 0-3 with the built-in actions where the list is shorter,
    // and gives every built-in entry there its title in the current language.
    void SetBuiltinActionTitles();

    // The steps of loading that decide where the settings live, open to tests.
    // exePath and exeDir; false when the path cannot be made absolute.
    bool SetProgramPath(const wchar_t *programPath);
    // userDir and oldUserDir; true in per-user mode (the program lies in a
    // folder that Windows protects), false for a portable program.
    bool LocateSettingsDir(const wchar_t *iniDir, const wchar_t *oldDir);
    // Carries settings over from the virtual store and the program folder;
    // safe to run at every start.
    void MoveSettingsOver(bool isAdmin);

    wchar_t exePath[MAX_PATH];
    wchar_t exeDir[MAX_PATH];
    wchar_t userDir[MAX_PATH];
    wchar_t oldUserDir[MAX_PATH]; // per-user mode only; may be empty
    wchar_t errLogPath[MAX_PATH];
    // Set while an older-format file is read.
    bool oldFormat = false;
    // Context menu and drag-and-drop menu: auto close, run in tray, no copy
    // confirmation, no delete confirmation. Filled by the command line only.
    int shellExtGroups[2][4] = {};
    // Entries per history list in use: max_history as read at start.
    int historyLen = 0;
    std::vector<std::wstring> histories[HISTORY_COUNT];
    // One line for each setting read outside what the settings sheet allows,
    // with the value used instead; the run log receives them.
    std::vector<std::wstring> settingNotes;
    std::vector<Job> jobs;           // sorted by title, case-insensitively
    std::vector<PostAction> actions; // in insertion order
    // The public key that update descriptions are signed with, made at load.
    DynBuf updateKeyBlob;

private:
    void SetDefaults();
    void ReadSettingsFile();
    bool SettingsFileIsCurrent();
    void RetireOutdatedFile(const wchar_t *iniPath);
    bool ImportOlderFile();
    void ReadMainKeys();
    void NoteReplacedValue(const char *key, int64_t value, int64_t low, int64_t high,
                           int64_t replacement);
    void WriteMainKeys();
    void ReadWinPos(const char *text);
    void DeriveErrLogPath();
    void ReadHistories();
    void WriteHistories();
    void ReadJobs();
    void WriteJobs();
    void ReadActions();
    void WriteActions();

    // A text value of the current section: UTF-8, or while oldFormat is set
    // the older format's forms.
    std::wstring ReadText(const char *key, const wchar_t *defaultValue = L"");
    // The same for an include or exclude filter, whose older form also needs
    // its patterns rewritten.
    std::wstring ReadFilter(const char *key);
    bool WriteText(const char *key, const std::wstring &text);
    bool AddToHistory(HistoryKind kind, const wchar_t *text);

    std::vector<char> valueBuf;
};

// Helpers of the older format, open to tests.
// A value that starts with "|" is the hexadecimal form of its UTF-16LE bytes;
// others are UTF-8 when valid, else in the ANSI code page.
std::wstring DecodeOlderText(const char *value);
// Brackets every escaping backslash of each ";"-separated pattern, so that the
// pattern matcher of this version reads it as the character it escaped.
std::wstring RewriteOlderFilter(const std::wstring &filter);
