// Finding the payload behind the installer's program image, unpacking it and
// checking its digest before anything is installed from it.
#include "installer/Payload.h"
#include "installer/TargetFiles.h"

#include "foundation/Digest.h"
#include "foundation/Handle.h"
#include "foundation/PacketDict.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"

#include <cstring>
#include <cwchar>

const wchar_t PAYLOAD_BROKEN_TEXT[] = L"Installer is broken.";

namespace {

constexpr char PACKET_HEADER[] = "IP2:";
constexpr size_t PACKET_HEADER_LEN = 4;

bool IsMarkerAt(const BYTE *at)
{
    if (at[0] != '\n' || at[PAYLOAD_MARKER_LEN - 1] != '\n')
        return false;
    for (size_t i = 1; i <= PAYLOAD_EQUALS_LEN; ++i) {
        if (at[i] != '=')
            return false;
    }
    return true;
}

bool PacketFollows(const BYTE *bytes, size_t len, size_t markerAt)
{
    size_t packet = markerAt + PAYLOAD_MARKER_LEN;
    return len - packet >= PACKET_HEADER_LEN &&
           memcmp(bytes + packet, PACKET_HEADER, PACKET_HEADER_LEN) == 0;
}

} // namespace

void WritePayloadMarker(BYTE *out)
{
    out[0] = '\n';
    memset(out + 1, '=', PAYLOAD_EQUALS_LEN);
    out[PAYLOAD_MARKER_LEN - 1] = '\n';
}

// The marker is never stored as one piece in this program's own image: the
// scan would otherwise stop at the constant instead of the payload.
size_t FindPayloadStart(const BYTE *bytes, size_t len)
{
    size_t p = 0;
    while (p + PAYLOAD_MARKER_LEN < len) {
        const BYTE last = bytes[p + PAYLOAD_MARKER_LEN - 1];
        if (IsMarkerAt(bytes + p) && PacketFollows(bytes, len, p))
            return p + PAYLOAD_MARKER_LEN;
        // A marker overlapping the window has an equals sign or its opening
        // line feed where `last` is; with an equals sign it may begin at any
        // later position, with a line feed only right there. Any other byte
        // rules out every start up to it.
        if (last == '=')
            p += 1;
        else if (last == '\n')
            p += PAYLOAD_MARKER_LEN - 1;
        else
            p += PAYLOAD_MARKER_LEN;
    }
    return SIZE_MAX;
}

PayloadState LoadPayloadFrom(const wchar_t *installerPath, PacketDict &dict)
{
    dict.Clear();
    OwnedHandle file(CreateFileW(LongName(installerPath).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size;
    if (!file || !GetFileSizeEx(file.Get(), &size))
        return PayloadState::Unreadable;
    // An empty file cannot be mapped, and it holds no payload either.
    if (size.QuadPart == 0)
        return PayloadState::Absent;
    OwnedHandle mapping(CreateFileMappingW(file.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    MappedView<const BYTE> view;
    if (mapping)
        view.Reset(MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0));
    if (!view)
        return PayloadState::Unreadable;
    size_t len = (size_t)size.QuadPart;
    size_t start = FindPayloadStart(view.Get(), len);
    if (start == SIZE_MAX)
        return PayloadState::Absent;
    return dict.Unpack(view.Get() + start, len - start) ? PayloadState::Unpacked
                                                        : PayloadState::Damaged;
}

// A packet that ends exactly at the end of the file is as good as one followed
// by a signature block: both count as found, and the digest check decides.
bool LoadPayload(PacketDict &dict)
{
    std::wstring self(LONG_PATH_SIZE, L'\0');
    DWORD len = GetModuleFileNameW(nullptr, self.data(), LONG_PATH_SIZE);
    if (len == 0 || len >= LONG_PATH_SIZE) {
        dict.Clear();
        return false;
    }
    PayloadState state = LoadPayloadFrom(self.c_str(), dict);
    return state == PayloadState::Unpacked || state == PayloadState::Damaged;
}

bool PayloadDigest(const PacketDict &dict, BYTE *digest)
{
    PacketDict others;
    const PacketDict *packedDict = &dict;
    DynBuf value;
    if (dict.GetBytes("sha256", value)) {
        for (size_t i = 0; i < dict.Count(); ++i) {
            const char *key = dict.KeyAt(i);
            if (strcmp(key, "sha256") != 0 &&
                !(dict.GetBytes(key, value) && others.SetBytes(key, value.Buf(), value.Len())))
                return false;
        }
        packedDict = &others;
    }
    DynBuf packed;
    size_t room = packedDict->PackedSize();
    if (!packed.Reserve(room))
        return false;
    size_t packedLen = packedDict->Pack(packed.Buf(), room);
    DigestCtx sha256;
    return packedLen > 0 && packedLen <= MAXDWORD && sha256.Init(SHA256) &&
           sha256.Update(packed.Buf(), (DWORD)packedLen) && sha256.GetDigest(digest);
}

bool VerifyPayload(PacketDict &dict)
{
    DynBuf expected;
    if (!dict.GetBytes("sha256", expected))
        return false;
    dict.DelKey("sha256");
    BYTE actual[PAYLOAD_DIGEST_LEN];
    return expected.Len() == PAYLOAD_DIGEST_LEN && PayloadDigest(dict, actual) &&
           memcmp(actual, expected.Buf(), PAYLOAD_DIGEST_LEN) == 0;
}

PayloadState OpenPayload(const wchar_t *installerPath, PacketDict &dict)
{
    PayloadState state = LoadPayloadFrom(installerPath, dict);
    if (state == PayloadState::Unpacked && dict.Count() > 0 && !VerifyPayload(dict))
        state = PayloadState::Damaged;
    return state;
}

std::wstring PayloadVersion(const PacketDict &dict)
{
    U8str version;
    if (!dict.GetStr("ver", version))
        return {};
    int units = Utf8ToUtf16(version.Str(), nullptr, 0);
    if (units <= 0)
        return {};
    std::wstring text(units, L'\0');
    Utf8ToUtf16(version.Str(), text.data(), units);
    text.resize(wcslen(text.c_str()));
    return text;
}
