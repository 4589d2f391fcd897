// The hard-link table on real hard-linked files in a temporary folder: which
// names are first names and which become links, the destination paths handed
// to the writer and when an entry leaves the table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/HardLinkTable.h"
#include "foundation/Handle.h"
#include "support/TempDir.h"

namespace {

constexpr int BUCKETS = 97;

// The result is gtest's printed form, quoted and with unprintable characters escaped. It suits
// failure messages only and must not be used to build a path.
std::string Narrow(const std::wstring &text)
{
    return testing::PrintToString(text);
}

// A source tree "src" whose base is the folder path plus its separator, and a
// link buffer that holds the destination base "dst\".
class HardLinkFixture : public testing::Test {
protected:
    // Only "src" is created on disk. "dst" stays a mere path text, since these tests compare the
    // path that GetLinkPath composes and never create a link there.
    void SetUp() override
    {
        ASSERT_TRUE(table.Init(BUCKETS));
        // Both bases end in a separator, so the size of a base is also the index at which the
        // relative name starts. The tests pass that size as the base length.
        srcBase = dir / L"src\\";
        dstBase = dir / L"dst\\";
        ASSERT_TRUE(dir.MakeDir(L"src"));
        wcscpy(linkBuffer, dstBase.c_str());
    }

    // Creates src\<first> and hard links src\<other> for every other name.
    void MakeNames(const std::wstring &first, std::initializer_list<const wchar_t *> others)
    {
        // A failed assertion in here leaves only this helper. The calling test records the failure
        // but runs on.
        ASSERT_TRUE(dir.WriteFile(L"src\\" + first, "shared contents"));
        for (const wchar_t *name : others)
            ASSERT_TRUE(
                CreateHardLinkW((srcBase + name).c_str(), (srcBase + first).c_str(), nullptr))
                << Narrow(name) << " error " << GetLastError();
    }

    // Passes neither a length nor a handle, so the table has to find the end of the path and open
    // the file itself. The identity may be null when only the classification matters.
    LinkCheck Check(const std::wstring &relative, BYTE *identity)
    {
        std::wstring path = srcBase + relative;
        return table.CheckLink(path.c_str(), 0, int(srcBase.size()), nullptr, 0, identity);
    }

    std::wstring LinkPath() const { return linkBuffer; }

    TempDir dir;
    HardLinkTable table;
    std::wstring srcBase, dstBase;
    wchar_t linkBuffer[LINK_PATH_SIZE];
};

// The file has three names, so after the first copy two links remain to be made. The entry must
// last for exactly those two requests.
TEST_F(HardLinkFixture, FurtherNamesLinkToTheFirstCopyUntilAllAreHandled)
{
    ASSERT_TRUE(dir.MakeDir(L"src\\sub"));
    MakeNames(L"a.txt", {L"sub\\b.txt", L"c.txt"});

    // Twelve bytes hold the three 32-bit parts of a file identity: the volume serial number and
    // the high and low file index.
    BYTE first[12], second[12], third[12];
    ASSERT_EQ(Check(L"a.txt", first), LINK_FIRST);
    ASSERT_EQ(Check(L"sub\\b.txt", second), LINK_FURTHER);
    ASSERT_EQ(Check(L"c.txt", third), LINK_FURTHER);
    // Each name yields the same bytes, so the identity from any of them can look up the entry.
    EXPECT_EQ(memcmp(first, second, 12), 0);
    EXPECT_EQ(memcmp(first, third, 12), 0);
    EXPECT_EQ(table.Count(), 1);

    // The rows run in order against one entry: the first request leaves it in place, the second
    // uses up the last name and removes it, and the third finds nothing.
    struct Row {
        const char *name;
        bool found;
        int entriesAfter;
    } rows[] = {
        {"second name", true, 1},
        {"third name", true, 0},
        {"a name beyond the link count", false, 0},
    };
    for (const Row &row : rows) {
        // The buffer is set back to the bare base for each row, so a path left by the row before
        // cannot pass the comparison.
        wcscpy(linkBuffer, dstBase.c_str());
        bool found = table.GetLinkPath(second, linkBuffer, LINK_PATH_SIZE, int(dstBase.size()));
        ASSERT_EQ(found, row.found) << row.name;
        if (found)
            EXPECT_EQ(LinkPath(), dstBase + L"a.txt") << row.name;
        else
            EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_FOUND)) << row.name;
        EXPECT_EQ(table.Count(), row.entriesAfter) << row.name;
    }
}

TEST_F(HardLinkFixture, ClassifiesNamesByWhatTheTableAndTheFileSay)
{
    ASSERT_TRUE(dir.WriteFile(L"src\\single.txt", "alone"));
    MakeNames(L"pair1.txt", {L"pair2.txt"});
    // The rows share one table and build on each other, so their order matters: the entry made by
    // pair2.txt is what turns pair1.txt into a further name. A file with one name or one that
    // cannot be opened adds no entry.
    struct Row {
        const wchar_t *name;
        LinkCheck expected;
        int entriesAfter;
    } rows[] = {
        {L"single.txt", LINK_SINGLE, 0},
        {L"missing.txt", LINK_NOT_OPENED, 0},
        // Only the second name lies in the copied tree: it is met first.
        {L"pair2.txt", LINK_FIRST, 1},
        {L"pair1.txt", LINK_FURTHER, 1},
        {L"pair1.txt", LINK_FURTHER, 1},
    };
    for (const Row &row : rows) {
        // Checking pair1.txt twice gives the same answer and the same count, because a check does
        // not use up a name. Only GetLinkPath does that.
        EXPECT_EQ(Check(row.name, nullptr), row.expected) << Narrow(row.name);
        EXPECT_EQ(table.Count(), row.entriesAfter) << Narrow(row.name);
    }
    wcscpy(linkBuffer, dstBase.c_str());
    BYTE identity[12];
    ASSERT_EQ(Check(L"pair1.txt", identity), LINK_FURTHER);
    ASSERT_TRUE(table.GetLinkPath(identity, linkBuffer, LINK_PATH_SIZE, int(dstBase.size())));
    // The link target is the name that was checked first, pair2.txt, although pair1.txt is the one
    // the file was created under.
    EXPECT_EQ(LinkPath(), dstBase + L"pair2.txt");
}

TEST_F(HardLinkFixture, AnOpenHandleAndAPathFindTheSameEntry)
{
    // The reader registers a skipped first name by path and meets the second
    // name with the handle it opened for reading.
    MakeNames(L"kept.txt", {L"new.txt"});
    ASSERT_EQ(Check(L"kept.txt", nullptr), LINK_FIRST);
    std::wstring second = srcBase + L"new.txt";
    OwnedHandle file(CreateFileW(second.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file.Valid());
    BYTE identity[12];
    EXPECT_EQ(table.CheckLink(second.c_str(), 0, int(srcBase.size()), file.Get(), 0, identity),
              LINK_FURTHER);
    BY_HANDLE_FILE_INFORMATION info;
    ASSERT_TRUE(GetFileInformationByHandle(file.Get(), &info));
    // The fields must stand in this order, because the check below compares raw bytes with what
    // the table handed out.
    FileIdentity expected{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    EXPECT_EQ(memcmp(identity, &expected, 12), 0);
    // The handle belongs to the caller: it still works after the check.
    char byte;
    DWORD done = 0;
    EXPECT_TRUE(ReadFile(file.Get(), &byte, 1, &done, nullptr));
}

TEST_F(HardLinkFixture, StoresExactlyTheGivenPartOfThePath)
{
    // The reader's path buffer may hold more than the path: a given length rules.
    MakeNames(L"x.bin", {L"y.bin"});
    // The shift moves the base further into the path. With a shift of 2 the stored part of "x.bin"
    // starts after "x.", so the link path becomes the destination base plus "bin".
    struct Row {
        const char *name;
        bool lengthGiven;
        int baseShift;
        const wchar_t *expected;
    } rows[] = {
        {"length given, text behind it", true, 0, L"x.bin"},
        {"length taken from the terminator", false, 0, L"x.bin"},
        {"base inside the relative part", false, 2, L"bin"},
    };
    for (const Row &row : rows) {
        // Each row starts from an empty table, so x.bin counts as a first name whatever the
        // previous row left behind.
        table.Reset();
        std::wstring path = srcBase + L"x.bin";
        // If the given length were ignored, the stored name would end in "?junk" and the final
        // comparison would fail.
        std::wstring buffer = row.lengthGiven ? path + L"?junk" : path;
        int length = row.lengthGiven ? int(path.size()) : 0;
        // A length comes with the reader's open handle; the path is only copied.
        OwnedHandle file;
        if (row.lengthGiven)
            file.Reset(
                CreateFileW(path.c_str(), 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_EQ(table.CheckLink(buffer.c_str(), length, int(srcBase.size()) + row.baseShift,
                                  file.Get(), 0, nullptr),
                  LINK_FIRST)
            << row.name;
        BYTE identity[12];
        ASSERT_EQ(Check(L"y.bin", identity), LINK_FURTHER) << row.name;
        wcscpy(linkBuffer, dstBase.c_str());
        ASSERT_TRUE(table.GetLinkPath(identity, linkBuffer, LINK_PATH_SIZE, int(dstBase.size())))
            << row.name;
        EXPECT_EQ(LinkPath(), dstBase + row.expected) << row.name;
    }
}

// With three names there are two requests to come. The refused one uses up the first, so a single
// successful request afterwards must empty the table.
TEST_F(HardLinkFixture, APathThatDoesNotFitIsRefusedAndCountsAsHandled)
{
    MakeNames(L"long-name.txt", {L"b.txt", L"c.txt"});
    BYTE identity[12];
    ASSERT_EQ(Check(L"long-name.txt", identity), LINK_FIRST);
    int baseLength = int(dstBase.size());
    // Room for the base and a few characters, not for the relative path.
    EXPECT_FALSE(table.GetLinkPath(identity, linkBuffer, baseLength + 4, baseLength));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_EQ(LinkPath(), dstBase) << "the base must stay untouched";
    EXPECT_EQ(table.Count(), 1);
    EXPECT_TRUE(table.GetLinkPath(identity, linkBuffer, LINK_PATH_SIZE, baseLength));
    EXPECT_EQ(table.Count(), 0);
}

TEST_F(HardLinkFixture, ResetForgetsEveryEntry)
{
    MakeNames(L"p.txt", {L"q.txt"});
    BYTE identity[12];
    ASSERT_EQ(Check(L"p.txt", identity), LINK_FIRST);
    table.Reset();
    EXPECT_EQ(table.Count(), 0);
    // The identity still describes the file on disk, but without an entry there is no first name
    // to link to.
    EXPECT_FALSE(table.GetLinkPath(identity, linkBuffer, LINK_PATH_SIZE, int(dstBase.size())));
    EXPECT_EQ(Check(L"q.txt", nullptr), LINK_FIRST) << "the real pass starts afresh";
}

TEST(FileIdentity, TellsNamesOfOneFileFromOtherFiles)
{
    TempDir dir;
    ASSERT_TRUE(dir.WriteFile(L"one", "1"));
    // Same contents as "one", so equal identities cannot come from comparing data.
    ASSERT_TRUE(dir.WriteFile(L"other", "1"));
    ASSERT_TRUE(CreateHardLinkW((dir / L"alias").c_str(), (dir / L"one").c_str(), nullptr));
    struct Row {
        const wchar_t *name;
        bool sameAsOne;
        DWORD links;
    } rows[] = {
        {L"one", true, 2},
        {L"alias", true, 2},
        {L"other", false, 1},
    };
    FileIdentity reference{};
    for (const Row &row : rows) {
        HANDLE file = CreateFileW((dir / row.name).c_str(), 0, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << Narrow(row.name);
        FileIdentity identity;
        DWORD links = 0;
        bool ok = ReadFileIdentity(file, &identity, &links);
        // Closed before the assertion, so that a failing row leaves no open handle in the folder
        // to be removed.
        CloseHandle(file);
        ASSERT_TRUE(ok) << Narrow(row.name);
        // The row "one" has to come first: it supplies the reference that it and the later rows
        // are compared with.
        if (row.name == std::wstring(L"one"))
            reference = identity;
        EXPECT_EQ(memcmp(&identity, &reference, sizeof(identity)) == 0, row.sameAsOne)
            << Narrow(row.name);
        EXPECT_EQ(links, row.links) << Narrow(row.name);
    }
}

} // namespace
