// Path joining, parent folders, long-path prefixes and the UTF-8 file wrappers.
#include <gtest/gtest.h>

#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "tests/support/TempDir.h"

#include <string>
#include <vector>

// Runs each case twice, once into a fresh buffer and once with the output buffer doubling as the
// folder argument, because JoinPath has to support both. The return value is the length of the
// joined path in wide units, without the terminator.
TEST(Paths, JoinPath)
{
    struct Case {
        const wchar_t *dir;
        const wchar_t *name;
        // A separator goes in only when the folder is not empty and does not already end in one.
        // An empty folder leaves the name relative, and an empty name still gets the separator, so
        // C:\a joined with nothing is five units long.
        const wchar_t *joined;
    } cases[] = {
        {L"", L"name", L"name"},
        {L"C:\\", L"name", L"C:\\name"},
        {L"C:\\a", L"name", L"C:\\a\\name"},
        {L"\\\\srv\\share\\", L"f", L"\\\\srv\\share\\f"},
        {L"C:\\a", L"", L"C:\\a\\"},
    };
    for (const Case &c : cases) {
        wchar_t out[64];
        EXPECT_EQ(JoinPath(out, c.dir, c.name), (int)wcslen(c.joined)) << c.joined;
        EXPECT_STREQ(out, c.joined);

        wchar_t inPlace[64];
        // The folder has to be copied into the buffer first, since here JoinPath reads and writes
        // the same memory. Code that cleared the output before reading the folder would pass the
        // first half and fail this one.
        wcscpy(inPlace, c.dir);
        EXPECT_EQ(JoinPath(inPlace, inPlace, c.name), (int)wcslen(c.joined)) << c.joined;
        EXPECT_STREQ(inPlace, c.joined) << "in place";
    }
}

// The path is resolved before its last part is cut off, so dot-dot parts, forward slashes and a
// trailing separator are settled first: C:\a\..\b\x becomes C:\b\x and gives C:\b. A drive root or
// a bare share has no parent and yields false.
TEST(Paths, ParentDirOf)
{
    struct Case {
        const wchar_t *path;
        int size;
        const wchar_t *parent; // the output; the path itself on failure
        bool found;
    } cases[] = {
        {L"C:\\x.txt", 64, L"C:\\", true},
        {L"C:\\a\\x.txt", 64, L"C:\\a", true},
        {L"C:\\a\\b\\", 64, L"C:\\a", true},
        {L"C:\\a\\..\\b\\x", 64, L"C:\\b", true},
        {L"C:\\a/b", 64, L"C:\\a", true},
        {L"\\\\srv\\share\\d\\f", 64, L"\\\\srv\\share\\d", true},
        {L"\\\\srv\\share\\f", 64, L"\\\\srv\\share", true},
        {L"\\\\?\\C:\\x.txt", 64, L"\\\\?\\C:\\", true},
        {L"C:\\", 64, L"C:\\", false},
        {L"\\\\srv\\share", 64, L"\\\\srv\\share", false},
        {L"C:\\a\\x.txt", 4, L"C:\\", false}, // the parent does not fit: unchanged, cut
        {L"C:\\a\\x.txt", 5, L"C:\\a", true},
    };
    for (const Case &c : cases) {
        // The real buffer is larger than the sizes passed in, so the small sizes test the bound
        // that ParentDirOf is told, and the output can be compared as a string even after a
        // failure.
        wchar_t out[64];
        EXPECT_EQ(ParentDirOf(c.path, out, c.size), c.found) << c.path << " size " << c.size;
        EXPECT_STREQ(out, c.parent) << c.path << " size " << c.size;
    }

    wchar_t current[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, current);
    wchar_t out[MAX_PATH];
    ASSERT_TRUE(ParentDirOf(L"relative.txt", out, MAX_PATH));
    EXPECT_STREQ(out, current) << "a relative name is resolved first";
}

// Adding and stripping are inverses for the paths in the first table, so each row is checked in
// both directions, into a separate buffer and in place. The second table holds inputs for just one
// direction.
TEST(Paths, LongPathPrefixes)
{
    struct Case {
        const wchar_t *plain;
        const wchar_t *prefixed;
        // The length of the prefix, not the growth of the path. A share path swaps one of its two
        // leading backslashes for the seven units of \\?\UNC, so \\srv\share\f grows from 13 to 19
        // units while 7 is returned.
        int units;
    } cases[] = {
        {L"C:\\a\\b", L"\\\\?\\C:\\a\\b", 4},
        {L"\\\\srv\\share\\f", L"\\\\?\\UNC\\srv\\share\\f", 7},
        {L"rel\\x", L"\\\\?\\rel\\x", 4},
    };
    for (const Case &c : cases) {
        wchar_t out[64];
        EXPECT_EQ(AddLongPathPrefix(c.plain, out), c.units) << c.plain;
        EXPECT_STREQ(out, c.prefixed);
        EXPECT_EQ(StripLongPathPrefix(c.prefixed, out), c.units) << c.prefixed;
        EXPECT_STREQ(out, c.plain);

        // In place, adding must move the text up before the prefix overwrites it. The strip then
        // works on what the add left behind, so a failed add makes the strip checks fail as well.
        wchar_t inPlace[64];
        wcscpy(inPlace, c.plain);
        EXPECT_EQ(AddLongPathPrefix(inPlace, inPlace), c.units) << c.plain << " in place";
        EXPECT_STREQ(inPlace, c.prefixed) << "in place";
        EXPECT_EQ(StripLongPathPrefix(inPlace, inPlace), c.units) << c.prefixed << " in place";
        EXPECT_STREQ(inPlace, c.plain) << "in place";
    }

    // Adding to a path that already has a prefix, or stripping one that has none, copies the text
    // unchanged and returns 0. The last row shows that UNC is matched without regard to case.
    struct OneWay {
        bool add;
        const wchar_t *src;
        const wchar_t *result;
        int units;
    } oneWay[] = {
        {true, L"\\\\?\\C:\\a", L"\\\\?\\C:\\a", 0},
        {true, L"\\\\?\\UNC\\srv\\s", L"\\\\?\\UNC\\srv\\s", 0},
        {false, L"C:\\a", L"C:\\a", 0},
        {false, L"\\\\srv\\s", L"\\\\srv\\s", 0},
        // A volume name is local, not a network path.
        {false, L"\\\\?\\Volume{1234}\\a", L"Volume{1234}\\a", 4},
        {false, L"\\\\?\\unc\\srv\\s", L"\\\\srv\\s", 7},
    };
    for (const OneWay &c : oneWay) {
        wchar_t out[64];
        int units = c.add ? AddLongPathPrefix(c.src, out) : StripLongPathPrefix(c.src, out);
        EXPECT_EQ(units, c.units) << (c.add ? "add " : "strip ") << c.src;
        EXPECT_STREQ(out, c.result) << (c.add ? "add " : "strip ") << c.src;
    }
}

TEST(Paths, LongPathPrefixIsBoundedToLongPathSize)
{
    std::wstring huge = L"C:\\" + std::wstring(LONG_PATH_SIZE + 100, L'a');
    // The unbounded result would need LONG_PATH_SIZE + 108 units with its terminator. The extra
    // 200 keep an overrun inside the vector, where the x filler reveals it.
    std::vector<wchar_t> out(LONG_PATH_SIZE + 200, L'x');
    AddLongPathPrefix(huge.c_str(), out.data());
    // The terminator takes the last unit inside the bound, at index LONG_PATH_SIZE - 1, so the
    // next index must still hold the filler.
    EXPECT_EQ(wcslen(out.data()), (size_t)LONG_PATH_SIZE - 1);
    EXPECT_EQ(out[LONG_PATH_SIZE], L'x') << "nothing written past the bound";
}

TEST(Paths, SlashPathLooksAtMost260Units)
{
    wchar_t shortPath[] = L"C:\\a\\b";
    // The path is changed in place, and the result is the number of units looked at, not the
    // number of backslashes replaced: 6 here, with two replaced.
    EXPECT_EQ(SlashPath(shortPath), 6);
    EXPECT_STREQ(shortPath, L"C:/a/b");

    // Builds 300 units with a backslash at each even index. The first one left over therefore sits
    // exactly at the bound, which shows that no unit from there on was touched.
    std::wstring longPath;
    while (longPath.size() < 300)
        longPath += L"\\d";
    EXPECT_EQ(SlashPath(longPath.data()), SHORT_PATH_SIZE);
    EXPECT_EQ(longPath.find(L'\\'), (size_t)SHORT_PATH_SIZE);
}

// The steps build on each other: the file made first is moved over the second, which is then
// created anew and deleted. Changing their order changes what the later checks mean.
TEST(Paths, Utf8FileWrappers)
{
    TempDir dir;
    // The caller owns the returned array and frees it with delete[]. Both paths below copy it into
    // strings first.
    char *base = Utf16ToUtf8Dup(dir.Path().c_str());
    ASSERT_NE(base, nullptr);
    std::string first = std::string(base) + "\\\xed\x95\x9c\xea\xb8\x80.txt"; // Korean name
    std::string second = std::string(base) + "\\second.txt";
    delete[] base;

    HANDLE file = CreateFileU8(first.c_str());
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "one", 3, &written, nullptr));
    CloseHandle(file);
    EXPECT_EQ(dir.ReadFile(L"\ud55c\uae00.txt"), "one") << "the wide name is the same file";
    EXPECT_NE(GetFileAttributesU8(first.c_str()), INVALID_FILE_ATTRIBUTES);

    // The target must exist with other content, so that reading back "one" proves it was replaced
    // and not merely created.
    ASSERT_TRUE(dir.WriteFile(L"second.txt", "two"));
    EXPECT_TRUE(MoveFileU8(first.c_str(), second.c_str())) << "an existing target is replaced";
    EXPECT_EQ(dir.ReadFile(L"second.txt"), "one");
    EXPECT_EQ(GetFileAttributesU8(first.c_str()), INVALID_FILE_ATTRIBUTES);

    file = CreateFileU8(second.c_str());
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_EQ(dir.ReadFile(L"second.txt"), "") << "creation truncates";

    EXPECT_TRUE(DeleteFileU8(second.c_str()));
    EXPECT_FALSE(DeleteFileU8(second.c_str()));
    // The error code is read straight after the failing call, because a further system call could
    // overwrite it.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND) << "the system's error survives";
    EXPECT_EQ(GetFileAttributesU8(nullptr), INVALID_FILE_ATTRIBUTES);
}
