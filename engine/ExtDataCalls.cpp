/*
 * Passes reparse calls on to the free functions of the same names and leaves listings and backup
 * reads untouched.
 */
#include "engine/ExtDataCalls.h"

#include "engine/ReparseData.h"

namespace {

class SystemCalls final : public ExtDataCalls {
public:
    void Listed(const wchar_t *, WIN32_FIND_DATAW *) override {}
    uint32_t GetReparse(HANDLE file, BYTE *buffer, uint32_t size) override
    {
        // Without the leading :: the name would find this method first, and it would call itself
        // endlessly.
        return ::GetReparse(file, buffer, size);
    }
    bool SetReparse(HANDLE file, const BYTE *buffer, uint32_t size) override
    {
        return ::SetReparse(file, buffer, size);
    }
    bool DeleteReparse(HANDLE file, const BYTE *existing, uint32_t size) override
    {
        return ::DeleteReparse(file, existing, size);
    }
    void StartBackupRead(HANDLE, BackupReader &) override {}
};

} // namespace

ExtDataCalls &SystemExtDataCalls()
{
    static SystemCalls calls;
    return calls;
}
