// Packing files into the installer's payload: each file compressed as one zlib
// stream with its size and time, the digest computed last, and the whole
// written behind the installer's program image.
#include "installer/PayloadPack.h"
#include "installer/Payload.h"
#include "installer/TargetFiles.h"

#include "foundation/Handle.h"

#include <zlib.h>

#include <string>

namespace {

bool ReadWholeFile(const wchar_t *path, size_t limit, DynBuf &out)
{
    OwnedHandle file(CreateFileW(LongName(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size;
    if (!file || !GetFileSizeEx(file.Get(), &size))
        return false;
    if ((uint64_t)size.QuadPart > limit) {
        SetLastError(ERROR_FILE_TOO_LARGE);
        return false;
    }
    size_t len = (size_t)size.QuadPart;
    if (!out.Reserve(len + 1)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    DWORD got = 0;
    if (len && (!ReadFile(file.Get(), out.Buf(), (DWORD)len, &got, nullptr) || got != len))
        return false;
    out.SetLen(len);
    return true;
}

bool WriteWholeFile(const wchar_t *path, const void *first, size_t firstLen, const void *second,
                    size_t secondLen)
{
    OwnedHandle file(CreateFileW(LongName(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return file && firstLen <= MAXDWORD && secondLen <= MAXDWORD &&
           WriteFile(file.Get(), first, (DWORD)firstLen, &written, nullptr) &&
           written == firstLen &&
           WriteFile(file.Get(), second, (DWORD)secondLen, &written, nullptr) &&
           written == secondLen;
}

} // namespace

PayloadPacker::PayloadPacker(const char *version)
{
    dict.SetStr("ver", version);
}

bool PayloadPacker::AddBytes(const char *key, const void *bytes, size_t len, int64_t mtime)
{
    if (len > PAYLOAD_MAX_FILE_SIZE) {
        SetLastError(ERROR_FILE_TOO_LARGE);
        return false;
    }
    DynBuf compressed;
    uLongf compressedLen = compressBound((uLong)len);
    if (!compressed.Reserve(compressedLen + 1)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    // compress2 writes the zlib format with the default 15-bit window, which
    // is what the installer's inflate expects.
    if (compress2(compressed.Buf(), &compressedLen, (const Bytef *)bytes, (uLong)len,
                  Z_BEST_COMPRESSION) != Z_OK) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    PacketDict record;
    if (!record.SetBytes("fdata", compressed.Buf(), compressedLen) ||
        !record.SetInt("mtime", mtime) || !record.SetInt("fsize", (int64_t)len) ||
        !dict.SetDict(key, record)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    return true;
}

bool PayloadPacker::AddFile(const char *key, const wchar_t *path)
{
    DynBuf contents;
    uint64_t size;
    int64_t mtime;
    return FileSizeAndUnixTime(path, size, mtime) &&
           ReadWholeFile(path, PAYLOAD_MAX_FILE_SIZE, contents) &&
           AddBytes(key, contents.Buf(), contents.Len(), mtime);
}

bool PayloadPacker::Build(DynBuf &out)
{
    BYTE digest[PAYLOAD_DIGEST_LEN];
    if (!PayloadDigest(dict, digest) || !dict.SetBytes("sha256", digest, sizeof(digest)))
        return false;
    // The packet's terminating zero goes along: a reader that wants data after
    // the packet (as it expects for a signature block) then finds some.
    size_t room = dict.PackedSize();
    if (!out.Reserve(PAYLOAD_MARKER_LEN + room)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    WritePayloadMarker(out.Buf());
    size_t packetLen = dict.Pack(out.Buf() + PAYLOAD_MARKER_LEN, room);
    if (packetLen == 0)
        return false;
    out.SetLen(PAYLOAD_MARKER_LEN + packetLen + 1);
    return true;
}

bool PayloadPacker::WriteInstaller(const wchar_t *image, const wchar_t *output)
{
    DynBuf program, payload;
    // Program images are far below this; the bound only keeps a wrong
    // argument from loading something huge.
    constexpr size_t MAX_IMAGE_SIZE = 256u << 20;
    return ReadWholeFile(image, MAX_IMAGE_SIZE, program) && Build(payload) &&
           WriteWholeFile(output, program.Buf(), program.Len(), payload.Buf(), payload.Len());
}
