/*
 * Lays out backup streams in memory, and sets or reads the access list behind an open handle.
 * Tests feed the prepared bytes to the reader, the walk or the writer, and use the two handle
 * functions to give a real file a known list and to compare lists afterwards. The functions share
 * no state.
 */
#include "BackupSupport.h"

#include <cstring>

#include "engine/BackupStreams.h"

Bytes BuildBackup(const std::vector<Part> &parts)
{
    Bytes out;
    for (const Part &part : parts) {
        // UINT64_MAX means that nothing was claimed. A claimed size changes only the header; the
        // bytes that follow are always the whole of `part.data`.
        uint64_t size = part.claimedSize == UINT64_MAX ? part.data.size() : part.claimedSize;
        DWORD nameBytes = DWORD(part.name.size() * sizeof(wchar_t));
        size_t at = out.size();
        out.resize(at + BACKUP_HEADER_SIZE + nameBytes + part.data.size());
        WriteBackupHeader(out.data() + at, {part.id, 0, size, nameBytes});
        memcpy(out.data() + at + BACKUP_HEADER_SIZE, part.name.data(), nameBytes);
        memcpy(out.data() + at + BACKUP_HEADER_SIZE + nameBytes, part.data.data(),
               part.data.size());
    }
    return out;
}

bool SetEveryoneAccess(HANDLE handle, DWORD access)
{
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof(sid);
    alignas(8) BYTE aclBytes[256];
    auto acl = reinterpret_cast<ACL *>(aclBytes);
    SECURITY_DESCRIPTOR descriptor;
    // The chain stops at the first call that fails, so its error code is still the last one when
    // the caller asks.
    return CreateWellKnownSid(WinWorldSid, nullptr, sid, &sidSize) &&
           InitializeAcl(acl, sizeof(aclBytes), ACL_REVISION) &&
           AddAccessAllowedAce(acl, ACL_REVISION, access, sid) &&
           InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) &&
           SetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, &descriptor);
}

Bytes DaclOf(HANDLE handle)
{
    Bytes out(4096);
    DWORD needed = 0;
    if (!GetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, out.data(), DWORD(out.size()),
                                 &needed))
        return {};
    // Without this cut the unused rest of the buffer would take part when two results are
    // compared.
    out.resize(GetSecurityDescriptorLength(out.data()));
    return out;
}
