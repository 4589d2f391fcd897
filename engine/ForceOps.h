// Forced file operations of the writer and of deletion: create, delete and
// remove-directory calls that, when the system refuses them, clear what stands
// in the way (a read-only attribute, an access list that denies the current
// user) as far as the caller's options allow, and try again.
#pragma once
#include <windows.h>

#include <aclapi.h>

#include <cstdint>

// Option bits. The two access-list resets are the job's aclReset setting.
constexpr uint32_t FORCE_RESET_INHERITED = 0x1;  // empty, unprotected DACL: inherited entries only
constexpr uint32_t FORCE_GRANT_USER = 0x2;       // unprotected DACL granting the user full access
constexpr uint32_t FORCE_WAIT_DELETIONS = 0x4;   // remove-directory waits for late deletions
constexpr uint32_t FORCE_CLEAR_READONLY = 0x100; // clear the entry's attributes

// The three operations are static members of TCopyEngine (ForceCreateFile,
// ForceDeleteFile, ForceRemoveDirectory), used by the writer and by deletion.

// Renames the entry at `path` to the letter case `path` gives its last name
// (the file system already holds it under the same name in other letters).
bool RenameLetterCase(const wchar_t *path);

// The system calls the forced operations make. Tests replace them to refuse
// as Windows does where Wine lets a call through (a process of the superuser
// may write read-only files, and file access lists are not enforced).
struct ForceSystemCalls {
    HANDLE(WINAPI *createFile)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    BOOL(WINAPI *deleteFile)(LPCWSTR);
    BOOL(WINAPI *removeDirectory)(LPCWSTR);
    BOOL(WINAPI *setFileAttributes)(LPCWSTR, DWORD);
    DWORD(WINAPI *setNamedSecurityInfo)
    (LPWSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID, PSID, PACL, PACL);
};
// Replaces the calls for the whole process; null restores the system's own.
void SetForceSystemCalls(const ForceSystemCalls *calls);
// The system's own calls, for a replacement that passes most calls on.
const ForceSystemCalls &SystemForceCalls();

// What the access-list remedies set, exposed for the tests: the empty list and
// the list that grants the current user GENERIC_ALL; null when it could not
// be built. Both are made once per process.
const ACL *InheritOnlyAcl();
const ACL *UserFullAccessAcl();
