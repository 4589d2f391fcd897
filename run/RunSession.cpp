// Building a run session: the settings (the parent's, for an elevated copy
// that takes a window over), the interface language, the mode table and the
// run options that the settings preset; and the start conditions of the
// process (an installer's run, a services session).
#include "run/RunSession.h"

#include "foundation/Rights.h"
#include "foundation/SystemInfo.h"
#include "foundation/Text.h"
#include "resources/LangResources.h"

namespace {

// Windows that run as services live in session 0; nobody can see a window there.
bool InServicesSession()
{
    DWORD session = 0;
    return ProcessIdToSessionId(GetCurrentProcessId(), &session) && session == 0;
}

bool IsSoleInstallArgument(const std::vector<std::wstring> &args)
{
    return args.size() == 2 && _wcsicmp(args[1].c_str(), L"/install") == 0;
}

// The "/runas=" option among the leading options names the parent's settings
// directories in its third and fourth (double-quoted) fields.
bool FindParentSettingsDirs(const std::vector<std::wstring> &args, std::wstring &iniDir,
                            std::wstring &oldDir)
{
    static const wchar_t prefix[] = L"/runas=";
    for (size_t i = 1; i < args.size() && args[i][0] == L'/'; i++) {
        if (_wcsnicmp(args[i].c_str(), prefix, wcslen(prefix)) != 0)
            continue;
        const std::wstring &arg = args[i];
        std::vector<std::wstring> quoted;
        for (size_t pos = arg.find(L'"'); pos != std::wstring::npos;) {
            size_t end = arg.find(L'"', pos + 1);
            if (end == std::wstring::npos)
                break;
            quoted.push_back(arg.substr(pos + 1, end - pos - 1));
            pos = arg.find(L'"', end + 1);
        }
        if (quoted.size() < 2)
            return false;
        iniDir = quoted[0];
        oldDir = quoted[1];
        return true;
    }
    return false;
}

} // namespace

TRunSession::TRunSession(const std::vector<std::wstring> &args)
{
    startArgs = args;
    if (IsSoleInstallArgument(args)) {
        options.installRun = 1;
        startArgs.resize(1);
    }
    if (IsWindowsAtLeast(6, 0) && InServicesSession()) {
        options.noUi = 1;
        options.noConfirmStop = 1;
        options.noConfirmDel = 1;
    }
    std::wstring iniDir, oldDir;
    bool fromParent = IsWindowsAtLeast(6, 0) && IsAdministrator() && IsUacEnabled() &&
                      FindParentSettingsDirs(startArgs, iniDir, oldDir);
    if (fromParent) {
        cfg.Load(iniDir.c_str(), oldDir.c_str());
        // A non-elevated Explorer must still be able to drop files on us.
        AllowWindowMessage(WM_DROPFILES);
        AllowWindowMessage(WM_COPYDATA);
        AllowWindowMessage(0x0049);
    } else {
        cfg.Load();
    }
    uiLang = cfg.lcid == 1033 ? englishResources : koreanResources;
    SetUiLanguage(MAKELCID(uiLang, SORT_DEFAULT));
    cfg.SetBuiltinActionTitles();
    modeTable = FilterModeTable(cfg.moveAttr != 0, cfg.testMode != 0);

    options.speedLevel = cfg.speedLevel;
    options.notifyFlags = cfg.finishNotify;
    options.diskMode = cfg.diskMode;
    options.skipEmptyDir = cfg.skipEmptyDir;
    options.forceStart = cfg.forceStart;
    WStrCopyN(options.errLogPath, cfg.errLogPath, RUN_OPTION_PATH_SIZE);
    options.errLog = cfg.isErrLog;
    options.utf8Log = cfg.isUtf8Log;
    options.fileLog = cfg.fileLogMode;
    options.reparse = cfg.reparse;
    options.linkDest = cfg.linkDest;
    options.linkHashSize = cfg.maxLinkHash;
    options.recreate = cfg.recreate;
    options.extendFilter = cfg.extendFilter;
    options.success = 1;
    options.dstGrace = cfg.dlsvt;
    GetLocalTime(&runStart);
}
