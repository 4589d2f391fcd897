// Writing packaged files out of the payload: one inflate per record into a
// buffer of the largest allowed size, the packaged size and time checked and
// applied, and the whole set of installed files extracted into a folder.
#include "installer/Payload.h"
#include "installer/TargetFiles.h"

#include "foundation/Handle.h"
#include "foundation/PacketDict.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "foundation/VBuf.h"

#include <zlib.h>

#include <cstring>
#include <cwchar>

const wchar_t *const INSTALLED_FILES[] = {
    L"Tarvonex.exe",    L"setup.exe",           L"TarvEx64.dll",
    L"TarvExt1.dll",    L"doc\\Tarvonex.chm",   L"doc\\xxhash-LICENSE.txt",
    L"doc\\readme.txt", L"doc\\readme_eng.txt",
};
const int INSTALLED_FILE_COUNT = sizeof(INSTALLED_FILES) / sizeof(INSTALLED_FILES[0]);

namespace {

// The two files that exist once per variant; everything else serves both.
const wchar_t *const VARIANT_FILES[] = {L"Tarvonex.exe", L"setup.exe"};
constexpr char X64_SUFFIX[] = ".x64";
// A UTF-8 name takes up to three bytes for each unit of its wide form.
constexpr int MAX_KEY_SIZE = MAX_PATH * 3;

struct FileRecord {
    DynBuf data;
    int64_t mtime = 0;
    int64_t fsize = 0;
};

bool ReadRecord(const PacketDict &dict, const char *key, FileRecord &record)
{
    PacketDict fields;
    return dict.GetDict(key, fields) && fields.GetBytes("fdata", record.data) &&
           fields.GetInt("mtime", record.mtime) && fields.GetInt("fsize", record.fsize);
}

// One inflate call with the whole stream as input and the whole buffer as
// output: a stream that does not end within them is damaged or too large.
bool InflateRecord(const DynBuf &compressed, VBuf &out, size_t &produced)
{
    if (compressed.Len() > UINT_MAX)
        return false;
    z_stream stream = {};
    stream.next_in = compressed.Buf();
    stream.avail_in = (uInt)compressed.Len();
    stream.next_out = out.Base();
    stream.avail_out = (uInt)PAYLOAD_MAX_FILE_SIZE;
    if (inflateInit(&stream) != Z_OK)
        return false;
    int result = inflate(&stream, Z_FINISH);
    produced = stream.total_out;
    inflateEnd(&stream);
    return result == Z_STREAM_END;
}

bool IsVariantFile(const wchar_t *name)
{
    for (const wchar_t *variant : VARIANT_FILES) {
        if (wcscmp(name, variant) == 0)
            return true;
    }
    return false;
}

void NameFailure(const std::wstring &path, wchar_t *failedPath)
{
    WStrCopyN(failedPath, path.c_str(), LONG_PATH_SIZE);
}

} // namespace

bool ExtractFile(const PacketDict &dict, const char *key, const wchar_t *target, bool &needsReboot)
{
    FileRecord record;
    if (!ReadRecord(dict, key, record))
        return false;
    VBuf inflated(PAYLOAD_MAX_FILE_SIZE, PAYLOAD_MAX_FILE_SIZE);
    size_t produced = 0;
    if (!inflated.Base() || !InflateRecord(record.data, inflated, produced) ||
        (int64_t)produced != record.fsize)
        return false;
    DeleteRotated(target);
    OwnedHandle file(CreateTargetFile(target, needsReboot));
    DWORD written = 0;
    return file && WriteFile(file.Get(), inflated.Base(), (DWORD)produced, &written, nullptr) &&
           written == produced && SetUnixTimes(file.Get(), record.mtime);
}

bool MatchesPayload(const PacketDict &dict, const char *key, const wchar_t *target)
{
    PacketDict fields;
    int64_t mtime, fsize;
    if (!dict.GetDict(key, fields) || !fields.GetInt("mtime", mtime) ||
        !fields.GetInt("fsize", fsize))
        return false;
    uint64_t size;
    int64_t seconds;
    // Leaving the lowest two bits of the seconds out absorbs the rounding of
    // file systems that keep times in two-second steps (FAT).
    return FileSizeAndUnixTime(target, size, seconds) && size == (uint64_t)fsize &&
           ((seconds ^ mtime) & ~(int64_t)3) == 0;
}

bool PayloadKeyFor(const wchar_t *name, bool x64, char *key, int size)
{
    int needed = Utf16ToUtf8(name, nullptr, 0);
    bool suffixed = x64 && IsVariantFile(name);
    if (needed <= 0 || needed + (suffixed ? (int)sizeof(X64_SUFFIX) - 1 : 0) > size)
        return false;
    int len = Utf16ToUtf8(name, key, size);
    if (suffixed)
        memcpy(key + len, X64_SUFFIX, sizeof(X64_SUFFIX));
    return true;
}

bool ExtractFolderName(const PacketDict &dict, bool x64, wchar_t *out, int size)
{
    std::wstring name = L"Tarvonex" + PayloadVersion(dict) + (x64 ? L"_x64" : L"");
    if ((int)name.size() >= size)
        return false;
    WStrCopyN(out, name.c_str(), size);
    return true;
}

bool PackageCarries(const PacketDict &dict, const wchar_t *name, bool x64, const wchar_t *ownFolder)
{
    if (dict.Count() == 0)
        return PathExists(InFolder(ownFolder, name));
    char key[MAX_KEY_SIZE];
    PacketDict record;
    return PayloadKeyFor(name, x64, key, sizeof(key)) && dict.GetDict(key, record);
}

bool PlaceInstalledFile(const PacketDict &dict, const wchar_t *name, bool x64,
                        const wchar_t *folder, const wchar_t *ownFolder, bool &needsReboot)
{
    if (!IsVariantFile(name) && !PackageCarries(dict, name, x64, ownFolder))
        return true;
    std::wstring target = InFolder(folder, name);
    if (dict.Count() == 0) {
        std::wstring source = InFolder(ownFolder, name);
        return CopyFileFrom(source.c_str(), target.c_str(), needsReboot) ||
               SameFile(source.c_str(), target.c_str());
    }
    char key[MAX_KEY_SIZE];
    return PayloadKeyFor(name, x64, key, sizeof(key)) &&
           (ExtractFile(dict, key, target.c_str(), needsReboot) ||
            MatchesPayload(dict, key, target.c_str()));
}

bool ExtractPayloadTo(const PacketDict &dict, const wchar_t *folder, bool x64, bool &needsReboot,
                      wchar_t *failedPath)
{
    if (!CreateFolderPath(folder)) {
        NameFailure(folder, failedPath);
        return false;
    }
    for (int i = 0; i < INSTALLED_FILE_COUNT; ++i) {
        if (!IsVariantFile(INSTALLED_FILES[i]) &&
            !PackageCarries(dict, INSTALLED_FILES[i], x64, L""))
            continue;
        std::wstring target = InFolder(folder, INSTALLED_FILES[i]);
        char key[MAX_KEY_SIZE];
        if (!PayloadKeyFor(INSTALLED_FILES[i], x64, key, sizeof(key)) ||
            !ExtractFile(dict, key, target.c_str(), needsReboot)) {
            NameFailure(target, failedPath);
            return false;
        }
    }
    return true;
}
