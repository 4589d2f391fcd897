// Performing the selected post-process action at the end of a run: its sound,
// its commands (optionally waited for) and the power step behind a grace
// period. The power call itself sits behind a replaceable function.
#include <windows.h>

#include "foundation/Rights.h"
#include "foundation/Shell.h"
#include "resources/LangResources.h"
#include "resources/ResourceIds.h"
#include "run/RunSession.h"

namespace {

// Splits at `separator` outside double quotes; the quotes stay, pieces are
// trimmed of blanks and empty pieces dropped.
std::vector<std::wstring> SplitKeepingQuotes(const std::wstring &text, wchar_t separator)
{
    std::vector<std::wstring> pieces;
    std::wstring piece;
    bool quoted = false;
    // Trims and stores the current piece; one made up only of blanks is dropped, so runs of
    // separators and a trailing `;` yield nothing.
    auto flush = [&]() {
        size_t first = piece.find_first_not_of(L" \t");
        if (first != std::wstring::npos)
            pieces.push_back(piece.substr(first, piece.find_last_not_of(L" \t") - first + 1));
        piece.clear();
    };
    for (wchar_t ch : text) {
        if (ch == L'"')
            quoted = !quoted;
        // Splitting on a space also splits on tabs. An unclosed quote keeps `quoted` set, so the
        // rest of the text stays in one piece.
        bool splits = !quoted && (ch == separator || (separator == L' ' && ch == L'\t'));
        if (splits)
            flush();
        else
            piece += ch;
    }
    // The last piece has no separator after it and would be lost without this call.
    flush();
    return pieces;
}

// Strips one enclosing pair of quotes; the size check keeps a lone `"` from counting as both ends.
std::wstring Unquoted(const std::wstring &word)
{
    if (word.size() >= 2 && word.front() == L'"' && word.back() == L'"')
        return word.substr(1, word.size() - 2);
    return word;
}

} // namespace

bool SystemPowerAction(PowerKind kind, bool force)
{
    // Windows leaves the shutdown privilege disabled in a process token by default, and the calls
    // below need it enabled.
    EnablePrivilege(SE_SHUTDOWN_NAME);
    switch (kind) {
    case POWER_STANDBY:
        // TRUE asks for suspend, FALSE in the next case for hibernation.
        return SetSystemPowerState(TRUE, force) != FALSE;
    case POWER_HIBERNATE:
        return SetSystemPowerState(FALSE, force) != FALSE;
    case POWER_SHUTDOWN:
        // Local machine, no message, zero timeout, no restart: the grace period has already run in
        // PowerCountdown.
        return InitiateSystemShutdownExW(nullptr, nullptr, 0, force, FALSE,
                                         SHTDN_REASON_MAJOR_APPLICATION |
                                             SHTDN_REASON_FLAG_PLANNED) != FALSE;
    }
    return false;
}

// Runs the `;`-separated commands in order. For example, `"C:\a b\x.exe" /q "d e"; y` starts `C:\a
// b\x.exe` with parameters `/q "d e"`, then `y` without any. With `wait`, each command must end
// before the next one starts.
void TRunSession::RunPostCommands(const std::wstring &commands, bool wait)
{
    for (const std::wstring &command : SplitKeepingQuotes(commands, L';')) {
        std::vector<std::wstring> words = SplitKeepingQuotes(command, L' ');
        if (words.empty())
            continue;
        // Only the program loses its quotes, as lpFile takes a bare path; the parameters keep
        // theirs so that the started program can still tell its arguments apart.
        std::wstring program = Unquoted(words[0]);
        std::wstring parameters;
        for (size_t i = 1; i < words.size(); i++) {
            if (i > 1)
                parameters += L' ';
            parameters += words[i];
        }
        // Recorded before the launch, so the entry is there whether or not the start succeeds.
        startedCommands.push_back(parameters.empty() ? program : program + L" " + parameters);
        SHELLEXECUTEINFOW exec = {};
        exec.cbSize = sizeof(exec);
        exec.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
        exec.hwnd = RunWindowHandle();
        exec.lpFile = program.c_str();
        exec.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
        exec.nShow = SW_SHOWNORMAL;
        // A successful call can still return no process, for instance when a running program takes
        // over the document. There is nothing to wait for then, and the next command follows.
        if (!ShellExecuteExW(&exec) || !exec.hProcess)
            continue;
        // SEE_MASK_NOCLOSEPROCESS makes the caller responsible for closing this handle; closing it
        // does not end the program.
        OwnedHandle process(exec.hProcess);
        if (!wait)
            continue;
        std::wstring before = FieldText(IDC_STATUS_PANE);
        SetFieldText(IDC_STATUS_PANE, before + L"\r\n완료 작업을 기다립니다...");
        // The loop below delivers window messages, so input is off to keep the user from starting
        // something else in the meantime.
        EnableInput(false);
        // Short slices keep the window answering while the command runs.
        while (WaitForSingleObject(process.Get(), 100) == WAIT_TIMEOUT) {
            while (DeliverOneMessage()) {
            }
        }
        EnableInput(true);
        SetFieldText(IDC_STATUS_PANE, before);
    }
}

// Returns whether the power step may proceed; a grace period of 0 proceeds without showing a
// dialog.
bool TRunSession::PowerCountdown(const PostAction &action)
{
    if (action.graceSec <= 0)
        return true;
    UINT textId = (action.flags & ACTION_STANDBY)     ? IDS_ENTERING_STANDBY
                  : (action.flags & ACTION_HIBERNATE) ? IDS_ENTERING_HIBERNATION
                                                      : IDS_SHUTTING_DOWN;
    // The power step goes ahead unless the user cancelled the countdown.
    return CountdownDialog(action.graceSec, textId) == IDOK;
}

void TRunSession::RunPostAction(bool closing)
{
    if (selectedAction < 0 || selectedAction >= (int)cfg.actions.size())
        return;
    // A copy, so the settings used here stay the same while the waits below deliver messages.
    const PostAction action = cfg.actions[selectedAction];
    const bool error = RunEndedWithErrors();
    if (!action.sound.empty() && (!(action.flags & ACTION_SOUND_ON_ERROR) || error))
        PlaySoundFile(action.sound.c_str(), closing);
    if (!action.cmd.empty()) {
        bool onError = (action.flags & ACTION_CMD_ON_ERROR) != 0;
        bool onSuccess = (action.flags & ACTION_CMD_ON_SUCCESS) != 0;
        // With neither flag set the commands run after any outcome; with both set they do too,
        // since one of the two conditions always matches.
        if ((!onError && !onSuccess) || (onSuccess && !error) || (onError && error))
            RunPostCommands(action.cmd, (action.flags & ACTION_WAIT_CMD) != 0);
    }
    // A negative grace period turns the power step off, unlike 0, which means no delay.
    if (!(action.flags & ACTION_POWER_MASK) || action.graceSec < 0)
        return;
    if (error && (action.flags & ACTION_SKIP_POWER_ON_ERROR))
        return;
    if (!PowerCountdown(action))
        return;
    // Standby wins over hibernation, and shutdown is what remains; PowerCountdown picks its text
    // in the same order, so keep the two in step.
    PowerKind kind = (action.flags & ACTION_STANDBY)     ? POWER_STANDBY
                     : (action.flags & ACTION_HIBERNATE) ? POWER_HIBERNATE
                                                         : POWER_SHUTDOWN;
    powerAction(kind, (action.flags & ACTION_FORCE_POWER) != 0);
}
