// The process start shared by the engine's helpers: the same executable, one
// internal first argument, the inherited handles by value.
#include "engine/HelperProcess.h"

#include <cstdint>
#include <cwchar>
#include <new>

#include "foundation/Paths.h"

namespace {

constexpr size_t HANDLE_TEXT = 17; // a space and at most sixteen hex digits

void MakeInheritable(const HANDLE *handles, size_t count, bool inherit)
{
    for (size_t i = 0; i < count; i++)
        SetHandleInformation(handles[i], HANDLE_FLAG_INHERIT, inherit ? HANDLE_FLAG_INHERIT : 0);
}

// Writes the quoted program path, the argument and each handle as a space and hex digits, so a
// handle of 0x1a4 becomes " 1a4". ParseHelperHandles reads this same layout back in the helper;
// the two must change together.
bool FormatCommandLine(const wchar_t *program, const wchar_t *argument, const HANDLE *handles,
                       size_t count, wchar_t *commandLine, size_t capacity)
{
    int used = swprintf(commandLine, capacity, L"\"%ls\" %ls", program, argument);
    for (size_t i = 0; used > 0 && i < count; i++) {
        int more = swprintf(commandLine + used, capacity - size_t(used), L" %llx",
                            (unsigned long long)(uintptr_t)handles[i]);
        // A negative result means the text did not fit; keeping -1 ends the loop and makes the
        // function return false.
        used = more < 0 ? -1 : used + more;
    }
    return used > 0;
}

} // namespace

HANDLE StartHelperProcess(const wchar_t *argument, const HANDLE *handles, size_t count)
{
    // The command line buffer has room for this many handles and no more.
    if (count > HELPER_MAX_HANDLES)
        return nullptr;
    const size_t capacity = LONG_PATH_SIZE + 64 + HELPER_MAX_HANDLES * HANDLE_TEXT;
    // Both texts are too large for a thread's stack.
    wchar_t *program = new (std::nothrow) wchar_t[LONG_PATH_SIZE + capacity];
    if (!program)
        return nullptr;
    // Both texts share one allocation, so deleting `program` frees the command line too.
    wchar_t *commandLine = program + LONG_PATH_SIZE;
    DWORD length = GetModuleFileNameW(nullptr, program, LONG_PATH_SIZE);
    SIZE_T listBytes = 0;
    // Called without a list, this only reports the size needed; its failure is expected.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listBytes);
    alignas(8) BYTE listMemory[256];
    auto *list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory);
    // A length equal to the buffer size means the path was cut off. The list is initialised last,
    // so this early exit has no list to delete.
    if (length == 0 || length >= DWORD(LONG_PATH_SIZE) || listBytes > sizeof(listMemory) ||
        !FormatCommandLine(program, argument, handles, count, commandLine, capacity) ||
        !InitializeProcThreadAttributeList(list, 1, 0, &listBytes)) {
        delete[] program;
        return nullptr;
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    // No standard handles: a helper writes nothing, and a test's output pipe
    // must not stay open in it.
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.lpAttributeList = list;
    PROCESS_INFORMATION process{};
    // The list limits what is inherited to these; they are inheritable only
    // while the helper starts.
    MakeInheritable(handles, count, true);
    bool started = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                             const_cast<HANDLE *>(handles), count * sizeof(HANDLE),
                                             nullptr, nullptr) &&
                   CreateProcessW(program, commandLine, nullptr, nullptr, TRUE,
                                  EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr, nullptr,
                                  &startup.StartupInfo, &process);
    // Runs whether or not the start succeeded, and leaves the handles non-inheritable even if they
    // were inheritable before the call.
    MakeInheritable(handles, count, false);
    DeleteProcThreadAttributeList(list);
    delete[] program;
    if (!started)
        return nullptr;
    CloseHandle(process.hThread);
    // The caller owns this process handle and must close it.
    return process.hProcess;
}

// On false, some elements of `handles` may already have been written.
bool ParseHelperHandles(const wchar_t *commandLine, const wchar_t *argument, HANDLE *handles,
                        size_t count)
{
    const wchar_t *at = commandLine;
    if (*at == L'"') {
        at = wcschr(at + 1, L'"');
        if (!at)
            return false;
        at++;
    } else {
        while (*at && *at != L' ' && *at != L'\t')
            at++;
    }
    while (*at == L' ' || *at == L'\t')
        at++;
    const size_t argumentLength = wcslen(argument);
    // The space must follow directly, so a longer word that merely begins with `argument` is
    // refused, as is a command line that ends after it.
    if (wcsncmp(at, argument, argumentLength) != 0 || at[argumentLength] != L' ')
        return false;
    at += argumentLength;
    for (size_t i = 0; i < count; i++) {
        wchar_t *end = nullptr;
        unsigned long long value = wcstoull(at, &end, 16);
        // Fails when no hex digits follow or the value is zero, so a null handle is never handed
        // on. Text after the last expected handle is ignored.
        if (end == at || value == 0)
            return false;
        handles[i] = reinterpret_cast<HANDLE>(uintptr_t(value));
        at = end;
    }
    return true;
}
