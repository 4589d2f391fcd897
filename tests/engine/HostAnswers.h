// A stand-in for the engine's system calls behind its link and listing rules,
// answering as a host can: names whose final path lies elsewhere, names listed
// under another spelling, files listed as directories.
#pragma once
#include <windows.h>

#include <cwchar>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "engine/ExtDataCalls.h"
#include "engine/Request.h"
#include "foundation/Handle.h"

typedef std::tuple<DWORD, DWORD, DWORD> Identity;

inline bool IdentityOfHandle(HANDLE handle, Identity *out)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return false;
    *out = Identity(info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow);
    return true;
}

inline bool IdentityOf(const std::wstring &path, Identity *out)
{
    OwnedHandle entry(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return entry.Valid() && IdentityOfHandle(entry.Get(), out);
}

// The system's answers, except that marked entries report a final path in
// another tree (as a link's target does), that listed names may be shown
// as other names (as a case-sensitive folder lists two names equal but for
// case, which this volume cannot hold) and that a listed file may be shown as
// a directory (one that cannot be listed).
class HostAnswers final : public ExtDataCalls {
public:
    bool MarkElsewhere(const std::wstring &path)
    {
        Identity id;
        if (!IdentityOf(path, &id))
            return false;
        elsewhere.insert(id);
        return true;
    }
    void ListAs(const std::wstring &name, const std::wstring &shown) { renamed[name] = shown; }
    void ListAsDirectory(const std::wstring &name) { directories.insert(name); }
    // Sees the pattern of every entry listed, before the entry is changed.
    void SetListedCallback(std::function<void(const wchar_t *)> callback)
    {
        listedCallback = std::move(callback);
    }

    void Listed(const wchar_t *pattern, WIN32_FIND_DATAW *data) override
    {
        if (listedCallback)
            listedCallback(pattern);
        if (directories.count(data->cFileName))
            data->dwFileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
        auto found = renamed.find(data->cFileName);
        if (found != renamed.end())
            wcscpy(data->cFileName, found->second.c_str());
    }
    uint32_t GetReparse(HANDLE file, BYTE *buffer, uint32_t size) override
    {
        return SystemExtDataCalls().GetReparse(file, buffer, size);
    }
    bool SetReparse(HANDLE file, const BYTE *buffer, uint32_t size) override
    {
        return SystemExtDataCalls().SetReparse(file, buffer, size);
    }
    bool DeleteReparse(HANDLE file, const BYTE *existing, uint32_t size) override
    {
        return SystemExtDataCalls().DeleteReparse(file, existing, size);
    }
    void StartBackupRead(HANDLE, BackupReader &) override {}
    DWORD FinalPath(HANDLE file, wchar_t *buffer, DWORD chars) override
    {
        Identity id;
        if (!IdentityOfHandle(file, &id) || !elsewhere.count(id))
            return SystemExtDataCalls().FinalPath(file, buffer, chars);
        static const wchar_t target[] = L"\\\\?\\Q:\\elsewhere\\target";
        const DWORD length = DWORD(wcslen(target));
        if (chars <= length)
            return length + 1;
        wcscpy(buffer, target);
        return length;
    }

private:
    std::set<Identity> elsewhere;
    std::map<std::wstring, std::wstring> renamed;
    std::set<std::wstring> directories;
    std::function<void(const wchar_t *)> listedCallback;
};
