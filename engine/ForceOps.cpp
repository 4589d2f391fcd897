// Forced create, delete and remove-directory: the remedies for an access
// refusal (access-list resets, cleared attributes) and the wait for late
// deletions inside a directory that is about to be removed.
#include "engine/ForceOps.h"

#include "engine/CopyEngine.h"

#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

// A directory that still reports entries after its last file was deleted is
// usually waiting for handles elsewhere to close: watch it this often, this long.
constexpr int LATE_DELETION_TRIES = 10;
constexpr DWORD LATE_DELETION_WAIT_MS = 100;
constexpr DWORD ACCOUNT_NAME_SIZE = 257;
constexpr DWORD DOMAIN_NAME_SIZE = 256;

const ForceSystemCalls SYSTEM_CALLS = {CreateFileW, DeleteFileW, RemoveDirectoryW,
                                       SetFileAttributesW, SetNamedSecurityInfoW};
std::atomic<const ForceSystemCalls *> currentCalls{&SYSTEM_CALLS};

const ForceSystemCalls &Calls()
{
    return *currentCalls.load(std::memory_order_acquire);
}

// An access list in its own heap block, built once and kept for the process.
struct AclBlock {
    ACL *acl = nullptr;
};

ACL *NewAcl(DWORD bytes)
{
    auto acl = static_cast<ACL *>(calloc(1, bytes));
    if (acl && !InitializeAcl(acl, bytes, ACL_REVISION)) {
        free(acl);
        return nullptr;
    }
    return acl;
}

AclBlock BuildInheritOnly()
{
    return AclBlock{NewAcl(sizeof(ACL))};
}

// The account of the calling thread's user, found by its name as the system
// shows it; null when either lookup fails.
PSID NewCurrentUserSid()
{
    wchar_t name[ACCOUNT_NAME_SIZE];
    DWORD nameSize = ACCOUNT_NAME_SIZE;
    if (!GetUserNameW(name, &nameSize))
        return nullptr;
    DWORD sidSize = 0;
    wchar_t domain[DOMAIN_NAME_SIZE];
    DWORD domainSize = DOMAIN_NAME_SIZE;
    SID_NAME_USE use;
    LookupAccountNameW(nullptr, name, nullptr, &sidSize, domain, &domainSize, &use);
    if (!sidSize)
        return nullptr;
    PSID sid = malloc(sidSize);
    domainSize = DOMAIN_NAME_SIZE;
    if (sid && !LookupAccountNameW(nullptr, name, sid, &sidSize, domain, &domainSize, &use)) {
        free(sid);
        return nullptr;
    }
    return sid;
}

AclBlock BuildUserFullAccess()
{
    PSID sid = NewCurrentUserSid();
    if (!sid)
        return AclBlock{};
    DWORD bytes = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
    ACL *acl = NewAcl(bytes);
    if (acl && !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid)) {
        free(acl);
        acl = nullptr;
    }
    free(sid);
    return AclBlock{acl};
}

// Replaces the entry's own access list; UNPROTECTED lets the parent's
// inheritable entries apply again.
bool SetUnprotectedDacl(const wchar_t *path, const ACL *acl)
{
    if (!acl)
        return false;
    DWORD result = Calls().setNamedSecurityInfo(const_cast<wchar_t *>(path), SE_FILE_OBJECT,
                                                DACL_SECURITY_INFORMATION |
                                                    UNPROTECTED_DACL_SECURITY_INFORMATION,
                                                nullptr, nullptr, const_cast<ACL *>(acl), nullptr);
    return result == ERROR_SUCCESS;
}

// Runs `attempt` and, while it is refused with ERROR_ACCESS_DENIED, each
// remedy the options enable followed by another attempt. A remedy that cannot
// be applied is passed over: the next one may still help. The refusal of the
// last attempt is left in GetLastError().
template <typename Attempt>
bool WithRemedies(const wchar_t *path, uint32_t options, DWORD plainAttributes, Attempt attempt)
{
    if (attempt())
        return true;
    struct Remedy {
        uint32_t option;
        bool (*apply)(const wchar_t *path, DWORD plainAttributes);
    };
    static const Remedy remedies[] = {
        {FORCE_RESET_INHERITED,
         [](const wchar_t *p, DWORD) { return SetUnprotectedDacl(p, InheritOnlyAcl()); }},
        {FORCE_GRANT_USER,
         [](const wchar_t *p, DWORD) { return SetUnprotectedDacl(p, UserFullAccessAcl()); }},
        {FORCE_CLEAR_READONLY,
         [](const wchar_t *p, DWORD plain) { return bool(Calls().setFileAttributes(p, plain)); }},
    };
    for (const Remedy &remedy : remedies) {
        if (GetLastError() != ERROR_ACCESS_DENIED)
            return false;
        if (!(options & remedy.option))
            continue;
        if (!remedy.apply(path, plainAttributes)) {
            SetLastError(ERROR_ACCESS_DENIED);
            continue;
        }
        if (attempt())
            return true;
    }
    return false;
}

// A change notification handle, closed with its owner.
class ChangeWatch {
public:
    explicit ChangeWatch(const wchar_t *path)
        : handle(FindFirstChangeNotificationW(
              path, TRUE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME))
    {
    }
    ~ChangeWatch()
    {
        if (Valid())
            FindCloseChangeNotification(handle);
    }
    ChangeWatch(const ChangeWatch &) = delete;
    ChangeWatch &operator=(const ChangeWatch &) = delete;

    bool Valid() const { return handle != INVALID_HANDLE_VALUE; }
    // True when a change arrived within `ms`; the watch is then re-armed.
    bool WaitForChange(DWORD ms)
    {
        if (!Valid() || WaitForSingleObject(handle, ms) != WAIT_OBJECT_0)
            return false;
        return FindNextChangeNotification(handle);
    }

private:
    HANDLE handle;
};

// Removes a directory that was not empty a moment ago, as long as deletions
// inside it keep arriving; ends with one last try either way.
bool RemoveAfterLateDeletions(const wchar_t *path)
{
    ChangeWatch watch(path);
    for (int i = 0; i < LATE_DELETION_TRIES; i++) {
        if (!watch.WaitForChange(LATE_DELETION_WAIT_MS))
            break;
        if (Calls().removeDirectory(path))
            return true;
        if (GetLastError() != ERROR_DIR_NOT_EMPTY)
            break;
    }
    return Calls().removeDirectory(path);
}

} // namespace

bool RenameLetterCase(const wchar_t *path)
{
    if (!MoveFileW(path, path))
        return false;
    // Wine takes a rename into the same name in other letters for a rename
    // onto itself and changes nothing; two renames through a passing name do
    // it there. Windows renames at once, so the check finds nothing to do.
    const wchar_t *slash = wcsrchr(path, L'\\');
    const wchar_t *name = slash ? slash + 1 : path;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(path, &data);
    if (find == INVALID_HANDLE_VALUE)
        return true;
    FindClose(find);
    if (wcscmp(data.cFileName, name) == 0)
        return true;
    std::wstring passing(path);
    passing += L"~case";
    return MoveFileW(path, passing.c_str()) && MoveFileW(passing.c_str(), path);
}

void SetForceSystemCalls(const ForceSystemCalls *calls)
{
    currentCalls.store(calls ? calls : &SYSTEM_CALLS, std::memory_order_release);
}

const ForceSystemCalls &SystemForceCalls()
{
    return SYSTEM_CALLS;
}

const ACL *InheritOnlyAcl()
{
    static const AclBlock block = BuildInheritOnly();
    return block.acl;
}

const ACL *UserFullAccessAcl()
{
    static const AclBlock block = BuildUserFullAccess();
    return block.acl;
}

HANDLE TCopyEngine::ForceCreateFile(const wchar_t *path, DWORD access, DWORD share,
                                    DWORD disposition, DWORD flags, uint32_t options)
{
    HANDLE handle = INVALID_HANDLE_VALUE;
    WithRemedies(path, options, FILE_ATTRIBUTE_NORMAL, [&] {
        handle = Calls().createFile(path, access, share, nullptr, disposition, flags, nullptr);
        return handle != INVALID_HANDLE_VALUE;
    });
    return handle;
}

bool TCopyEngine::ForceDeleteFile(const wchar_t *path, uint32_t options)
{
    return WithRemedies(path, options, FILE_ATTRIBUTE_NORMAL,
                        [&] { return bool(Calls().deleteFile(path)); });
}

bool TCopyEngine::ForceRemoveDirectory(const wchar_t *path, uint32_t options)
{
    // Directories take FILE_ATTRIBUTE_DIRECTORY where files take NORMAL: it
    // clears read-only, hidden and system alike.
    return WithRemedies(path, options, FILE_ATTRIBUTE_DIRECTORY, [&] {
        if (Calls().removeDirectory(path))
            return true;
        if (GetLastError() == ERROR_DIR_NOT_EMPTY && (options & FORCE_WAIT_DELETIONS))
            return RemoveAfterLateDeletions(path);
        return false;
    });
}
