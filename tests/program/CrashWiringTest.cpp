// The crash report as the main window sets it up: the engine's working
// buffers of a run enter the list of ranges left out of dumps while the run
// holds them, a 1 GiB ring goes to the dump writer in nine pieces, and the
// list is empty of them again after the run.
#include "MainWindowFixture.h"

#include "crash/CrashReport.h"
#include "support/DeviceIoDrives.h"

#include <set>
#include <string>
#include <utility>

namespace {

// A 1 GiB buffer setting: the ring holds that, a page per I/O window and a
// few more, and its guard page.
constexpr ULONG_PTR ringData = 0x40000000;
constexpr ULONG_PTR ringSlack = 0x100000;

std::set<std::pair<ULONG_PTR, ULONG_PTR>> ExcludedRanges()
{
    static DumpPieces pieces;
    BeginDumpPieces(pieces);
    std::set<std::pair<ULONG_PTR, ULONG_PTR>> ranges;
    for (int i = 0; i < pieces.count; i++)
        ranges.insert({pieces.ranges[i].base, pieces.ranges[i].size});
    return ranges;
}

class CrashWiring : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        window = MakeWindow();
        window->engine.Drives().SetQueries(&drives);
        PrepareQuietRun(*window);
        // A 1 GiB buffer, and the digest buffers of a verifying run.
        window->cfg.bufSize = 1024;
        window->SetDlgItemInt(IDC_BUFFER_SIZE, 1024);
        window->SetChecked(IDC_VERIFY, true);
    }
    void TearDown() override
    {
        if (window->RunState() != STATE_IDLE) {
            window->engine.Resume();
            window->engine.Aborted(false);
            PumpWhile([this] { return window->RunState() != STATE_IDLE; }, 30000);
        }
        window->Destroy();
        MainWindowFixture::TearDown();
    }

    DeviceIoDrives drives;
    std::unique_ptr<TMainWindow> window;
};

TEST_F(CrashWiring, RunBuffersAreLeftOutOfDumpsWhileTheRunHoldsThem)
{
    for (int i = 0; i < 4; i++)
        ASSERT_TRUE(dir.WriteFile(L"src\\f" + std::to_wstring(i), std::string(65536, 'x')));
    auto before = ExcludedRanges();
    window->SetFieldText(IDC_SOURCE_EDIT, dir / L"src\\");
    window->SetFieldText(IDC_DEST_COMBO, dir / L"dst");
    // A suspended run keeps its buffers while the test looks.
    window->SetSpeedLevel(SPEED_SUSPEND);
    ASSERT_TRUE(window->StartRun(RUN_BY_EXECUTE));
    ASSERT_EQ(window->RunState(), STATE_RUNNING);

    auto during = ExcludedRanges();
    std::set<std::pair<ULONG_PTR, ULONG_PTR>> added;
    for (const auto &range : during)
        if (!before.count(range))
            added.insert(range);
    ULONG_PTR ringBase = 0, ringSize = 0;
    std::string listed;
    for (const auto &range : added) {
        if (range.second > ringData && range.second < ringData + ringSlack) {
            ringBase = range.first;
            ringSize = range.second;
        }
        listed += ' ';
        listed += std::to_string(range.second);
    }
    ASSERT_NE(ringBase, 0u) << "the ring of 1 GiB is not excluded; added:" << listed;
    // Beside the ring: the stat and index tables and the digest buffers.
    EXPECT_GE(added.size(), 3u);

    // The dump writer asks for pieces, the last registered range first; the
    // ring's come as eight of 128 MiB and one of the rest.
    static DumpPieces pieces;
    BeginDumpPieces(pieces);
    MINIDUMP_CALLBACK_INPUT input = {};
    input.CallbackType = RemoveMemoryCallback;
    MINIDUMP_CALLBACK_OUTPUT output = {};
    int calls = 0;
    while (CrashDumpCallback(&pieces, &input, &output) && calls < 1000)
        calls++;
    std::string lines(pieces.lines, pieces.linesLength);
    std::string expected;
    char line[96];
    for (int i = 0; i < 9; i++) {
        snprintf(line, sizeof(line), "MiniDumpCallback type=9 base=%p sz=%d\n",
                 (void *)(ringBase + (ULONG_PTR)i * 0x8000000),
                 i < 8 ? 0x8000000 : (int)(ringSize - ringData));
        expected += line;
    }
    EXPECT_NE(lines.find(expected), std::string::npos) << lines;

    // After the run its buffers leave the list.
    window->engine.Resume();
    window->engine.Aborted(false);
    ASSERT_TRUE(PumpWhile([this] { return window->RunState() != STATE_IDLE; }, 30000));
    auto after = ExcludedRanges();
    for (const auto &range : added)
        EXPECT_FALSE(after.count(range)) << std::hex << range.first << " still listed";
}

} // namespace
