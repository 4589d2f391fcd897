// Parsing the installer's command line and the elevation list. Options are
// compared without regard to case and parsing stops at the first argument that
// is not an option.
#include "installer/SetupOptions.h"

#include "foundation/Text.h"

#include <cwchar>
#include <cwctype>
#include <vector>

// Turns setup's command line into InstallOptions and carries those choices into an elevated copy
// through one "/runas=" argument. ParseSetupArgs walks the arguments, leaves plain options to
// ApplyFlag and, for an administrator, hands the list to ParseRunasList. BuildRunasArgument writes
// that list by position and ParseRunasList reads it by the same positions, so the order in both
// and RUNAS_FIELD_COUNT must change together. RawRunasList fetches the list with its quotes still
// in place, because they keep a comma inside a folder name from splitting a field.
const wchar_t SETUP_USAGE_TEXT[] =
    L"\r\n USAGE: \r\n \t/SILENT ... silent install/uninstall\r\n \t/DIR=<dir> ... setup/target "
    L"dir\r\n\r\n \t/NOPROG ... no create program menu\r\n \t/NODESK ... no create desktop "
    L"shortcut\r\n \t/NOAPP  ... no register application to OS\r\n\r\n \t/EXTRACT   ... extract "
    L"files\r\n \t/EXTRACT32 ... extract 32bit files\r\n \t/EXTRACT64 ... extract 64bit "
    L"files\r\n \t/NOSUBDIR  ... no create subdir with /EXTRACT \r\n\r\n \t/r ... uninstall\r\n ";
const wchar_t UNRECOGNIZED_OPTION_FORMAT[] = L"Unrecognized option: %s";

namespace {

constexpr wchar_t DIR_PREFIX[] = L"/DIR=";
constexpr wchar_t RUNAS_PREFIX[] = L"/runas=";
// sizeof counts the terminating zero, hence the minus one: L"/DIR=" is 6 units long, the prefix 5.
constexpr size_t DIR_PREFIX_LEN = sizeof(DIR_PREFIX) / sizeof(wchar_t) - 1;
constexpr size_t RUNAS_PREFIX_LEN = sizeof(RUNAS_PREFIX) / sizeof(wchar_t) - 1;
// The handle, the mode, the child flag, two flags, five folders and six flags.
constexpr int RUNAS_FIELD_COUNT = 16;

bool HasPrefix(const wchar_t *arg, const wchar_t *prefix, size_t len)
{
    return _wcsnicmp(arg, prefix, len) == 0;
}

// Sets the flag a plain option names; false for anything else.
bool ApplyFlag(const wchar_t *arg, InstallOptions &options)
{
    struct Flag {
        const wchar_t *name;
        bool InstallOptions::*field;
        bool value;
    };
    static const Flag flags[] = {
        {L"/UPDATE", &InstallOptions::update, true},
        {L"/SILENT", &InstallOptions::silent, true},
        {L"/NOPROG", &InstallOptions::programMenu, false},
        {L"/NODESK", &InstallOptions::desktopLink, false},
        {L"/NOAPP", &InstallOptions::registerApp, false},
        {L"/NOSUBDIR", &InstallOptions::subdir, false},
    };
    for (const Flag &flag : flags) {
        if (_wcsicmp(arg, flag.name) == 0) {
            options.*flag.field = flag.value;
            // An update also drops both shortcuts; among the options only a later "/runas=" list
            // can turn them on again.
            if (flag.field == &InstallOptions::update) {
                options.programMenu = false;
                options.desktopLink = false;
            }
            return true;
        }
    }
    if (_wcsicmp(arg, L"/r") == 0) {
        options.mode = MODE_UNINSTALL;
        return true;
    }
    if (_wcsicmp(arg, L"/EXTRACT") == 0 || _wcsicmp(arg, L"/EXTRACT64") == 0 ||
        _wcsicmp(arg, L"/EXTRACT32") == 0) {
        options.extract = true;
        // "/EXTRACT" is 8 characters, so index 8 holds the terminating zero, '6' or '3'; the bare
        // form leaves x64 as it was.
        if (arg[8])
            options.x64 = arg[8] == L'6';
        return true;
    }
    // Only the relaunched temporary copy carries it; it changes nothing here.
    return _wcsicmp(arg, L"/TEMPDIR") == 0;
}

// Splits at commas outside double quotes and drops the quotes.
std::vector<std::wstring> SplitRunasFields(const wchar_t *list)
{
    // Starting with one field makes n unquoted commas yield n + 1 fields: "C:\a,b",1 gives C:\a,b
    // and 1, and an empty list gives one empty field.
    std::vector<std::wstring> fields(1);
    bool quoted = false;
    for (const wchar_t *p = list; *p; ++p) {
        if (*p == L'"')
            quoted = !quoted;
        else if (*p == L',' && !quoted)
            fields.emplace_back();
        else
            fields.back() += *p;
    }
    return fields;
}

} // namespace

std::wstring RawRunasList(const wchar_t *commandLine)
{
    for (const wchar_t *p = commandLine; *p; ++p) {
        // The prefix counts only at the start or after a blank or quote, so one in the middle of a
        // word is passed over.
        if (!HasPrefix(p, RUNAS_PREFIX, RUNAS_PREFIX_LEN) ||
            (p > commandLine && p[-1] != L' ' && p[-1] != L'\t' && p[-1] != L'"'))
            continue;
        std::wstring list;
        bool quoted = false;
        for (p += RUNAS_PREFIX_LEN; *p && (quoted || (*p != L' ' && *p != L'\t')); ++p) {
            if (*p == L'"')
                quoted = !quoted;
            list += *p;
        }
        return list;
    }
    return {};
}

ParsedCommandLine ParseSetupArgs(wchar_t **args, int count, bool isAdmin, InstallOptions &options,
                                 const wchar_t *runasList)
{
    ParsedCommandLine parsed;
    // An empty argument ends the loop too. `args` must begin past the program's name, which would
    // otherwise stop parsing at once.
    for (int i = 0; i < count && args[i][0] == L'/'; ++i) {
        const wchar_t *arg = args[i];
        if (ApplyFlag(arg, options))
            continue;
        if (HasPrefix(arg, DIR_PREFIX, DIR_PREFIX_LEN)) {
            options.dir = arg + DIR_PREFIX_LEN;
            continue;
        }
        // Only an administrator's process may take choices from a list that
        // any caller could have written.
        if (isAdmin && HasPrefix(arg, RUNAS_PREFIX, RUNAS_PREFIX_LEN)) {
            // The raw list is preferred since argument splitting has removed the quotes from
            // `arg`.
            if (!ParseRunasList(runasList ? runasList : arg + RUNAS_PREFIX_LEN, options)) {
                parsed.result = ParseResult::RunasFormat;
                return parsed;
            }
            continue;
        }
        // A "/runas=" without administrator rights ends up here as unrecognized. Options applied
        // before the stop remain set.
        parsed.result = _wcsicmp(arg, L"/h") == 0 ? ParseResult::Usage : ParseResult::Unrecognized;
        parsed.subject = arg;
        return parsed;
    }
    // Done after the loop so that it holds for any order of options and for an extract flag that
    // came from the list.
    if (options.extract) {
        options.update = true;
        options.silent = true;
        options.programMenu = false;
        options.desktopLink = false;
        options.registerApp = false;
    }
    parsed.uninstallWithDir = options.mode == MODE_UNINSTALL && !options.dir.empty();
    return parsed;
}

std::wstring BuildRunasArgument(const InstallOptions &options, HWND parentDialog,
                                const std::wstring &targetDir)
{
    // Uninstall sends a filler, which keeps the later fields at their positions.
    const wchar_t *virtualStore =
        options.mode == MODE_UNINSTALL ? L"dummy" : options.virtualStoreDir.c_str();
    return FormatTmpW(L"/runas=%p,%d,%d,%d,%d,\"%s\",\"%s\",\"%s\",\"%s\",\"%s\",%d,%d,%d,%d,%d,%d",
                      (void *)parentDialog, options.mode, 1, options.programMenu,
                      options.desktopLink, options.programsFolder.c_str(),
                      options.desktopFolder.c_str(), targetDir.c_str(), options.userDataDir.c_str(),
                      virtualStore, options.update, options.silent, options.extract, options.x64,
                      options.registerApp, options.subdir);
}

bool ParseRunasList(const wchar_t *list, InstallOptions &options)
{
    std::vector<std::wstring> fields = SplitRunasFields(list);
    // Checked before anything is stored, so a short list leaves `options` untouched; surplus
    // fields are ignored.
    if ((int)fields.size() < RUNAS_FIELD_COUNT)
        return false;
    // An empty or non-numeric field reads as 0 and so as false.
    auto flag = [&](int index) { return wcstol(fields[index].c_str(), nullptr, 10) != 0; };
    // Base 16 because %p writes the handle in hexadecimal.
    options.parentWindow = (HWND)(uintptr_t)wcstoull(fields[0].c_str(), nullptr, 16);
    options.mode = flag(1) ? MODE_UNINSTALL : MODE_INSTALL;
    options.elevatedChild = flag(2);
    options.programMenu = flag(3);
    options.desktopLink = flag(4);
    options.programsFolder = fields[5];
    options.desktopFolder = fields[6];
    // Replaces the folder of an earlier "/DIR="; one that follows the list wins instead.
    options.dir = fields[7];
    options.userDataDir = fields[8];
    options.virtualStoreDir = fields[9];
    options.update = flag(10);
    options.silent = flag(11);
    options.extract = flag(12);
    options.x64 = flag(13);
    options.registerApp = flag(14);
    options.subdir = flag(15);
    return true;
}
