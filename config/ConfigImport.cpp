// Settings files of older versions: a new-format file below the current
// version is set aside as ".bak", and the older "Tarvonex.ini" (hexadecimal
// UTF-16 values, backslash escapes in filters) is read in its place.
#include "config/ConfigStore.h"

#include "config/StoreHelpers.h"
#include "foundation/Handle.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"

#include <cstring>
#include <vector>

namespace {
constexpr const wchar_t *olderFileName = L"Tarvonex.ini";
constexpr const wchar_t *obsoleteNoteName = L"Tarvonex.ini-is-obsolete.txt";
constexpr char obsoleteNote[] =
    "Tarvonex.ini is obsolete, and Tarvonex2.ini is used in Tarvonex ver3.0 or later.\r\n"
    " (Tarvonex2.ini is encoded by UTF-8)\r\n";
// The note is written with its terminating zero: 121 bytes, the size it has
// always had.
constexpr DWORD obsoleteNoteBytes = sizeof(obsoleteNote);
static_assert(obsoleteNoteBytes == 121, "the note is the text and its terminator");

// The note is a courtesy to the user; the import goes on without it.
void WriteObsoleteNote(const wchar_t *dir)
{
    wchar_t path[MAX_PATH];
    JoinPath(path, dir, obsoleteNoteName);
    OwnedHandle file(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (file.Valid())
        WriteFile(file.Get(), obsoleteNote, obsoleteNoteBytes, &written, nullptr);
}

std::wstring FromHexUtf16(const char *hex)
{
    std::vector<unsigned char> bytes(strlen(hex) / 2 + 1);
    int count = HexDecode(hex, bytes.data(), (int)bytes.size());
    std::wstring text;
    for (int i = 0; i + 1 < count; i += 2)
        text += (wchar_t)(bytes[i] | (bytes[i + 1] << 8));
    return text;
}

std::wstring FromAnsi(const char *text)
{
    int needed = AnsiToUtf16(text, nullptr, 0, -1);
    if (needed <= 1)
        return std::wstring();
    std::wstring wide(needed, L'\0');
    wide.resize(AnsiToUtf16(text, wide.data(), needed, -1));
    return wide;
}

// The older matcher took a backslash as an escape of the next character; here
// a backslash outside brackets is a path separator, so an escaped character
// becomes a class of its own, inside which a backslash still escapes.
std::wstring RewritePattern(const wchar_t *pattern)
{
    std::wstring out;
    bool inBrackets = false;
    for (const wchar_t *p = pattern; *p; p++) {
        if (*p == L'\\' && p[1]) {
            if (inBrackets) {
                out += p[0];
                out += p[1];
            } else {
                out += L'[';
                out += p[0];
                out += p[1];
                out += L']';
            }
            p++;
            continue;
        }
        if (*p == L'[')
            inBrackets = true;
        else if (*p == L']')
            inBrackets = false;
        out += *p;
    }
    return out;
}
} // namespace

std::wstring DecodeOlderText(const char *value)
{
    if (value[0] == '|')
        return FromHexUtf16(value + 1);
    return IsUtf8Text(value) ? WideFromUtf8(value) : FromAnsi(value);
}

std::wstring RewriteOlderFilter(const std::wstring &filter)
{
    std::vector<wchar_t> work(filter.c_str(), filter.c_str() + filter.size() + 1);
    std::wstring joined;
    wchar_t *saved = nullptr;
    for (wchar_t *piece = SplitToken(work.data(), L";", &saved, false); piece;
         piece = SplitToken(nullptr, L";", &saved, false)) {
        if (!joined.empty())
            joined += L"; ";
        joined += RewritePattern(piece);
    }
    return joined;
}

void ConfigStore::RetireOutdatedFile(const wchar_t *iniPath)
{
    if (FileExists(iniPath)) {
        std::wstring backup = std::wstring(iniPath) + L".bak";
        if (!MoveFileExW(iniPath, backup.c_str(), MOVEFILE_REPLACE_EXISTING))
            DeleteFileW(iniPath);
    }
    Clear();
}

bool ConfigStore::ImportOlderFile()
{
    wchar_t olderPath[MAX_PATH];
    JoinPath(olderPath, userDir, olderFileName);
    if (!FileExists(olderPath))
        return false;
    std::wstring newPath = Path();
    Init(olderPath);
    SetPath(newPath.c_str());
    oldFormat = true;
    WriteObsoleteNote(userDir);
    return true;
}
