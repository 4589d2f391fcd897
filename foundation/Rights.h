// Rights of the process and folders that Windows protects: privileges, the UAC
// state, protected-folder tests and the virtual-store redirection of writes.
#pragma once
#include <windows.h>

#include <shtypes.h>

// Enables the named privilege (SE_BACKUP_NAME, ...) in the process token.
bool EnablePrivilege(const wchar_t *name);
// False before Windows 6.0; otherwise true unless EnableLUA is set to 0. Cached.
bool IsUacEnabled();
// On Windows 6.0 or later: whether `path` is the Windows folder, a program-files
// folder or the all-users application-data folder, or lies below one of them.
bool IsProtectedPath(const wchar_t *path);
// For a protected "X:\..." path, stores in `out` the folder to which Windows
// redirects unelevated writes (local application data, "\VirtualStore" and the
// path without its drive) and returns true; otherwise stores a copy of `path`
// and returns false. `outSize` is in units, terminator included.
bool VirtualStorePath(const wchar_t *path, wchar_t *out, int outSize);
// Whether the process token's integrity level is low (0x1000).
bool IsLowIntegrity();
// Whether the process runs as a member of the administrators group; under UAC
// the group counts in the token only while elevated.
bool IsAdministrator();
// Copies the known folder's path into `out` (`size` units, terminator
// included); false, with `out` empty, when it is unknown or does not fit.
bool KnownFolderPath(REFKNOWNFOLDERID id, wchar_t *out, int size);
