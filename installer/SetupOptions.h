// The installer's choices: one record filled from the command line, the main
// dialog or the list an elevated copy receives, the command-line parser with
// its usage text, and the elevation list in both directions.
#pragma once
#include <windows.h>

#include <string>

enum SetupMode { MODE_INSTALL = 0, MODE_UNINSTALL = 1 };

struct InstallOptions {
    int mode = MODE_INSTALL;
    bool programMenu = true;
    bool desktopLink = true;
    bool registerApp = true;
    bool elevatedChild = false;
    bool update = false;
    bool silent = false;
    bool extract = false;
    bool x64 = true;
    bool subdir = true;
    // "/DIR=" as given; empty when not given.
    std::wstring dir;
    // Filled by the elevation list, else read from the registry later.
    std::wstring programsFolder;
    std::wstring desktopFolder;
    std::wstring userDataDir;
    std::wstring virtualStoreDir;
    HWND parentWindow = nullptr;
};

// What parsing the command line found.
enum class ParseResult {
    Ok,
    Usage,        // "/h": the usage text alone
    Unrecognized, // `subject` holds the argument
    RunasFormat,  // an elevation list that ends early
};

struct ParsedCommandLine {
    ParseResult result = ParseResult::Ok;
    std::wstring subject;
    // "/r" together with "/DIR=".
    bool uninstallWithDir = false;
};

// Fills `options` from the arguments after the program name (`args[0]` is the
// first option); `isAdmin` says whether an elevation list may be honoured.
// `runasList`, when given, is the list as the raw command line holds it
// (RawRunasList): splitting the command line drops the quotes that protect
// commas inside its folders.
ParsedCommandLine ParseSetupArgs(wchar_t **args, int count, bool isAdmin, InstallOptions &options,
                                 const wchar_t *runasList = nullptr);
// The text after "/runas=" in `commandLine` up to the first blank outside
// double quotes, quotes kept; empty when there is none.
std::wstring RawRunasList(const wchar_t *commandLine);

extern const wchar_t SETUP_USAGE_TEXT[];
extern const wchar_t UNRECOGNIZED_OPTION_FORMAT[];

// The "/runas=..." argument that hands every choice to the elevated copy, with
// the target folder `targetDir`.
std::wstring BuildRunasArgument(const InstallOptions &options, HWND parentDialog,
                                const std::wstring &targetDir);
// Reads the list after "/runas=" into `options` (the target folder into
// `options.dir`); false when it ends early.
bool ParseRunasList(const wchar_t *list, InstallOptions &options);
