/*
 * Finds a message text by its id, first in the module's string resources and then in a small
 * English table, so callers never get null.
 */
#include "engine/EngineStrings.h"

#include "foundation/ResStrings.h"

namespace {

struct StringText {
    int id;
    const wchar_t *text;
};

const StringText STRING_TEXTS[] = {
    {STR_SAME_SOURCE_AND_DEST, L"Source and DestDir are identical."},
    {STR_MOVE_INTO_CHILD, L"Can not move parent directory to child directory"},
    {STR_MISSING_BACKSLASH,
     L"'\\' is missing after ':'. If you want to copy the contents of SourceDir to DestDir, "
     L"append '*' to the end of SourceDir"},
};

} // namespace

const wchar_t *EngineString(int id)
{
    const wchar_t *text = LoadResStrW(UINT(id));
    // An empty resource text counts as missing, so id 47 then still yields its English wording.
    if (text && *text)
        return text;
    for (const StringText &entry : STRING_TEXTS) {
        if (entry.id == id)
            return entry.text;
    }
    return L"";
}
