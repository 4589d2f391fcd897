// The command line of the main program: the mode table, argument splitting,
// option values, every option and its effect on the window, source-list
// files, folder shortcuts, the shell extension's standard-input arguments,
// the hand-over to an elevated copy, and the error and usage texts.
#include <windows.h>

#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <cwctype>

#include "foundation/Rights.h"
#include "foundation/SystemInfo.h"
#include "foundation/Text.h"
#include "foundation/Version.h"
#include "foundation/Window.h"
#include "resources/LangResources.h"
#include "resources/ResourceIds.h"
#include "run/ConsoleOutput.h"
#include "run/RunSession.h"

// One row per mode: text id, English label, the name that /cmd= and saved jobs use, and the
// operation with its overwrite rule. The order matters, because after filtering a row's index is
// what the mode combo and selectedMode hold. Both move rows have the name "move", so this table
// must pass through FilterModeTable before names are looked up in it.
const CopyModeEntry copyModeTable[] = {
    {IDS_MODE_NOEXIST_ONLY, L"Diff (No overwrite)", L"noexist_only", MODE_COPY, OVW_NOEXIST},
    {IDS_MODE_DIFF, L"Diff (Size/Date)", L"diff", MODE_COPY, OVW_SIZEDATE},
    {IDS_MODE_UPDATE, L"Diff (Newer)", L"update", MODE_COPY, OVW_NEWER},
    {IDS_MODE_FORCE_COPY, L"Copy (Overwrite)", L"force_copy", MODE_COPY, OVW_ALWAYS},
    {IDS_MODE_SYNC, L"Sync (Size/Date)", L"sync", MODE_SYNC, OVW_SIZEDATE},
    {IDS_MODE_MOVE_ATTR, L"Move (Size/Date)", L"move", MODE_MOVE, OVW_SIZEDATE},
    {IDS_MODE_MOVE, L"Move (Overwrite)", L"move", MODE_MOVE, OVW_ALWAYS},
    {IDS_MODE_DELETE, L"Delete all", L"delete", MODE_DELETE, OVW_ALWAYS},
    {IDS_MODE_TEST, L"Test Write", L"test", MODE_TEST, OVW_ALWAYS},
};
const int copyModeTableCount = sizeof(copyModeTable) / sizeof(copyModeTable[0]);

// Copies the rows that apply to the given settings, in table order, and closes them with an empty
// row. With both arguments false, the nine rows lose the size/date move and the test row, leaving
// seven and the end row. Exactly one move row survives in either case, so delete stays at index 6
// whatever moveAttr is.
std::vector<CopyModeEntry> FilterModeTable(bool moveAttr, bool testMode)
{
    std::vector<CopyModeEntry> rows;
    for (const CopyModeEntry &row : copyModeTable) {
        if (row.stringId == IDS_MODE_MOVE_ATTR && !moveAttr)
            continue;
        if (row.stringId == IDS_MODE_MOVE && moveAttr)
            continue;
        if (row.stringId == IDS_MODE_TEST && !testMode)
            continue;
        rows.push_back(row);
    }
    // The empty row has a null modeName, at which SelectModeByName and ApplyJob stop. Code that
    // works with the size of the table has to subtract one for it.
    rows.push_back(CopyModeEntry{});
    return rows;
}

// Reads what follows an option's name, with or without the equals sign. Nothing, a lone "=", or
// text that is neither a truth word nor starts with a digit gives defaultValue. Base 0 makes
// "=0x10" 16 and "=010" 8, and "=12abc" gives 12 because reading stops at the first character that
// does not fit.
int ParseOptValue(const wchar_t *text, int defaultValue)
{
    if (!text || !*text)
        return defaultValue;
    if (*text == L'=')
        text++;
    if (!*text)
        return defaultValue;
    if (_wcsicmp(text, L"TRUE") == 0)
        return 1;
    if (_wcsicmp(text, L"FALSE") == 0)
        return 0;
    // A minus sign is not a digit, so "=-5" yields the default and a number read below cannot be
    // negative.
    if (!iswdigit(*text))
        return defaultValue;
    // wcstol saturates at LONG_MAX, which is 2147483647 on Windows.
    return (int)wcstol(text, nullptr, 0);
}

// Joins the lines with CR LF and puts none after the last. The first entry is empty: with
// withLeadingLine the text opens with a line break, which sets it off from a message in front of
// it; without it the text starts at "Usage:".
std::wstring UsageText(bool withLeadingLine)
{
    static const wchar_t *const lines[] = {
        L"",
        L"Usage: tarvonex.exe",
        L"  [/cmd=(diff | noexist_only | update | force_copy | sync | move | delete)]",
        L"",
        L"  [/include=\"...\"] [/exclude=\"...\"]",
        L"  [/from_date=\"...\"] [/to_date=\"...\"]",
        L"  [/min_size=\"...\"] [/max_size=\"...\"]",
        L"",
        L"  [/srcfile=pathlist_file] [/srcfile_w=unicode_pathlist_file]",
        L"  [/speed=(full|autoslow|9-1|suspend)] [/auto_slow]",
        L"",
        L"  [/auto_close] [/force_close] [/open_window]",
        L"  [/error_stop] [/no_exec] [/force_start[=N]]",
        L"  [/balloon[=true|false]]",
        L"  [/no_ui] [/no_confirm_del] [/no_confirm_stop]",
        L"",
        L"  [/acl] [/stream] [/reparse] [/verify]",
        L"  [/linkdest] [/recreate]",
        L"  [/wipe_del] [/skip_empty_dir]",
        L"",
        L"  [/dlsvt=(none|auto|always)]",
        L"  [/disk_mode=(diff|same|auto)]",
        L"  [/bufsize=N(MB)] [/estimate]",
        L"  [/log] [/filelog] [/logfile=fname] [/utf8]",
        L"  [/job=jobname] [/postproc=postproc_name]",
        L"",
        L" from_file_or_dir  [/to=dest_dir]",
    };
    std::wstring text;
    const size_t first = withLeadingLine ? 0 : 1;
    for (size_t i = first; i < sizeof(lines) / sizeof(lines[0]); i++) {
        // Compared with first rather than 0, so that the text gets no line break at its start when
        // the empty line is skipped.
        if (i > first)
            text += L"\r\n";
        text += lines[i];
    }
    return text;
}

namespace {

// Reads the raw bytes in one go. An empty file succeeds with empty content; false means it could
// not be opened, measured or read, or is larger than 2 GB less one byte.
bool ReadWholeFile(const wchar_t *path, std::string &content)
{
    // Sharing for writing lets the list be read while the program that produced it still has it
    // open.
    OwnedHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid())
        return false;
    LARGE_INTEGER size;
    // The limit also keeps the size within the DWORD that the single ReadFile call below takes.
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart > 0x7fffffff)
        return false;
    content.resize((size_t)size.QuadPart);
    DWORD done = 0;
    if (!content.empty() &&
        !ReadFile(file.Get(), content.data(), (DWORD)content.size(), &done, nullptr))
        return false;
    // Cuts the buffer to what arrived, in case the file became shorter after its size was taken.
    content.resize(done);
    return true;
}

// Drops every quotation mark, wherever it stands, and then the spaces at both ends. Because the
// quotes go first, spaces just inside them are trimmed too: "\" *.txt \"" becomes "*.txt". Tabs
// are kept.
std::wstring TrimmedText(const wchar_t *text)
{
    std::wstring out;
    for (; *text; text++) {
        if (*text != L'"')
            out += *text;
    }
    size_t first = out.find_first_not_of(L' ');
    // The text was empty or held nothing but quotes and spaces.
    if (first == std::wstring::npos)
        return L"";
    size_t last = out.find_last_not_of(L' ');
    return out.substr(first, last - first + 1);
}

// A text shorter than the prefix does not match, because the comparison meets its terminator
// first. Matching ignores case, so /CMD= and /cmd= are the same option.
bool StartsWithNoCase(const std::wstring &text, const wchar_t *prefix)
{
    return _wcsnicmp(text.c_str(), prefix, wcslen(prefix)) == 0;
}

std::wstring JoinLines(const PathList &list)
{
    std::wstring joined;
    for (int i = 0; i < list.Count(); i++) {
        if (i)
            joined += L"\r\n";
        joined += list.Get(i);
    }
    return joined;
}

} // namespace

// Adds the file's paths, one per line, to what sources already holds, so several list files on one
// command line add up. With wide the bytes are taken as UTF-16; otherwise they are UTF-8 or the
// ANSI code page, decided by the content. False means the file could not be read or no path was
// added from it.
bool ReadSrcFile(const wchar_t *path, PathList &sources, bool wide)
{
    std::string content;
    if (!ReadWholeFile(path, content))
        return false;
    std::wstring text;
    if (wide) {
        size_t start = 0;
        // A file of nothing but its byte-order mark is an empty list.
        if (content.size() >= 2 && (BYTE)content[0] == 0xFF && (BYTE)content[1] == 0xFE)
            start = 2;
        // Two bytes make one character and an odd last byte is dropped: 7 bytes with a mark leave
        // (7 - 2) / 2 = 2 characters.
        text.assign((const wchar_t *)(content.data() + start), (content.size() - start) / 2);
    } else {
        // The UTF-8 mark is skipped so that it does not become part of the first path.
        size_t start = 0;
        if (content.size() >= 3 && (BYTE)content[0] == 0xEF && (BYTE)content[1] == 0xBB &&
            (BYTE)content[2] == 0xBF)
            start = 3;
        std::string narrow = content.substr(start);
        wchar_t *converted = IsUtf8Text(narrow.c_str()) ? Utf8ToUtf16Dup(narrow.c_str())
                                                        : AnsiToUtf16Dup(narrow.c_str());
        if (converted)
            text = converted;
        // The converted copy belongs to this function; delete[] accepts the null of a failed
        // conversion.
        delete[] converted;
    }
    return sources.AddPathList(text.c_str(), L"\r\n") > 0;
}

// Reads the path stored in a .lnk file through the shell's link object. COM must be initialised on
// the calling thread, otherwise no object is created and the result is false. The link is not
// resolved against the disk, so the target need not exist, and out is left alone unless the
// function returns true.
bool ResolveLinkTarget(const wchar_t *linkPath, std::wstring &out)
{
    IShellLinkW *shellLink = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                (void **)&shellLink)))
        return false;
    bool resolved = false;
    IPersistFile *file = nullptr;
    if (SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, (void **)&file))) {
        wchar_t target[MAX_PATH] = {};
        // GetPath reports S_FALSE, which SUCCEEDED would accept, when the link holds no path, as
        // with links to virtual shell items. Hence the exact comparison with S_OK.
        if (SUCCEEDED(file->Load(linkPath, STGM_READ)) &&
            shellLink->GetPath(target, MAX_PATH, nullptr, 0) == S_OK && target[0]) {
            out = target;
            resolved = true;
        }
        file->Release();
    }
    shellLink->Release();
    return resolved;
}

// Tells whether path is a folder that stands for another one, and gives that other folder in out.
// Plain files, missing paths and ordinary folders return false, and the caller goes on with the
// path it had.
bool ResolveFolderShortcut(const wchar_t *path, std::wstring &out)
{
    DWORD attributes = GetFileAttributesW(path);
    const DWORD folderShortcut = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY;
    // INVALID_FILE_ATTRIBUTES has all bits set and would pass the mask test, so a missing path
    // needs a test of its own.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & folderShortcut) != folderShortcut)
        return false;
    // A folder shortcut is a read-only folder whose "target.lnk" names the target.
    std::wstring link = path;
    // "C:\Links\" and "C:\Links" must both lead to "C:\Links\target.lnk".
    if (!link.empty() && link.back() != L'\\')
        link += L'\\';
    link += L"target.lnk";
    return ResolveLinkTarget(link.c_str(), out);
}

// What the options said that can be judged only once the line is complete. One object serves the
// whole parse, also when arguments from standard input take over, so what was noted before the
// switch still counts after it.
struct TRunSession::ParseState {
    bool jobGiven = false;
    // Set by /updated, which shows a message and starts no run.
    bool updatedGiven = false;
    bool toGiven = false;
    bool filterGiven = false;
    bool dateSizeGiven = false;
    // Once set, a later /auto_close is ignored, so the stronger setting stays.
    bool forceCloseGiven = false;
    bool openWindow = false;
    bool noExec = false;
    // -1 means not given; the default then depends on no-window mode and the settings.
    int estimate = -1;
    // Second value of /runas=. Bit 0 tells the elevated copy to start the run at once; without it
    // the window just opens with the parent's entries.
    uint32_t runasFlags = 0;
    // Arguments read from standard input replace the rest of the line.
    bool replaced = false;
    std::vector<std::wstring> replacement;
};

namespace {

// Names for the switch in ApplyOption. The order here has no effect; the order of optionTable
// does.
enum OptionId {
    OPT_CMD,
    OPT_JOB,
    OPT_BUFSIZE,
    OPT_FILELOG,
    OPT_LOGFILE,
    OPT_LOG,
    OPT_UTF8,
    OPT_REPARSE,
    OPT_FORCE_START,
    OPT_SKIP_EMPTY_DIR,
    OPT_ERROR_STOP,
    OPT_ESTIMATE,
    OPT_VERIFY,
    OPT_AUTO_SLOW,
    OPT_SPEED,
    OPT_OVERWRITE_DEL,
    OPT_WIPE_DEL,
    OPT_ACL,
    OPT_STREAM,
    OPT_LINKDEST,
    OPT_RECREATE,
    OPT_REPORT,
    OPT_SRCFILE_W,
    OPT_SRCFILE,
    OPT_OPEN_WINDOW,
    OPT_AUTO_CLOSE,
    OPT_FORCE_CLOSE,
    OPT_NO_EXEC,
    OPT_BALLOON,
    OPT_DISK_MODE,
    OPT_INCLUDE,
    OPT_EXCLUDE,
    OPT_FROM_DATE,
    OPT_TO_DATE,
    OPT_MIN_SIZE,
    OPT_MAX_SIZE,
    OPT_NO_CONFIRM_DEL,
    OPT_NO_CONFIRM_STOP,
    OPT_POSTPROC,
    OPT_DLSVT,
    OPT_UPDATED,
    OPT_TO,
    OPT_RUNAS,
    OPT_SHELL_EXT,
    OPT_NO_UI,
};

// In the order in which arguments are compared: a longer name that shares a
// beginning with a shorter one comes first.
const struct {
    // Compared as a prefix, first match wins. If "/log" stood before "/logfile=", then
    // "/logfile=a.txt" would match it with the rest "file=a.txt", which reads as 1 and would
    // merely turn the log on. A name that ends in "=" matches only when the sign is there; the
    // others take an optional value.
    const wchar_t *name;
    OptionId id;
} optionTable[] = {
    {L"/cmd=", OPT_CMD},
    {L"/job=", OPT_JOB},
    {L"/bufsize=", OPT_BUFSIZE},
    {L"/filelog", OPT_FILELOG},
    {L"/logfile=", OPT_LOGFILE},
    {L"/log", OPT_LOG},
    {L"/utf8", OPT_UTF8},
    {L"/reparse", OPT_REPARSE},
    {L"/force_start", OPT_FORCE_START},
    {L"/skip_empty_dir", OPT_SKIP_EMPTY_DIR},
    {L"/error_stop", OPT_ERROR_STOP},
    {L"/estimate", OPT_ESTIMATE},
    {L"/verify", OPT_VERIFY},
    {L"/auto_slow", OPT_AUTO_SLOW},
    {L"/speed=", OPT_SPEED},
    {L"/overwrite_del", OPT_OVERWRITE_DEL},
    {L"/wipe_del", OPT_WIPE_DEL},
    {L"/acl", OPT_ACL},
    {L"/stream", OPT_STREAM},
    {L"/linkdest", OPT_LINKDEST},
    {L"/recreate", OPT_RECREATE},
    {L"/report=", OPT_REPORT},
    {L"/srcfile_w=", OPT_SRCFILE_W},
    {L"/srcfile=", OPT_SRCFILE},
    {L"/open_window", OPT_OPEN_WINDOW},
    {L"/auto_close", OPT_AUTO_CLOSE},
    {L"/force_close", OPT_FORCE_CLOSE},
    {L"/no_exec", OPT_NO_EXEC},
    {L"/balloon", OPT_BALLOON},
    {L"/disk_mode=", OPT_DISK_MODE},
    {L"/include=", OPT_INCLUDE},
    {L"/exclude=", OPT_EXCLUDE},
    {L"/from_date=", OPT_FROM_DATE},
    {L"/to_date=", OPT_TO_DATE},
    {L"/min_size=", OPT_MIN_SIZE},
    {L"/max_size=", OPT_MAX_SIZE},
    {L"/no_confirm_del", OPT_NO_CONFIRM_DEL},
    {L"/no_confirm_stop", OPT_NO_CONFIRM_STOP},
    {L"/postproc=", OPT_POSTPROC},
    {L"/dlsvt=", OPT_DLSVT},
    {L"/updated", OPT_UPDATED},
    {L"/to=", OPT_TO},
    {L"/runas=", OPT_RUNAS},
    {L"/tx_shell_ext1", OPT_SHELL_EXT},
    {L"/no_ui", OPT_NO_UI},
};

// In bytes, 1 GiB. The buffer for standard input grows by 16 KB at a time up to this size and no
// further.
constexpr size_t MAX_STDIN_ARGUMENTS = 1u << 30;
constexpr size_t STDIN_READ_STEP = 16 * 1024;

// Bits of the shell extension's flag word and the group fields they fill.
constexpr uint32_t SHELL_FROM_CONTEXT_MENU = 0x40000000;
// Pairs of flag bit and column in cfg.shellExtGroups. Column 0 is the auto-close setting and
// column 1 keeps the window from opening; the bits for columns 2 and 3 are not in falling order
// like the first two.
const struct {
    uint32_t bit;
    int field;
} shellGroupBits[] = {{1u << 20, 0}, {1u << 19, 1}, {1u << 17, 2}, {1u << 18, 3}};

} // namespace

// Common way out for messages. In no-window mode nothing is shown: the text goes to the run log as
// UTF-8 and the answer is IDCANCEL, so a question asked there counts as cancelled instead of
// blocking the run.
int TRunSession::ShowMessage(const wchar_t *text, const wchar_t *caption, UINT style)
{
    if (!options.noUi)
        return AskUser(text, caption ? caption : L"", style);
    std::wstring message = text ? text : L"";
    if (caption && *caption)
        message = std::wstring(caption) + L": " + message;
    char *utf8 = Utf16ToUtf8Dup(message.c_str());
    runLog.LogMessage(MakeLogContext(), utf8 ? utf8 : "");
    delete[] utf8;
    return IDCANCEL;
}

// In no-window mode the usage text is left off, so the log gets the refusal and not the whole
// option list.
void TRunSession::ReportIllegal(const wchar_t *arg)
{
    std::wstring text = std::wstring(arg) + L" is not recognized.\r\n";
    if (!options.noUi)
        text += UsageText(true);
    ShowMessage(text.c_str(), L"Illegal Command");
}

// Finds the row by its command name, ignoring case, and updates both selectedMode and the combo so
// that the two agree. An unknown name changes neither.
bool TRunSession::SelectModeByName(const wchar_t *name)
{
    for (size_t i = 0; modeTable[i].modeName; i++) {
        if (_wcsicmp(modeTable[i].modeName, name) == 0) {
            selectedMode = (int)i;
            ShowModeRow((int)i);
            return true;
        }
    }
    return false;
}

// Fills the window from a saved job; index must be a valid position in cfg.jobs. The job's command
// is looked up before any field is touched, so a job whose mode is not in the current table
// returns false and leaves the window as it was.
bool TRunSession::ApplyJob(int index)
{
    const Job &job = cfg.jobs[index];
    size_t row = 0;
    while (modeTable[row].modeName && _wcsicmp(modeTable[row].modeName, job.cmd.c_str()) != 0)
        row++;
    if (!modeTable[row].modeName)
        return false;
    // Choosing the job that is already shown deselects it: its name is cleared and the other
    // fields keep their contents.
    if (FieldText(IDC_JOB_NAME) == job.title) {
        SetFieldText(IDC_JOB_NAME, L"");
        return true;
    }
    SetFieldText(IDC_JOB_NAME, job.title);
    selectedMode = (int)row;
    ShowModeRow((int)row);
    SetChecked(IDC_ESTIMATE, job.estimate);
    SetChecked(IDC_VERIFY, job.verify);
    SetChecked(IDC_NONSTOP, job.ignoreError);
    SetChecked(IDC_WIPE_DELETE, job.wipeDelete);
    SetChecked(IDC_ACL, job.acl);
    SetChecked(IDC_ALT_STREAM, job.stream);
    SetChecked(IDC_FILTER, job.filter);
    // Jobs store their sources in one line separated by semicolons, while the field wants a path
    // per line: "C:\a;C:\b" becomes two lines.
    PathList sources(ALLOW_SAME);
    sources.AddPathList(job.src.c_str(), L";");
    SetFieldText(IDC_SOURCE_EDIT, JoinLines(sources));
    SetFieldText(IDC_DEST_COMBO, job.dst);
    SetFieldText(IDC_INCLUDE_COMBO, job.includeFilter);
    SetFieldText(IDC_EXCLUDE_COMBO, job.excludeFilter);
    SetFieldText(IDC_FROM_DATE_COMBO, job.fromDateFilter);
    SetFieldText(IDC_TO_DATE_COMBO, job.toDateFilter);
    SetFieldText(IDC_MIN_SIZE_COMBO, job.minSizeFilter);
    SetFieldText(IDC_MAX_SIZE_COMBO, job.maxSizeFilter);
    SetFieldText(IDC_STATUS_PANE, L"");
    SetFieldText(IDC_ERROR_PANE, L"");
    options.diskMode = job.diskMode;
    bool dateSize = !job.fromDateFilter.empty() || !job.toDateFilter.empty() ||
                    !job.minSizeFilter.empty() || !job.maxSizeFilter.empty();
    // A job with an active date or size filter opens the extended fields so that its limits can be
    // seen; any other job goes back to the configured setting.
    options.extendFilter = job.filter && dateSize ? 1 : cfg.extendFilter;
    return true;
}

// Looks ahead for /no_ui before options are applied, so that an error in an earlier option is
// already reported the right way. Stops at the first argument that is not an option; if /no_ui
// occurs twice, the last one counts. The 6 is the length of "/no_ui".
int NoUiAsked(const std::vector<std::wstring> &args, int noUi)
{
    for (size_t i = 1; i < args.size() && args[i][0] == L'/'; i++) {
        if (StartsWithNoCase(args[i], L"/no_ui"))
            noUi = ParseOptValue(args[i].c_str() + 6, 1);
    }
    return noUi;
}

// For a session nobody can see. noScreen is what makes this last: LeaveNoWindowMode does nothing
// while it is set.
void TRunSession::RunWithoutScreen()
{
    noScreen = true;
    options.noUi = 1;
    options.noConfirmStop = 1;
    options.noConfirmDel = 1;
}

void TRunSession::LeaveNoWindowMode()
{
    // Without a screen the window can never be seen, so the console stays
    // the only place anyone reads.
    if (!options.noUi || noScreen)
        return;
    options.noUi = 0;
    // The suffix depends on no-window mode, so it is set again after the flag is cleared and
    // before the title is drawn from it.
    SetVersionSuffix(IsWindowsAtLeast(6, 0) && IsAdministrator() && IsUacEnabled(), false);
    // From here on the window shows the progress and the result; the
    // console's line is finished where it stands.
    consoleProgress.End();
    RefreshTitle(running);
}

// Takes the arguments with the program name at index 0, applies the options, then the sources and
// the destination, and finally decides between showing the window and starting the run. False
// means the line was refused, after a message, or that the run did not start.
bool TRunSession::ParseCommandLine(const std::vector<std::wstring> &args)
{
    if (args.size() >= 2 && IsHelpRequest(args[1])) {
        std::wstring help = HelpText(uiLang == englishResources, UsageText(true));
        // The message box is the second choice, for when no parent console took the text and there
        // is a screen to show it on.
        if (!TellParentConsole(help) && !noScreen)
            AskUser(help.c_str(), L"Tarvonex", MB_OK);
        RequestClose();
        return true;
    }
    options.noUi = NoUiAsked(args, options.noUi);
    SetVersionSuffix(IsWindowsAtLeast(6, 0) && IsAdministrator() && IsUacEnabled(),
                     options.noUi != 0);

    ParseState state;
    std::vector<std::wstring> list = args;
    size_t index = 1;
    if (!RunOptionLoop(list, index, state))
        return false;
    while (state.replaced) {
        // Arguments from standard input carry no program name, so they are read from index 0 where
        // the original line starts at 1.
        list.swap(state.replacement);
        state.replaced = false;
        index = 0;
        if (!RunOptionLoop(list, index, state))
            return false;
    }
    // Done after the options, so that /no_confirm_stop=0 cannot bring back a question that nobody
    // would see.
    if (options.noUi) {
        options.noConfirmStop = 1;
        options.noConfirmDel = 1;
    }
    bool nothingToRun = state.noExec || state.updatedGiven;
    // An elevated copy has its fields from the parent's window; clearing or refilling them here
    // would lose those entries.
    if (!elevatedChild) {
        // Empties the fields so that earlier contents do not mix with this command line. A job's
        // entries stay, and so does a destination already set by /to= among the options.
        if (!state.jobGiven && !state.updatedGiven) {
            SetFieldText(IDC_SOURCE_EDIT, L"");
            if (!state.toGiven)
                SetFieldText(IDC_DEST_COMBO, L"");
        }
        bool deleteMode = SelectedMode().mode == MODE_DELETE;
        for (; index < list.size() && list[index][0] != L'/'; index++) {
            std::wstring source = list[index];
            std::wstring target;
            // When deleting, the path is kept as given, so that the shortcut is removed and not
            // the folder it points to.
            if (options.shellExtMode && !deleteMode &&
                ResolveFolderShortcut(source.c_str(), target)) {
                source = target;
                options.srcFromShortcut = 1;
            }
            srcList.AddPath(source.c_str());
        }
        std::wstring joined = JoinLines(srcList);
        // srcList also holds the paths from list files. With no source at all the field is left
        // alone, which keeps the ones a job brought.
        if (!joined.empty())
            SetFieldText(IDC_SOURCE_EDIT, joined);
        size_t remaining = list.size() - index;
        // After the sources there may be one more argument, and it must be /to=. "a b /to=d"
        // leaves 1 and passes; "a /to=d b" leaves 2 and "a /verify" leaves a different option, so
        // both are refused.
        if (remaining > 1 || (remaining == 1 && !StartsWithNoCase(list[index], L"/to="))) {
            ShowMessage(UsageText(false).c_str(), L"Too few/many argument");
            return false;
        }
        if (remaining == 1) {
            std::wstring destination = list[index].substr(4);
            std::wstring target;
            if (options.shellExtMode && ResolveFolderShortcut(destination.c_str(), target))
                destination = target;
            SetFieldText(IDC_DEST_COMBO, destination);
        }
        if (state.dateSizeGiven && !options.extendFilter)
            options.extendFilter = 1;
        if (FieldText(IDC_SOURCE_EDIT).empty() ||
            (SelectedMode().mode != MODE_DELETE && FieldText(IDC_DEST_COMBO).empty())) {
            // Without a source, or without a destination in a mode that needs one, the window
            // opens for the user to fill in. For the shell extension auto-close is switched off so
            // that this window stays.
            nothingToRun = true;
            if (options.shellExtMode)
                options.autoClose = 0;
        }
        // Left until now because a /job= placed after the filter options would set the box to the
        // job's own value.
        if (state.filterGiven)
            SetChecked(IDC_FILTER, true);
        // The option wins if given; otherwise no-window mode goes without an estimate and a window
        // follows the settings. A result equal to the setting leaves the box as it is.
        int estimateValue =
            state.estimate >= 0 ? state.estimate : (options.noUi ? 0 : cfg.estimateMode);
        if (estimateValue != cfg.estimateMode)
            SetChecked(IDC_ESTIMATE, estimateValue != 0);
    }
    if (state.openWindow || nothingToRun || elevatedChild) {
        // Nobody could see or close the window: say why instead of waiting.
        // An elevated copy carries on its parent's run, which was asked for.
        if (noScreen && !elevatedChild) {
            ShowMessage(NoScreenText(NoScreenReason::NeedsWindow, uiLang == englishResources,
                                     UsageText(true))
                            .c_str(),
                        L"");
            return false;
        }
        LeaveNoWindowMode();
        ShowMainWindow(SW_SHOWNORMAL);
        if (nothingToRun)
            return true;
    } else if (!cfg.taskbarMode) {
        TrayIcon(TRAY_ADD, WindowIcon(), L"Tarvonex", false);
    } else if (!options.noUi) {
        // Without the tray icon of its own, a running window waits minimised.
        ShowMainWindow(SW_SHOWMINNOACTIVE);
    }
    // An elevated copy that was opened without bit 0 is ready at this point and waits for the
    // user.
    if (elevatedChild && !(state.runasFlags & 1))
        return true;
    return StartRun(RUN_BY_COMMAND_LINE);
}

// Applies options until an argument does not start with "/", and leaves index on it for the caller
// to read the sources from. An empty argument also ends the loop. False means an option was
// refused and has been reported.
bool TRunSession::RunOptionLoop(const std::vector<std::wstring> &args, size_t &index,
                                ParseState &state)
{
    for (; index < args.size() && args[index][0] == L'/'; index++) {
        if (!ApplyOption(args[index], state))
            return false;
        if (state.replaced) {
            // Moving index to the end drops the remaining arguments, since the ones read from
            // standard input take their place.
            index = args.size();
            return true;
        }
    }
    return true;
}

// Finds the option by prefix and carries it out, either directly on the window and options or as a
// note in state for ParseCommandLine. Before it returns false it has told the user why, or the
// helper it called has.
bool TRunSession::ApplyOption(const std::wstring &arg, ParseState &state)
{
    size_t row = 0;
    const size_t rows = sizeof(optionTable) / sizeof(optionTable[0]);
    while (row < rows && !StartsWithNoCase(arg, optionTable[row].name))
        row++;
    if (row == rows) {
        ReportIllegal(arg.c_str());
        return false;
    }
    const wchar_t *rest = arg.c_str() + wcslen(optionTable[row].name);
    // A bare option counts as 1, so /verify and /verify=true both switch verifying on. Options
    // with a text value ignore this number.
    int value = ParseOptValue(rest, 1);
    switch (optionTable[row].id) {
    case OPT_CMD:
        if (!SelectModeByName(rest)) {
            ReportIllegal(arg.c_str());
            return false;
        }
        break;
    case OPT_JOB: {
        int job = cfg.FindJob(rest);
        if (job < 0) {
            wchar_t notFound[256];
            LoadLangString(IDS_JOB_NOT_FOUND, uiLang, notFound, 256);
            std::wstring text = std::wstring(notFound) + L": " + rest;
            ShowMessage(text.c_str(), L"Illegal Command");
            return false;
        }
        ApplyJob(job);
        state.jobGiven = true;
        break;
    }
    case OPT_BUFSIZE:
        // The field reads a text that is not a number as 0, which would then
        // be refused as a buffer too small rather than as what it is.
        if (!*rest || rest[wcsspn(rest, L"0123456789")]) {
            std::wstring text = std::wstring(L"Not a number(MB) for bufsize: ") + rest;
            ShowMessage(text.c_str(), L"Illegal Command");
            return false;
        }
        SetFieldText(IDC_BUFFER_SIZE, rest);
        break;
    case OPT_FILELOG: {
        // The value may be a path, so it is not read as a number: /filelog and /filelog=true use a
        // generated name, /filelog=false none, and /filelog=1 writes to a file called "1".
        const wchar_t *text = *rest == L'=' ? rest + 1 : rest;
        if (!*text || _wcsicmp(text, L"TRUE") == 0) {
            options.fileLog = FILELOG_GENERATED;
        } else if (_wcsicmp(text, L"FALSE") == 0) {
            options.fileLog = FILELOG_NONE;
        } else {
            WStrCopyN(options.fileLogPath, text, RUN_OPTION_PATH_SIZE);
            options.fileLog = FILELOG_NAMED;
        }
        break;
    }
    case OPT_LOGFILE:
        WStrCopyN(options.errLogPath, rest, RUN_OPTION_PATH_SIZE);
        break;
    case OPT_LOG:
        options.errLog = value;
        break;
    case OPT_UTF8:
        options.utf8Log = value;
        break;
    case OPT_REPARSE:
        options.reparse = value;
        break;
    case OPT_FORCE_START:
        options.forceStart = value;
        // 1 simply forces the start. A larger number, such as 3, is taken as a limit and switches
        // to the way of registering that ignores drives.
        if (value > 1) {
            options.forceStartLimit = value;
            options.forceStart = REGISTER_IGNORE_DRIVES;
        }
        break;
    case OPT_SKIP_EMPTY_DIR:
        options.skipEmptyDir = value;
        break;
    case OPT_ERROR_STOP:
        SetChecked(IDC_NONSTOP, value == 0);
        break;
    case OPT_ESTIMATE:
        // Only noted here, because the default it competes with depends on options that may
        // follow.
        state.estimate = value;
        break;
    case OPT_VERIFY:
        SetChecked(IDC_VERIFY, value != 0);
        break;
    case OPT_AUTO_SLOW:
        SetSpeedLevel(value ? SPEED_AUTO : SPEED_FULL);
        break;
    case OPT_SPEED: {
        // Full speed is the starting point, so "full" needs no case and an unknown word also ends
        // there. Digits are capped at SPEED_FULL.
        int level = SPEED_FULL;
        if (_wcsicmp(rest, L"autoslow") == 0)
            level = SPEED_AUTO;
        else if (_wcsicmp(rest, L"suspend") == 0)
            level = SPEED_SUSPEND;
        else if (iswdigit(*rest))
            level = std::min((int)wcstol(rest, nullptr, 10), SPEED_FULL);
        SetSpeedLevel(level);
        break;
    }
    case OPT_OVERWRITE_DEL:
    case OPT_WIPE_DEL:
        SetChecked(IDC_WIPE_DELETE, value != 0);
        break;
    case OPT_ACL:
        SetChecked(IDC_ACL, value != 0);
        break;
    case OPT_STREAM:
        SetChecked(IDC_ALT_STREAM, value != 0);
        break;
    case OPT_LINKDEST:
        // 0 and 1 switch the option off and on. A larger value is a hash table size and implies
        // on; /linkdest=2 is therefore refused as too small a table.
        if (value == 0 || value == 1) {
            options.linkDest = value;
        } else if (value < MIN_LINK_HASH_SIZE) {
            ShowMessage(L"Too small(<300000) hashtable for linkdest", L"Illegal Command");
            return false;
        } else {
            options.linkHashSize = value;
            options.linkDest = 1;
        }
        break;
    case OPT_RECREATE:
        options.recreate = value;
        break;
    case OPT_REPORT:
        reportPath = rest;
        break;
    case OPT_SRCFILE_W:
    case OPT_SRCFILE:
        if (!ReadSrcFile(rest, srcList, optionTable[row].id == OPT_SRCFILE_W)) {
            std::wstring text = std::wstring(L"Can't open: ") + rest;
            ShowMessage(text.c_str(), L"Option error");
            return false;
        }
        break;
    case OPT_OPEN_WINDOW:
        state.openWindow = value != 0;
        break;
    case OPT_AUTO_CLOSE:
        // /force_close wins in either order: after it this line does nothing, and before it the 1
        // set here is overwritten with 2.
        if (!state.forceCloseGiven)
            options.autoClose = value;
        break;
    case OPT_FORCE_CLOSE:
        options.autoClose = 2;
        state.forceCloseGiven = true;
        break;
    case OPT_NO_EXEC:
        state.noExec = value != 0;
        break;
    case OPT_BALLOON:
        options.notifyFlags = value ? (options.notifyFlags | 1) : (options.notifyFlags & ~1);
        break;
    case OPT_DISK_MODE:
        // Same gives 1 and diff 2; "auto" and anything else give 0.
        options.diskMode = _wcsicmp(rest, L"same") == 0 ? 1 : _wcsicmp(rest, L"diff") == 0 ? 2 : 0;
        break;
    case OPT_INCLUDE:
    case OPT_EXCLUDE:
    case OPT_FROM_DATE:
    case OPT_TO_DATE:
    case OPT_MIN_SIZE:
    case OPT_MAX_SIZE: {
        static const struct {
            OptionId id;
            int control;
        } fields[] = {{OPT_INCLUDE, IDC_INCLUDE_COMBO},     {OPT_EXCLUDE, IDC_EXCLUDE_COMBO},
                      {OPT_FROM_DATE, IDC_FROM_DATE_COMBO}, {OPT_TO_DATE, IDC_TO_DATE_COMBO},
                      {OPT_MIN_SIZE, IDC_MIN_SIZE_COMBO},   {OPT_MAX_SIZE, IDC_MAX_SIZE_COMBO}};
        for (const auto &field : fields) {
            if (field.id == optionTable[row].id)
                SetFieldText(field.control, TrimmedText(rest));
        }
        // Any filter option turns the filter on later; a date or size limit also opens the
        // extended fields, where those values are shown.
        state.filterGiven = true;
        if (optionTable[row].id != OPT_INCLUDE && optionTable[row].id != OPT_EXCLUDE)
            state.dateSizeGiven = true;
        break;
    }
    case OPT_NO_CONFIRM_DEL:
        options.noConfirmDel = value;
        break;
    case OPT_NO_CONFIRM_STOP:
        options.noConfirmStop = value;
        break;
    case OPT_POSTPROC:
        if (_wcsicmp(rest, L"FALSE") == 0) {
            selectedAction = -1;
        } else {
            int action = cfg.FindAction(rest, true);
            // An unknown name keeps the action that was selected before, while "false" selects
            // none.
            if (action >= 0 && action < (int)cfg.actions.size())
                selectedAction = action;
        }
        break;
    case OPT_DLSVT:
        if (_wcsicmp(rest, L"none") == 0)
            options.dstGrace = 0;
        else if (_wcsicmp(rest, L"auto") == 0)
            options.dstGrace = 1;
        else if (_wcsicmp(rest, L"always") == 0)
            options.dstGrace = 2;
        break;
    case OPT_UPDATED: {
        state.updatedGiven = true;
        wchar_t homePage[512];
        LoadLangString(IDS_HOMEPAGE_URL, uiLang, homePage, 512);
        wchar_t format[256];
        LoadLangString(IDS_UPDATE_DONE, uiLang, format, 256);
        wchar_t text[1024];
        FormatBoundedW(text, 1024, format, VersionText(false), homePage);
        ShowUpdateStatus(text);
        break;
    }
    case OPT_TO:
        SetFieldText(IDC_DEST_COMBO, rest);
        state.toGiven = true;
        break;
    case OPT_RUNAS:
        return TakeOverParent(rest, state);
    case OPT_SHELL_EXT:
        return ReadShellExtArguments(rest, state);
    // NoUiAsked has already read it from the line the program was started with.
    case OPT_NO_UI:
        break;
    }
    return true;
}

// Takes over the shell extension's settings and reads the real arguments from standard input. The
// value is a hexadecimal flag word: 40100000 has the context-menu bit and bit 20, so mode 1, group
// 0, auto-close on and, with bit 19 missing, the window opens. Without a value the configured
// group 0 applies.
bool TRunSession::ReadShellExtArguments(const wchar_t *rest, ParseState &state)
{
    options.shellExtMode = 1;
    int group = 0;
    if (*rest == L'=') {
        uint32_t flags = (uint32_t)wcstoul(rest + 1, nullptr, 16);
        if (!(flags & SHELL_FROM_CONTEXT_MENU)) {
            options.shellExtMode = 2;
            group = 1;
        }
        for (const auto &bit : shellGroupBits)
            cfg.shellExtGroups[group][bit.field] = (flags & bit.bit) ? 1 : 0;
    }
    state.openWindow = cfg.shellExtGroups[group][1] == 0;
    options.autoClose = cfg.shellExtGroups[group][0];

    std::string input;
    HANDLE stdIn = GetStdHandle(STD_INPUT_HANDLE);
    for (;;) {
        if (input.size() >= MAX_STDIN_ARGUMENTS) {
            ShowMessage(L"Too long arguments", L"");
            return false;
        }
        size_t used = input.size();
        // Grows the buffer, reads into the new part and cuts it back to what came: 100 bytes into
        // an empty buffer leave 100, not 16384. A read that fails or returns nothing is the normal
        // end, as when the writer closes its side of the pipe. Until then the loop waits.
        input.resize(std::min(used + STDIN_READ_STEP, MAX_STDIN_ARGUMENTS));
        DWORD done = 0;
        if (!stdIn || stdIn == INVALID_HANDLE_VALUE ||
            !ReadFile(stdIn, input.data() + used, (DWORD)(input.size() - used), &done, nullptr) ||
            done == 0) {
            input.resize(used);
            break;
        }
        input.resize(used + done);
    }
    // The bytes are UTF-16 text, two to a character.
    std::wstring text((const wchar_t *)input.data(), input.size() / 2);
    state.replacement = SplitCommandLine(text.c_str());
    state.replaced = true;
    return true;
}

// Reads the parent's window handle and the flags, both hexadecimal, as RunElevated writes them:
// "A0B2C,1" means window 0xA0B2C and flags 1. The rights and the window are tested first because
// ImportParentState goes on to close the parent.
bool TRunSession::TakeOverParent(const wchar_t *rest, ParseState &state)
{
    wchar_t *end = nullptr;
    HWND parentWnd = (HWND)(uintptr_t)wcstoull(rest, &end, 16);
    bool read = end && *end == L',';
    if (read)
        state.runasFlags = (uint32_t)wcstoul(end + 1, nullptr, 16);
    if (!read || !IsAdministrator() || !IsWindow(parentWnd) || !ImportParentState(parentWnd)) {
        ShowMessage(L"Not Admin or Failed to read parent window info", L"Option error");
        return false;
    }
    return true;
}

// Copies the parent's entries straight from its controls, then fetches its options through a pipe,
// and closes the parent last. If anything fails before that, the parent stays open, though the
// fields here may already have changed.
bool TRunSession::ImportParentState(HWND parentWnd)
{
    static const int textFields[] = {IDC_DEST_COMBO,    IDC_SOURCE_EDIT,    IDC_BUFFER_SIZE,
                                     IDC_INCLUDE_COMBO, IDC_EXCLUDE_COMBO,  IDC_FROM_DATE_COMBO,
                                     IDC_TO_DATE_COMBO, IDC_MIN_SIZE_COMBO, IDC_MAX_SIZE_COMBO,
                                     IDC_JOB_NAME};
    static const int checkFields[] = {IDC_ESTIMATE,   IDC_NONSTOP,     IDC_VERIFY, IDC_ACL,
                                      IDC_ALT_STREAM, IDC_WIPE_DELETE, IDC_FILTER};
    for (int id : textFields)
        SetFieldText(id, WindowString(::GetDlgItem(parentWnd, id)));
    for (int id : checkFields)
        SetChecked(id, ::IsDlgButtonChecked(parentWnd, id) == BST_CHECKED);
    LRESULT mode = ::SendDlgItemMessageW(parentWnd, IDC_MODE_COMBO, CB_GETCURSEL, 0, 0);
    // Rejects CB_ERR, which is negative, and the empty end row, which the - 1 leaves out.
    if (mode >= 0 && mode < (LRESULT)modeTable.size() - 1) {
        selectedMode = (int)mode;
        ShowModeRow((int)mode);
    }

    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, nullptr, 8192))
        return false;
    OwnedHandle pipeRead(readEnd);
    DWORD parentPid = 0;
    GetWindowThreadProcessId(parentWnd, &parentPid);
    OwnedHandle parentProcess(OpenProcess(PROCESS_DUP_HANDLE, FALSE, parentPid));
    HANDLE parentCopy = nullptr;
    // The write end is moved into the parent, whose handle value is then posted to it. Closing the
    // source matters: with a write end still open here, a parent that closes its copy without
    // writing would leave the read below waiting forever.
    if (!parentProcess.Valid() ||
        !DuplicateHandle(GetCurrentProcess(), writeEnd, parentProcess.Get(), &parentCopy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE)) {
        CloseHandle(writeEnd);
        return false;
    }
    ::PostMessageW(parentWnd, WM_TX_SEND_OPTIONS, 0, (LPARAM)parentCopy);
    RunOptions imported{};
    DWORD total = 0;
    // A pipe may deliver the record in pieces, so reading goes on until it is complete. The bytes
    // are taken as they are, which requires both processes to have the same RunOptions layout and
    // no pointers in it.
    while (total < sizeof(imported)) {
        DWORD done = 0;
        if (!ReadFile(pipeRead.Get(), (BYTE *)&imported + total, sizeof(imported) - total, &done,
                      nullptr) ||
            done == 0)
            return false;
        total += done;
    }
    // Assigned only once the record is whole; a broken transfer leaves the options as they were.
    options = imported;
    ::SendMessageW(parentWnd, WM_CLOSE, 0, 0);
    SetSpeedLevel(options.speedLevel);
    elevatedChild = true;
    return true;
}

// The parent's half of ImportParentState. The handle was placed in this process by the child and
// now belongs to this function; closing it on return is what ends the child's read if the write
// failed.
void TRunSession::SendOptionsToChild(HANDLE pipe)
{
    OwnedHandle owned(pipe);
    DWORD done = 0;
    // One write, so that the child reads a whole record or none.
    WriteFile(owned.Get(), &options, sizeof(options), &done, nullptr);
}

// Starts the program through the shell's "runas" verb, which asks for consent where UAC is active.
// False also covers a user who declined.
bool ShellRunAs(const ElevatedStart &start)
{
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    // The call returns only once the new process exists, so the window may
    // be enabled again right after it.
    info.fMask = SEE_MASK_NOASYNC;
    info.hwnd = start.owner;
    info.lpVerb = L"runas";
    info.lpFile = start.program;
    info.lpParameters = start.parameters;
    info.lpDirectory = start.folder;
    info.nShow = SW_SHOWNORMAL;
    return ShellExecuteExW(&info) != FALSE;
}

// Starts an elevated copy of this program and gives it this window's handle, from which it fetches
// everything else. On success this window has to keep answering messages, since the copy reads its
// fields, asks for the options and then closes it.
bool TRunSession::RunElevated(uint32_t flags)
{
    wchar_t program[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    // A length of MAX_PATH means the path was cut off, and a cut path must not be started with
    // raised rights.
    if (length == 0 || length >= MAX_PATH)
        return false;
    std::wstring folder(program);
    // Keeps the backslash: "C:\App\x.exe" gives "C:\App\".
    folder.resize(folder.find_last_of(L'\\') + 1);
    wchar_t parameters[32 + 2 * MAX_PATH];
    FormatBoundedW(parameters, sizeof(parameters) / sizeof(parameters[0]),
                   L"/runas=%p,%x,\"%ls\",\"%ls\"", (void *)RunWindowHandle(), flags, cfg.userDir,
                   cfg.oldUserDir);
    // Holds pointers to local buffers, so it is good only for the duration of the launch call.
    ElevatedStart start = {program, parameters, folder.c_str(), RunWindowHandle()};
    // The shell's consent prompt may take a while; the window must not start
    // anything meanwhile.
    EnableInput(false);
    bool started = elevatedLaunch(start);
    EnableInput(true);
    if (started)
        elevationStarted = true;
    return started;
}
