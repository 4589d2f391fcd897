// Extracting the package into a folder without installing it: the folder
// from the command line or the folder browser, a new subfolder named for the
// version and variant, then every file the package carries.
#include "installer/SetupFlow.h"

#include "installer/Payload.h"
#include "installer/SetupDialogs.h"
#include "installer/SetupMessages.h"
#include "installer/SetupResourceIds.h"

#include "foundation/Paths.h"
#include "foundation/Shell.h"
#include "foundation/Window.h"

#include <vector>

namespace {

std::wstring CurrentFolder()
{
    // On the heap, since LONG_PATH_SIZE characters would be a large stack array.
    std::vector<wchar_t> folder(LONG_PATH_SIZE, L'\0');
    DWORD len = GetCurrentDirectoryW(LONG_PATH_SIZE, folder.data());
    // GetCurrentDirectoryW returns 0 on failure and the size it needs when the buffer is too
    // small, so both cases fall back to ".".
    return len && len < LONG_PATH_SIZE ? folder.data() : L".";
}

} // namespace

FlowEnd Extract(SetupContext &context)
{
    InstallOptions &options = context.options;
    // Only a silent run is turned away here; for a user, ApplyMode hides the Extract button while
    // the payload is empty.
    if (context.payload.Count() == 0 && options.silent) {
        context.failed = true;
        WriteConsoleText(SetupText(IDS_NO_CONTENTS));
        return FlowEnd::Failed;
    }
    std::wstring folder;
    if (options.silent)
        folder = options.dir.empty() ? CurrentFolder() : options.dir;
    else if (!BrowseForExtractFolder(context.dialog, folder, options.x64))
        return FlowEnd::Cancelled;
    // Joining the subfolder below adds its own backslash: "D:\out\" becomes "D:\out". The size
    // check keeps a lone "\".
    while (folder.size() > 1 && folder.back() == L'\\')
        folder.pop_back();
    if (options.subdir) {
        wchar_t name[MAX_PATH];
        // When no name can be formed, the files go straight into the chosen folder.
        if (ExtractFolderName(context.payload, options.x64, name, MAX_PATH))
            folder += std::wstring(L"\\") + name;
    }
    // ExtractPayloadTo writes up to LONG_PATH_SIZE units here to name what failed.
    std::vector<wchar_t> failedPath(LONG_PATH_SIZE, L'\0');
    bool needsReboot = false;
    if (!ExtractPayloadTo(context.payload, folder.c_str(), options.x64, needsReboot,
                          failedPath.data())) {
        context.failed = true;
        ReportError(context.dialog->hWnd, options.silent, SetupText(IDS_CANT_COPY_FILE),
                    failedPath.data());
        return FlowEnd::Failed;
    }
    if (!options.silent)
        ShowInExplorer(folder.c_str());
    return FlowEnd::Done;
}
