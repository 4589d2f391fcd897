// The command line and the standard-input text of a run started from the
// menus, and the start of the program with that text on a pipe.
#include "ProgramStart.h"

#include "../ShellExtExports.h"

#include <cwchar>

ProgramLauncher programLauncher = StartWithInput;

namespace {
// The program reads its arguments only after starting; the pipe need not hold
// them all, the write waits for the reader.
constexpr DWORD pipeBytes = 64 * 1024;

void AppendQuoted(std::wstring &text, const wchar_t *prefix, const std::wstring &path)
{
    text += L' ';
    text += prefix;
    text += L'"';
    text += path;
    text += L'"';
}

bool WriteAll(HANDLE pipe, const std::wstring &text)
{
    const BYTE *data = (const BYTE *)text.data();
    size_t left = text.size() * sizeof(wchar_t);
    while (left > 0) {
        DWORD done = 0;
        DWORD chunk = left > pipeBytes ? pipeBytes : (DWORD)left;
        if (!WriteFile(pipe, data, chunk, &done, nullptr) || done == 0)
            return false;
        data += done;
        left -= done;
    }
    return true;
}
} // namespace

uint32_t RunFlagWord(uint32_t menuFlags, bool fromContextMenu)
{
    return (menuFlags & MENU_RUN_OPTIONS) | (fromContextMenu ? MENU_FROM_CONTEXT_MENU : 0);
}

std::wstring ArgumentText(RunKind kind, const std::vector<std::wstring> &sources,
                          const std::wstring &destination)
{
    static const wchar_t *const modeOptions[] = {L"/cmd=diff", L"/cmd=move", L"/cmd=delete"};
    std::wstring text = modeOptions[kind];
    for (const std::wstring &source : sources)
        AppendQuoted(text, L"", source);
    if (!destination.empty()) {
        std::wstring folder = destination;
        if (folder.back() != L'\\')
            folder += L'\\';
        AppendQuoted(text, L"/to=", folder);
    }
    return text;
}

ProgramStart MakeProgramStart(const std::wstring &programDir, uint32_t flagWord,
                              const std::wstring &arguments)
{
    ProgramStart start;
    start.program = programDir + L"\\Tarvonex.exe";
    wchar_t option[40];
    swprintf(option, 40, L" /tx_shell_ext1=%x", flagWord);
    start.commandLine = L"\"" + start.program + L"\"" + option;
    start.input = arguments;
    return start;
}

bool StartWithInput(const ProgramStart &start)
{
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, pipeBytes))
        return false;
    // Only the program's end is inherited.
    SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = readEnd;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    std::wstring commandLine = start.commandLine;
    wchar_t folder[MAX_PATH];
    std::wstring programDir = start.program.substr(0, start.program.rfind(L'\\'));
    wcsncpy(folder, programDir.c_str(), MAX_PATH - 1);
    folder[MAX_PATH - 1] = 0;
    bool started = CreateProcessW(start.program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                  0, nullptr, folder, &startup, &process) != FALSE;
    CloseHandle(readEnd);
    if (started) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        // A program that ends before reading everything closes its end and
        // the write fails; the run is then the program's own to report.
        WriteAll(writeEnd, start.input);
    }
    CloseHandle(writeEnd);
    return started;
}
