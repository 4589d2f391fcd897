// The path functions: line 1 is a directory, line 2 a name and the first byte
// a buffer size; the directory and name are joined, prefixed, stripped, given
// their parent and slashed as the engine and the settings store do.
#include <vector>

#include "FuzzInput.h"
#include "foundation/Paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    int small = data[0];
    std::vector<std::wstring> lines = Lines(WideFromBytes(data + 1, size - 1));
    lines.resize(std::max<size_t>(lines.size(), 2));
    const std::wstring &dir = lines[0], &name = lines[1];
    // The callers guarantee room for a long path; longer texts never reach here.
    if (dir.size() + name.size() + 2 > LONG_PATH_SIZE - UNC_PREFIX_LEN - 1)
        return 0;

    static std::vector<wchar_t> joined(LONG_PATH_SIZE), prefixed(LONG_PATH_SIZE),
        parent(LONG_PATH_SIZE);
    JoinPath(joined.data(), dir.c_str(), name.c_str());
    AddLongPathPrefix(joined.data(), prefixed.data());
    StripLongPathPrefix(prefixed.data(), parent.data());
    AddLongPathPrefix(parent.data(), parent.data());
    StripLongPathPrefix(parent.data(), parent.data());

    ParentDirOf(joined.data(), parent.data(), LONG_PATH_SIZE);
    ParentDirOf(prefixed.data(), parent.data(), LONG_PATH_SIZE);
    std::vector<wchar_t> tight(size_t(small) + 1);
    ParentDirOf(joined.data(), tight.data(), small + 1);
    SlashPath(joined.data());
    return 0;
}
