// Placing installed files: busy files renamed aside and their leftovers
// rotated and removed, the copy from setup's own folder, and the comparison
// that accepts a file already in place.
#include "Fixtures.h"
#include "support/TempDir.h"

#include "foundation/Debug.h"
#include "foundation/PacketDict.h"
#include "foundation/Text.h"
#include "installer/Payload.h"
#include "installer/PayloadPack.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// A file held the way the loader holds a running program: readers and
// renames are allowed, writers are not.
HANDLE HoldLikeRunningImage(const std::wstring &path)
{
    // Sharing for deletion is what permits the rename. Sharing for writing is left out, so opening
    // the file for writing fails with a sharing violation.
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

HANDLE HoldExclusively(const std::wstring &path)
{
    // With no sharing at all, others can neither read, write, rename nor delete the file until the
    // handle is closed. Its size and times can still be queried, which the comparison of a busy
    // file relies on.
    return CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

std::wstring Numbered(const std::wstring &path, int n)
{
    return path + L"." + std::to_wstring(n);
}

} // namespace

TEST(BusyFiles, RotationMovesEveryLeftoverUpOneNumber)
{
    struct Case {
        const char *name;
        std::vector<int> before; // 0 is the plain name
        std::vector<int> after;  // where each file of `before` ends up
    };
    // Every number goes up by one even across a gap: 3 becomes 4 although 2 was free. Ten is the
    // last number, so with 9 and 10 both present the old 10 is lost and 9 takes its place. The -1
    // marks the file that is lost.
    const Case cases[] = {
        {"plain name only", {0}, {1}},   {"with a gap", {0, 1, 3}, {1, 2, 4}},
        {"nine steps", {0, 9}, {1, 10}}, {"oldest replaced", {0, 9, 10}, {1, 10, -1}},
        {"nothing there", {}, {}},
    };
    for (const Case &c : cases) {
        TempDir dir;
        std::wstring path = dir / L"Tarvonex.exe";
        for (int n : c.before) {
            std::wstring name = n ? Numbered(path, n) : path;
            // The text records the number a file started with, so the check below can tell a moved
            // file from one that was overwritten.
            ASSERT_TRUE(WriteFileWithTime(name, "was " + std::to_string(n), FileTimeOf(1600000000)))
                << c.name;
        }
        // Having nothing to move also counts as success, since the plain name is free either way.
        EXPECT_TRUE(RotateBusyFile(path.c_str())) << c.name;
        EXPECT_FALSE(Exists(path)) << c.name;
        for (size_t i = 0; i < c.before.size(); ++i) {
            if (c.after[i] < 0)
                continue;
            EXPECT_EQ(ReadWhole(Numbered(path, c.after[i])), "was " + std::to_string(c.before[i]))
                << c.name << ": file " << c.before[i];
        }
    }
}

TEST(BusyFiles, DeleteRotatedLeavesThePlainNameAndReportsWhatStays)
{
    TempDir dir;
    std::wstring path = dir / L"setup.exe";
    // Zero again stands for the plain name. 10 is the last number in the rotation and 11 the first
    // beyond it, and the gaps show that a missing number does not end the search.
    for (int n : {0, 1, 5, 10, 11})
        ASSERT_TRUE(WriteFileWithTime(n ? Numbered(path, n) : path, "x", FileTimeOf(1600000000)));
    EXPECT_TRUE(DeleteRotated(path.c_str()));
    EXPECT_TRUE(Exists(path));
    EXPECT_FALSE(Exists(Numbered(path, 1)));
    EXPECT_FALSE(Exists(Numbered(path, 5)));
    EXPECT_FALSE(Exists(Numbered(path, 10)));
    EXPECT_TRUE(Exists(Numbered(path, 11))) << "only ten numbers belong to the rotation";

    ASSERT_TRUE(WriteFileWithTime(Numbered(path, 2), "held", FileTimeOf(1600000000)));
    ASSERT_TRUE(WriteFileWithTime(Numbered(path, 3), "free", FileTimeOf(1600000000)));
    HANDLE held = HoldExclusively(Numbered(path, 2));
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // One held leftover makes the result false but does not stop the work: number 3, behind the
    // held number 2, is still deleted.
    EXPECT_FALSE(DeleteRotated(path.c_str()));
    EXPECT_FALSE(Exists(Numbered(path, 3)));
    CloseHandle(held);
    // The failed deletion must not take effect later, when the last handle to the file is closed.
    EXPECT_TRUE(Exists(Numbered(path, 2)));
}

TEST(BusyFiles, ARunningProgramIsRenamedAsideAndReplaced)
{
    TempDir dir;
    // The 1234 units past the whole second tell the two ways of placing apart: the payload drops
    // them and the copy keeps them.
    ASSERT_TRUE(
        WriteFileWithTime(dir / L"source.exe", "new program", FileTimeOf(1650000000, 1234)));
    PayloadPacker packer("3.80");
    ASSERT_TRUE(packer.AddFile("Tarvonex.exe", (dir / L"source.exe").c_str()));
    DynBuf payload;
    ASSERT_TRUE(packer.Build(payload));
    PacketDict dict;
    ASSERT_GT(dict.Unpack(payload.Buf() + PAYLOAD_MARKER_LEN, payload.Len() - PAYLOAD_MARKER_LEN),
              0u);

    using Place = std::function<bool(const std::wstring &target, bool &needsReboot)>;
    struct Case {
        const char *name;
        Place place;
        int64_t expectedTime;
    };
    const Case cases[] = {
        {"extract",
         [&](const std::wstring &target, bool &needsReboot) {
             return ExtractFile(dict, "Tarvonex.exe", target.c_str(), needsReboot);
         },
         FileTimeOf(1650000000)},
        {"copy",
         [&](const std::wstring &target, bool &needsReboot) {
             return CopyFileFrom((dir / L"source.exe").c_str(), target.c_str(), needsReboot);
         },
         FileTimeOf(1650000000, 1234)},
    };
    for (const Case &c : cases) {
        std::wstring target = dir / L"installed\\Tarvonex.exe";
        ASSERT_TRUE(dir.WriteFile(L"installed\\Tarvonex.exe", "old program")) << c.name;
        ASSERT_TRUE(dir.WriteFile(L"installed\\Tarvonex.exe.1", "older leftover")) << c.name;
        // The handle stays open across the placement, so the target cannot simply be overwritten
        // and has to be moved out of the way.
        HANDLE running = HoldLikeRunningImage(target);
        ASSERT_NE(running, INVALID_HANDLE_VALUE) << c.name;

        bool needsReboot = false;
        EXPECT_TRUE(c.place(target, needsReboot)) << c.name;
        // The old program is still in use under its new name, so it cannot be removed yet and a
        // restart is asked for.
        EXPECT_TRUE(needsReboot) << c.name;
        EXPECT_EQ(ReadWhole(target), "new program") << c.name;
        EXPECT_EQ(ReadWhole(Numbered(target, 1)), "old program") << c.name;
        // Free leftovers are deleted before the busy file is renamed. In the other order the older
        // leftover would have moved up from 1 to 2.
        EXPECT_FALSE(Exists(Numbered(target, 2))) << c.name << ": the free leftover was deleted";
        int64_t created, accessed, written;
        ASSERT_TRUE(ReadTimes(target, created, accessed, written)) << c.name;
        EXPECT_EQ(written, c.expectedTime) << c.name;
        // The handle followed the renamed file, so this releases the old program under number 1
        // and not the new one in the target.
        CloseHandle(running);

        // A file that can be neither written nor renamed cannot be placed.
        HANDLE locked = HoldExclusively(target);
        ASSERT_NE(locked, INVALID_HANDLE_VALUE) << c.name;
        // The flag is still set from the first placement and is cleared so that the second call
        // starts like the first.
        needsReboot = false;
        EXPECT_FALSE(c.place(target, needsReboot)) << c.name;
        // The lock has to go before the folder is removed, or the target would survive into the
        // next case.
        CloseHandle(locked);
        RemoveTree(dir / L"installed");
    }
}

TEST(OwnFolderCopy, CopiesContentsAndAllThreeTimesIntoMissingFolders)
{
    struct Case {
        const char *name;
        std::string data;
    };
    // The rows cover a file without any data and one of 2 << 20 = 2097152 bytes, which is likely
    // to need more than one pass through a copy buffer.
    const Case cases[] = {
        {"empty", ""},
        {"small", "readme\r\n"},
        {"large", NoiseBytes(2 << 20, 9)},
    };
    TempDir dir;
    for (const Case &c : cases) {
        std::wstring source = dir / L"source.bin";
        std::wstring target = dir / L"a\\b\\target.bin";
        // The 777 units past the second must survive, since a copy keeps the full time where a
        // payload record keeps whole seconds.
        ASSERT_TRUE(WriteFileWithTime(source, c.data, FileTimeOf(1600000000, 777))) << c.name;
        bool needsReboot = false;
        ASSERT_TRUE(CopyFileFrom(source.c_str(), target.c_str(), needsReboot)) << c.name;
        EXPECT_FALSE(needsReboot) << c.name;
        EXPECT_TRUE(ReadWhole(target) == c.data) << c.name;
        int64_t created, accessed, written;
        ASSERT_TRUE(ReadTimes(target, created, accessed, written)) << c.name;
        // Only the written and created times are compared. The contents were read just before, and
        // that can move the last-access time.
        EXPECT_EQ(written, FileTimeOf(1600000000, 777)) << c.name;
        EXPECT_EQ(created, FileTimeOf(1600000000, 777)) << c.name;
        EXPECT_TRUE(SameFile(source.c_str(), target.c_str())) << c.name;
        // Removing the folders makes each case create both missing levels again.
        RemoveTree(dir / L"a");
    }
    bool needsReboot = false;
    EXPECT_FALSE(CopyFileFrom((dir / L"absent").c_str(), (dir / L"t").c_str(), needsReboot));
    // A missing source must not leave an empty target behind.
    EXPECT_FALSE(Exists(dir / L"t"));
}

TEST(OwnFolderCopy, SameFileAllowsTwoSecondsOnlyForWholeSecondTimes)
{
    struct Case {
        const char *name;
        int64_t sourceTime;
        int64_t targetTime;
        size_t targetSize;
        bool same;
    };
    // One of the two base times has no fraction and the other does, because that decides which
    // rule applies: an exact match or a tolerance of two seconds.
    const int64_t whole = FileTimeOf(1600000000);
    const int64_t fraction = FileTimeOf(1600000000, 4321);
    const int64_t second = FILETIME_PER_SECOND;
    // If both times have a fraction they must be equal, and a single unit apart fails. If either
    // one is a whole second, up to 20000000 units are allowed in both directions, the limit
    // included, and 20000001 fails. In the 1.5 second row the source has a fraction but the target
    // does not, so the tolerance applies.
    const Case cases[] = {
        {"equal times with a fraction", fraction, fraction, 5, true},
        {"a fraction apart", fraction, fraction + 1, 5, false},
        {"whole source, target two seconds later", whole, whole + 2 * second, 5, true},
        {"whole source, target two seconds earlier", whole, whole - 2 * second, 5, true},
        {"whole target, source 1.5 seconds later", whole + second * 3 / 2, whole, 5, true},
        {"whole source, just over two seconds", whole, whole + 2 * second + 1, 5, false},
        {"sizes differ", fraction, fraction, 6, false},
    };
    TempDir dir;
    for (const Case &c : cases) {
        // The two files never hold the same text, so the rows that match show that only size and
        // time are compared.
        ASSERT_TRUE(WriteFileWithTime(dir / L"s", "12345", c.sourceTime)) << c.name;
        ASSERT_TRUE(WriteFileWithTime(dir / L"t", std::string(c.targetSize, 'x'), c.targetTime))
            << c.name;
        EXPECT_EQ(SameFile((dir / L"s").c_str(), (dir / L"t").c_str()), c.same) << c.name;
    }
    // A missing file on either side is a plain mismatch.
    EXPECT_FALSE(SameFile((dir / L"s").c_str(), (dir / L"absent").c_str()));
    EXPECT_FALSE(SameFile((dir / L"absent").c_str(), (dir / L"s").c_str()));
}

TEST(InstallPlacement, AFileThatCannotBeWrittenIsAcceptedOnlyWhenItMatches)
{
    struct Case {
        const char *name;
        bool withPayload;
        bool x64;
        const char *ownFile;   // contents beside setup; null: none
        const char *installed; // contents already installed; null: none
        int64_t installedTime;
        bool lockInstalled;
        bool placed;
        const char *result; // contents afterwards
    };
    // The payload time is a whole second, the same one given to AddBytes below. The time beside
    // setup has a fraction, so the two-second tolerance does not apply to it and own + 1 is
    // already too far off.
    const int64_t packaged = FileTimeOf(1600001000);
    const int64_t own = FileTimeOf(1600002000, 5555);
    // The locked files can be neither written nor renamed, so they decide by comparison. Against
    // the payload 1600001002 is in the same group of four seconds as 1600001000 and passes, while
    // 1600001004 is not. The accepted rows keep their old text, which differs from the new file's,
    // because nothing is written.
    const Case cases[] = {
        {"payload, nothing installed", true, false, nullptr, nullptr, 0, false, true, "x86"},
        {"payload, x64 variant", true, true, nullptr, nullptr, 0, false, true, "x64"},
        {"payload, busy match two seconds off", true, false, nullptr, "old", FileTimeOf(1600001002),
         true, true, "old"},
        {"payload, busy file of another time", true, false, nullptr, "old", FileTimeOf(1600001004),
         true, false, "old"},
        {"payload, busy file of another size", true, false, nullptr, "olde", packaged, true, false,
         "olde"},
        {"own folder, nothing installed", false, false, "own", nullptr, 0, false, true, "own"},
        {"own folder, file missing", false, false, nullptr, nullptr, 0, false, false, nullptr},
        {"own folder, busy identical file", false, false, "own", "abc", own, true, true, "abc"},
        {"own folder, busy file of another time", false, false, "own", "abc", own + 1, true, false,
         "abc"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        PacketDict dict;
        // An empty dictionary is what makes the placement take the file from setup's own folder.
        if (c.withPayload) {
            PayloadPacker packer("3.80");
            ASSERT_TRUE(packer.AddBytes("Tarvonex.exe", "x86", 3, 1600001000));
            ASSERT_TRUE(packer.AddBytes("Tarvonex.exe.x64", "x64", 3, 1600001000));
            DynBuf payload;
            ASSERT_TRUE(packer.Build(payload));
            ASSERT_GT(
                dict.Unpack(payload.Buf() + PAYLOAD_MARKER_LEN, payload.Len() - PAYLOAD_MARKER_LEN),
                0u);
        }
        ASSERT_TRUE(dir.MakeDir(L"setup"));
        ASSERT_TRUE(dir.MakeDir(L"target"));
        if (c.ownFile) {
            ASSERT_TRUE(WriteFileWithTime(dir / L"setup\\Tarvonex.exe", c.ownFile, own)) << c.name;
        }
        if (c.installed) {
            ASSERT_TRUE(
                WriteFileWithTime(dir / L"target\\Tarvonex.exe", c.installed, c.installedTime))
                << c.name;
        }
        HANDLE locked =
            c.lockInstalled ? HoldExclusively(dir / L"target\\Tarvonex.exe") : INVALID_HANDLE_VALUE;
        bool needsReboot = false;
        // The plain name is passed for both variants, and the x64 flag alone selects the other
        // record.
        EXPECT_EQ(PlaceInstalledFile(dict, L"Tarvonex.exe", c.x64, (dir / L"target").c_str(),
                                     (dir / L"setup").c_str(), needsReboot),
                  c.placed)
            << c.name;
        // ReadWhole below could not open the file while it is held exclusively.
        if (locked != INVALID_HANDLE_VALUE)
            CloseHandle(locked);
        // The flag separates a file that is not there from one that is empty, as both would give
        // an empty string.
        bool missing = false;
        std::string result = ReadWhole(dir / L"target\\Tarvonex.exe", &missing);
        EXPECT_EQ(missing, c.result == nullptr) << c.name;
        if (c.result) {
            EXPECT_EQ(result, c.result) << c.name;
        }
    }
}

TEST(InstallPlacement, FolderPathsAreCreatedWithTheirParents)
{
    TempDir dir;
    // A plain file in the way: no folder can be made below it, nor can the file itself pass for a
    // folder.
    ASSERT_TRUE(dir.WriteFile(L"file", "x"));
    std::wstring slashed = dir / L"s/t/u";
    struct Case {
        const char *name;
        std::wstring folder;
        bool created;
        std::wstring check;
    };
    // The order matters, because the row for an existing folder relies on the first row having
    // made a\b. The drive root is the first three characters of the temporary path, which assumes
    // a path that starts with a drive letter.
    const Case cases[] = {
        {"three new levels", dir / L"a\\b\\c", true, dir / L"a\\b\\c"},
        {"trailing backslash", dir / L"d\\e\\", true, dir / L"d\\e"},
        {"already there", dir / L"a\\b", true, dir / L"a\\b"},
        {"forward slashes", slashed, true, dir / L"s\\t\\u"},
        {"drive root", dir.Path().substr(0, 3), true, dir.Path().substr(0, 3)},
        {"below a file", dir / L"file\\sub", false, L""},
        {"a file itself", dir / L"file", false, L""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(CreateFolderPath(c.folder.c_str()), c.created) << c.name;
        if (c.created) {
            DWORD attributes = GetFileAttributesW(c.check.c_str());
            // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so it must be
            // ruled out before that bit means anything.
            EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES &&
                        (attributes & FILE_ATTRIBUTE_DIRECTORY))
                << c.name;
        }
    }
}

TEST(InstallPlacement, FilesThatCannotBeOpenedAreNamedInTheDebugOutput)
{
    TempDir dir;
    // The folder name is outside ASCII so that the log shows whether paths are written as UTF-8.
    const std::wstring folder = dir / L"\uC124\uCE58";
    ASSERT_TRUE(CreateFolderPath(folder.c_str()));
    const std::wstring target = folder + L"\\Tarvonex.exe";
    const std::wstring source = folder + L"\\source.exe";
    ASSERT_TRUE(WriteFileWithTime(target, "installed", FileTimeOf(1600000000)));
    ASSERT_TRUE(WriteFileWithTime(source, "new", FileTimeOf(1600000000)));
    PayloadPacker packer("3.80");
    ASSERT_TRUE(packer.AddBytes("Tarvonex.exe", "new", 3, 1600000000));
    DynBuf payload;
    ASSERT_TRUE(packer.Build(payload));
    PacketDict dict;
    ASSERT_GT(dict.Unpack(payload.Buf() + PAYLOAD_MARKER_LEN, payload.Len() - PAYLOAD_MARKER_LEN),
              0u);

    using Action = std::function<bool(bool &needsReboot)>;
    struct Case {
        const char *name;
        Action action;
        std::wstring text;
    };
    // The error numbers are in hex: 20 is 32, the sharing violation caused by the lock, and 2 is
    // file not found. The last row names the missing source although the target is locked as well,
    // so the source has to be opened first.
    const Case cases[] = {
        {"extract onto a locked file",
         [&](bool &needsReboot) {
             return ExtractFile(dict, "Tarvonex.exe", target.c_str(), needsReboot);
         },
         L"dst(" + target + L") open err(20)\n"},
        {"copy onto a locked file",
         [&](bool &needsReboot) {
             return CopyFileFrom(source.c_str(), target.c_str(), needsReboot);
         },
         L"dst(" + target + L") open err(20)\n"},
        {"copy from a missing file",
         [&](bool &needsReboot) {
             return CopyFileFrom((folder + L"\\absent.exe").c_str(), target.c_str(), needsReboot);
         },
         L"src(" + folder + L"\\absent.exe) open err(2)\n"},
    };
    HANDLE locked = HoldExclusively(target);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    for (const Case &c : cases) {
        const std::wstring logName = dir / L"debug.log";
        // CREATE_ALWAYS empties the log for each case, so a line from an earlier case cannot
        // satisfy a later one.
        HANDLE log = CreateFileW(logName.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(log, INVALID_HANDLE_VALUE) << c.name;
        SetDebugConsole(log);
        bool needsReboot = false;
        EXPECT_FALSE(c.action(needsReboot)) << c.name;
        // The debug output is detached before the handle is closed, so nothing is written to a
        // dead handle.
        SetDebugConsole(nullptr);
        CloseHandle(log);

        // One UTF-16 unit takes at most three bytes in UTF-8, and the extra byte leaves room for a
        // terminating null. The resize that follows cuts the string to the length actually
        // converted.
        std::string expected(c.text.size() * 3 + 1, '\0');
        expected.resize(Utf16ToUtf8(c.text.c_str(), expected.data(), (int)expected.size()));
        std::string written = ReadWhole(logName);
        // The line is searched for instead of compared with the whole log, so other debug output
        // around it does no harm.
        EXPECT_NE(written.find(expected), std::string::npos)
            << c.name << ": the output was " << written;
    }
    CloseHandle(locked);
}
