// The work of setup behind its dialog: install and update, extraction and
// uninstall, with the facts they share (the options, the payload, the
// recorded installation) in one context.
#pragma once
#include <windows.h>

#include "installer/SetupOptions.h"

#include "foundation/PacketDict.h"

#include <string>

class TWin;

struct SetupContext {
    InstallOptions options;
    PacketDict payload;
    // The running setup's file and folder.
    std::wstring ownPath;
    std::wstring ownFolder;
    // The folder the registry records as installed; empty when none.
    std::wstring installedDir;
    // The main dialog; message boxes belong to it and elevation hides it.
    TWin *dialog = nullptr;
    // The payload has entries but fails its check.
    bool payloadBroken = false;
    // "/r" came with "/DIR=".
    bool uninstallWithDir = false;
    // Whether the run had an error to report: silent runs then exit with -1.
    bool failed = false;
};

// How a flow ended: the dialog closes after Done and Failed, stays open
// after Cancelled and Elevated (the elevated copy closes it).
enum class FlowEnd { Done, Failed, Cancelled, Elevated };

FlowEnd Install(SetupContext &context, std::wstring target);
FlowEnd Extract(SetupContext &context);
FlowEnd Uninstall(SetupContext &context);

// The "Path" value of the application key; empty when none.
std::wstring ReadInstalledDir();
// The user profile joined with "Tarvonex", else the program-files folder's.
std::wstring DefaultInstallDir();
// "Programs" and "Desktop" of the user's shell folders, where not given.
void ReadShellFolders(InstallOptions &options);
// Whether setup must elevate to write to `folder`: a protected folder on
// Windows 6.0 or later without administrator rights.
bool NeedsElevation(const std::wstring &folder);
// Starts setup again with administrator rights and every choice on its
// command line; false (reported) when the shell could not start it.
bool Elevate(SetupContext &context, const std::wstring &target);
// Whether `entry` is the known name `name` or that name followed by a dot and
// more (a rotated busy file), without regard to case; a dot in `name` stands
// for any character.
bool MatchesKnownName(const wchar_t *entry, const wchar_t *name);
// Deletes the known files of `folder`; true when nothing but known entries
// remain.
bool CleanFolder(const wchar_t *folder);
