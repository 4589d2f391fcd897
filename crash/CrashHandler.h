// The crash handler: on an exception nothing handles (or an invalid argument
// to a runtime function) it appends a report to the exception log, writes a
// minidump beside it and tells the user where both files are.
#pragma once
#include <windows.h>

// Records the handler's state and installs the process-wide unhandled-exception
// filter, the runtime's invalid-argument handler and the dump-exclusion hooks
// of VBuf. `title` is the message caption and the report's heading;
// `messageFormat` has two "%s" (or "%ls") for the log and dump paths. A null or
// empty `logPath` means the program file's path with its extension replaced by
// "_exception.log"; a null or empty `dumpPath` writes no dump. False when a
// path does not fit the handler's buffers or the handler is already installed
// (the first installation stays in force).
bool InstallCrashHandler(const wchar_t *title, const wchar_t *messageFormat, const wchar_t *logPath,
                         const wchar_t *dumpPath);

// The address ranges left out of crash dumps (at most 30; a further one is
// refused). Removal is by base address; false when the base is not listed.
bool RegisterDumpExclusion(void *base, size_t size);
bool UnregisterDumpExclusion(void *base);

// The filter the system calls; returns EXCEPTION_EXECUTE_HANDLER so the
// process ends. Null `info` writes only the heading, the dump and the end line.
LONG WINAPI CrashFilter(EXCEPTION_POINTERS *info);

// How the report reaches the user: the question (IDOK opens the folder) and
// the Explorer window with the two files selected. Replaceable so tests run
// without a message box or an Explorer window; null members keep the system's.
struct CrashPromptHooks {
    int (*ask)(const wchar_t *text, const wchar_t *caption);
    bool (*openFolder)(const wchar_t *folder, const wchar_t *const names[], int count);
};
void SetCrashPromptHooks(const CrashPromptHooks &hooks);
