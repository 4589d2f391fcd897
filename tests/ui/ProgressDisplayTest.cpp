// The progress display of a hidden main window during real runs: the window
// icon while running, paused and at each kind of end; the title and the
// taskbar progress; the refresh steps of the progress timer; the speed
// trackbar's left end; the error pane; and the tray tooltip.
#include <set>

#include "foundation/Handle.h"
#include "foundation/Version.h"
#include "program/MainWindowFixture.h"

namespace {

// Copies character by character, so this only suits text that is mostly ASCII. It is used for the
// message of a failed title check.
std::string Narrow(const std::wstring &text)
{
    return std::string(text.begin(), text.end());
}

// One call made to the taskbar. `isValue` tells the two kinds apart and has to be checked first:
// SetState leaves both numbers at 0, and SetValue fills `state` with a TBPF_NORMAL that nobody
// passed in.
struct TaskbarCall {
    bool isValue;
    TBPFLAG state;
    ULONGLONG completed;
    ULONGLONG total;
};

// Stands in for the window's taskbar and reports success for each call. The window owns this
// object, so the list of calls lives in the fixture, where a test can read it.
class RecordingTaskbar : public TaskbarProgress {
public:
    explicit RecordingTaskbar(std::vector<TaskbarCall> *calls) : calls(calls) {}
    bool SetState(TBPFLAG state) override
    {
        calls->push_back({false, state, 0, 0});
        return true;
    }
    bool SetValue(ULONGLONG completed, ULONGLONG total) override
    {
        calls->push_back({true, TBPF_NORMAL, completed, total});
        return true;
    }

private:
    std::vector<TaskbarCall> *calls;
};

// The slowest fixed level: the engine rests 95% of the time, so that a run
// of the fixture's files lasts while a test looks at it.
constexpr int SLOW_LEVEL = 1;

class ProgressDisplay : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        window = MakeWindow();
        // Replaced before any run starts, so that the list holds the calls of a run from its
        // beginning.
        window->taskbar = std::make_unique<RecordingTaskbar>(&taskbarCalls);
        PrepareQuietRun(*window);
        window->SetChecked(IDC_VERIFY, false);
    }

    void TearDown() override
    {
        // A failed ASSERT leaves a test at once, perhaps in the middle of a run or while it is
        // paused. The engine is therefore resumed, told to abort and pumped until idle before the
        // window is destroyed.
        if (window->RunState() != STATE_IDLE) {
            window->engine.Resume();
            window->engine.Aborted(false);
            PumpUntilEnded();
        }
        window->Destroy();
        MainWindowFixture::TearDown();
    }

    // `count` files of `size` bytes under src.
    void MakeSource(int count, size_t size)
    {
        // The names run from f0.bin to f(count-1).bin. Tests that lock f1.bin or f3.bin rely on
        // this and need a count above that number.
        for (int i = 0; i < count; i++)
            ASSERT_TRUE(
                dir.WriteFile(L"src\\f" + std::to_wstring(i) + L".bin", std::string(size, 'x')));
    }

    bool Start(int how, int speedLevel = SPEED_FULL)
    {
        window->SetFieldText(IDC_SOURCE_EDIT, dir / L"src\\");
        window->SetFieldText(IDC_DEST_COMBO, dir / L"dst");
        window->SetSpeedLevel(speedLevel);
        return window->StartRun(how);
    }

    // Delivers the window's messages until its run has ended.
    bool PumpUntilEnded(DWORD timeoutMs = 30000)
    {
        return PumpWhile([this] { return window->RunState() != STATE_IDLE; }, timeoutMs);
    }

    // Source file `name` opened without any sharing: the run cannot read it.
    HANDLE LockSource(const wchar_t *name)
    {
        // The caller owns the handle, and the file stays locked until it is closed. The tests hold
        // it in an OwnedHandle, so the lock ends with the scope.
        return CreateFileW((dir / L"src\\" + name).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           0, nullptr);
    }

    std::string PauseImage()
    {
        // BM_GETIMAGE hands out the bitmap the button is still using, so it is read here and not
        // deleted.
        return Pixels(
            (HBITMAP)window->SendDlgItemMessageW(IDC_PAUSE_LISTING, BM_GETIMAGE, IMAGE_BITMAP));
    }

    // Which picture a bitmap shows, by its pixels: every load makes a new one.
    static std::string Pixels(HBITMAP image)
    {
        BITMAP info = {};
        // A missing image gives an empty string, so two missing images would compare as equal. The
        // resource test therefore checks that the pause image is not empty.
        if (!image || !GetObjectW(image, sizeof(info), &info))
            return "";
        // bmWidthBytes is the size of one row with its padding. An image of 16 x 16 pixels at 32
        // bits has rows of 64 bytes and gives 64 * 16 = 1024 bytes.
        std::string bits(size_t(info.bmWidthBytes) * info.bmHeight, '\0');
        GetBitmapBits(image, (LONG)bits.size(), bits.data());
        return bits;
    }

    static std::string Image(int id)
    {
        // LR_LOADMAP3DCOLORS replaces certain greys by system colours and so changes the pixels.
        // The comparison with the button's image works only while both loads end in the same
        // pixels.
        HBITMAP image = (HBITMAP)LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id),
                                            IMAGE_BITMAP, 0, 0, LR_LOADMAP3DCOLORS);
        std::string pixels = Pixels(image);
        // Loaded without LR_SHARED, the bitmap belongs to this function and is freed once its
        // pixels are copied.
        DeleteObject(image);
        return pixels;
    }

    HICON ShownIcon() { return (HICON)window->SendMessageW(WM_GETICON, ICON_BIG); }

    // LR_SHARED makes repeated loads of one icon at one size return the same handle. That is why
    // icons can be compared by handle with ShownIcon, unlike the bitmaps, and why nothing is
    // destroyed here.
    static HICON Icon(int index)
    {
        int size = GetSystemMetrics(SM_CXICON);
        return (HICON)LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_RUN_FIRST + index),
                                 IMAGE_ICON, size, size, LR_SHARED);
    }

    // The engine's clock stands still while it is suspended.
    bool EngineFrozen()
    {
        // Two readings 300 ms apart: equal tick counts mean a suspended engine. The pause has to
        // be long enough for a running clock to move on. No window messages are delivered during
        // the Sleep.
        ProgressInfo before{}, after{};
        window->engine.GetInfo(&before, false);
        Sleep(300);
        window->engine.GetInfo(&after, false);
        return before.tickCount == after.tickCount;
    }

    std::wstring Title()
    {
        wchar_t text[256] = L"";
        window->GetWindowTextW(text, 256);
        return text;
    }

    bool Visible(int id)
    {
        // Reads the control's own style bit. IsWindowVisible would also ask the parent and say no
        // for every control, because the main window is hidden in these tests.
        return (GetWindowLongW(window->GetDlgItem(id), GWL_STYLE) & WS_VISIBLE) != 0;
    }

    int WindowHeight()
    {
        RECT r;
        window->GetWindowRect(&r);
        return r.bottom - r.top;
    }

    std::unique_ptr<TMainWindow> window;
    // Grows over all runs of a test and is not cleared between them, so the checks look at its
    // last entries.
    std::vector<TaskbarCall> taskbarCalls;
};

TEST_F(ProgressDisplay, IconsAndPauseImagesAreDistinctResources)
{
    std::set<HICON> icons;
    for (int i = 0; i < ICON_COUNT; i++) {
        ASSERT_NE(Icon(i), nullptr) << "icon " << i;
        icons.insert(Icon(i));
    }
    // The set drops equal handles, so its size reaches ICON_COUNT only if no two indexes lead to
    // the same icon.
    EXPECT_EQ(icons.size(), size_t(ICON_COUNT));
    EXPECT_EQ(ShownIcon(), Icon(ICON_RUN_FIRST)) << "a new window shows the first frame";
    EXPECT_FALSE(Image(IDB_PAUSE).empty());
    EXPECT_NE(Image(IDB_PAUSE), Image(IDB_RESUME)) << "the pause button's two images";
}

TEST_F(ProgressDisplay, RunningFramesTurnAndThePauseButtonSuspends)
{
    MakeSource(40, 64 * 1024);
    ASSERT_TRUE(Start(RUN_BY_EXECUTE, SLOW_LEVEL));
    // With the timer stopped, the frame turns only through the UpdateProgress calls below, one
    // step for each.
    window->KillTimer(PROGRESS_TIMER_ID);
    int previous = window->WindowIcon();
    for (int i = 0; i < 6; i++) {
        window->UpdateProgress(false);
        // The running frames are 0 to 3, and 3 is followed by (3 + 1) % 4 = 0. Six updates pass
        // this wrap at least once, whichever frame comes first.
        EXPECT_EQ(window->WindowIcon(), (previous + 1) % 4) << "update " << i;
        EXPECT_EQ(ShownIcon(), Icon(window->WindowIcon())) << "update " << i;
        previous = window->WindowIcon();
    }

    // During a copy the pause button stands where "Listing" was.
    EXPECT_TRUE(Visible(IDC_PAUSE_LISTING));
    EXPECT_FALSE(Visible(IDC_LISTING));
    EXPECT_FALSE(Visible(IDC_PAUSE_EXECUTE));
    EXPECT_FALSE(IsWindowEnabled(window->GetDlgItem(IDC_VERIFY))) << "options locked while running";
    EXPECT_EQ(PauseImage(), Image(IDB_PAUSE));

    window->SendMessageW(WM_COMMAND, MAKEWPARAM(IDC_PAUSE_LISTING, BN_CLICKED));
    EXPECT_EQ(window->options.suspended, 1);
    EXPECT_EQ(PauseImage(), Image(IDB_RESUME));
    EXPECT_TRUE(EngineFrozen()) << "the pause button suspends the engine";
    for (int i = 0; i < 2; i++) {
        window->UpdateProgress(false);
        EXPECT_EQ(ShownIcon(), Icon(ICON_SUSPENDED)) << "paused, update " << i;
    }
    window->SendMessageW(WM_COMMAND, MAKEWPARAM(IDC_PAUSE_LISTING, BN_CLICKED));
    EXPECT_EQ(window->options.suspended, 0);
    EXPECT_FALSE(EngineFrozen()) << "pressed again, it resumes";
    EXPECT_EQ(PauseImage(), Image(IDB_PAUSE));
    window->UpdateProgress(false);
    // The count goes on from the index of the suspended icon, not from the frame shown before the
    // pause.
    EXPECT_EQ(window->WindowIcon(), (ICON_SUSPENDED + 1) % 4) << "the animation goes on";

    // The rest is copied at full speed to end within the pump's time limit. The progress timer is
    // still stopped, so the end of the run has to be noticed without it.
    window->SetSpeedLevel(SPEED_FULL);
    window->UpdateSpeed(false);
    ASSERT_TRUE(PumpUntilEnded());
    EXPECT_TRUE(Visible(IDC_LISTING)) << "the idle layout is back";
    EXPECT_FALSE(Visible(IDC_PAUSE_LISTING));
    EXPECT_TRUE(IsWindowEnabled(window->GetDlgItem(IDC_VERIFY)));
}

TEST_F(ProgressDisplay, EndIconFollowsHowTheRunEnded)
{
    // All cases share one window, so each also shows that the icon left by the case before gives
    // way. Only a copy that ran to its end gets the done or error icon; a listing and a stopped
    // run go back to the first frame.
    const struct {
        const char *name;
        int how;
        bool lockSource;
        bool stopByUser;
        int icon;
    } cases[] = {
        {"clean copy", RUN_BY_EXECUTE, false, false, ICON_DONE},
        {"copy with a failed file", RUN_BY_EXECUTE, true, false, ICON_ERRORS},
        {"listing", RUN_LISTING, false, false, ICON_RUN_FIRST},
        {"stopped by the user", RUN_BY_EXECUTE, false, true, ICON_RUN_FIRST},
    };
    MakeSource(20, 64 * 1024);
    for (const auto &c : cases) {
        // Lives for one pass of the loop, so f3.bin can be read again in the next case. The other
        // cases hold a null handle, which must count as not valid.
        OwnedHandle locked(c.lockSource ? LockSource(L"f3.bin") : nullptr);
        ASSERT_EQ(locked.Valid(), c.lockSource) << c.name;
        ASSERT_TRUE(Start(c.how, c.stopByUser ? SLOW_LEVEL : SPEED_FULL)) << c.name;
        if (c.stopByUser) {
            // Without a window the stop needs no answer from anybody.
            window->options.noUi = 1;
            EXPECT_TRUE(window->StopRequest(false)) << c.name;
        }
        ASSERT_TRUE(PumpUntilEnded()) << c.name;
        // Reset only after the run has ended, because the next case uses the same window.
        window->options.noUi = 0;
        EXPECT_EQ(window->WindowIcon(), c.icon) << c.name;
        EXPECT_EQ(ShownIcon(), Icon(c.icon)) << c.name;
    }
}

TEST_F(ProgressDisplay, TitleAndTaskbarShowTheEstimateWhileRunning)
{
    MakeSource(60, 64 * 1024);
    window->SetChecked(IDC_ESTIMATE, true);
    ASSERT_TRUE(Start(RUN_BY_EXECUTE, SLOW_LEVEL));
    window->KillTimer(PROGRESS_TIMER_ID);
    DWORD start = GetTickCount();
    // Percent() is negative until the estimate is known. The unsigned difference also holds when
    // the tick counter wraps: from 0xFFFFFFF0 to 0x10 it gives 32 ms.
    while (window->Percent() < 0 && GetTickCount() - start < 20000) {
        Sleep(100);
        window->UpdateProgress(false);
    }
    const int percent = window->Percent();
    ASSERT_GE(percent, 0) << "the estimate pass never ended";
    EXPECT_EQ(Title().rfind(L"(" + std::to_wstring(percent) + L"%) Tarvonex", 0), 0u)
        << Narrow(Title());
    ASSERT_GE(taskbarCalls.size(), 2u);
    // An update sends the state first and the value after it, so they are the last two entries.
    // Both references point into the vector and must not be used after the pump below, which adds
    // calls and may move the entries.
    const TaskbarCall &state = taskbarCalls[taskbarCalls.size() - 2];
    const TaskbarCall &value = taskbarCalls.back();
    EXPECT_FALSE(state.isValue);
    EXPECT_EQ(state.state, TBPF_NORMAL);
    EXPECT_TRUE(value.isValue);
    EXPECT_EQ(value.completed, ULONGLONG(percent));
    EXPECT_EQ(value.total, 100u);

    window->SetSpeedLevel(SPEED_FULL);
    window->UpdateSpeed(false);
    ASSERT_TRUE(PumpUntilEnded());
    EXPECT_EQ(Title(), std::wstring(L"Tarvonex ") + VersionText(true) + VersionSuffix());
    ASSERT_FALSE(taskbarCalls.empty());
    EXPECT_FALSE(taskbarCalls.back().isValue);
    EXPECT_EQ(taskbarCalls.back().state, TBPF_NOPROGRESS) << "no progress once the run is over";

    // With a job name, the title shows the name in brackets where the version was; the suffix
    // stays.
    window->SetFieldText(IDC_JOB_NAME, L"Nightly");
    window->RefreshTitle();
    EXPECT_EQ(Title(), std::wstring(L"Tarvonex [Nightly]") + VersionSuffix());
}

TEST_F(ProgressDisplay, InfoSpanTwoRefreshesOnTicksOneFourEightTwelve)
{
    MakeSource(40, 64 * 1024);
    window->cfg.infoSpan = 2;
    ASSERT_TRUE(Start(RUN_BY_EXECUTE, SLOW_LEVEL));
    // The test plays the timer itself.
    window->KillTimer(PROGRESS_TIMER_ID);
    std::vector<int> refreshed;
    for (int tick = 1; tick <= 13; tick++) {
        // A refresh moves the frame to (n + 1) % 4, which differs from n, so comparing before and
        // after finds each one.
        int before = window->WindowIcon();
        window->OnProgressTimer();
        // Every refresh shows the next frame of the animation.
        if (window->WindowIcon() != before)
            refreshed.push_back(tick);
    }
    // After tick 1 the refreshes fall on multiples of four, not on every fourth tick counted from
    // the first: 4 comes three ticks after 1. Tick 13 shows that the early refresh does not
    // repeat.
    EXPECT_EQ(refreshed, (std::vector<int>{1, 4, 8, 12}));
}

TEST_F(ProgressDisplay, TrackbarLeftEndSuspendsAndMovingBackResumes)
{
    MakeSource(40, 64 * 1024);
    ASSERT_TRUE(Start(RUN_BY_EXECUTE, SLOW_LEVEL));
    HWND trackbar = window->GetDlgItem(IDC_SPEED_SLIDER);
    // Home moves a trackbar to its minimum and End to its maximum. Sending the keys to the control
    // lets it notify the window itself, as it does for a user.
    SendMessageW(trackbar, WM_KEYDOWN, VK_HOME, 0);
    SendMessageW(trackbar, WM_KEYUP, VK_HOME, 0);
    EXPECT_EQ(window->options.speedLevel, SPEED_SUSPEND);
    EXPECT_EQ(window->FieldText(IDC_SPEED_LABEL), L"일시 중지");
    EXPECT_EQ(window->engine.WaitLevel(), WAITLV_PAUSE);
    EXPECT_TRUE(EngineFrozen()) << "the left end suspends the engine";

    SendMessageW(trackbar, WM_KEYDOWN, VK_END, 0);
    SendMessageW(trackbar, WM_KEYUP, VK_END, 0);
    EXPECT_EQ(window->options.speedLevel, SPEED_FULL);
    EXPECT_EQ(window->FieldText(IDC_SPEED_LABEL), L"최고 속도");
    EXPECT_EQ(window->engine.WaitLevel(), 0u);
    EXPECT_FALSE(EngineFrozen()) << "moving back resumes it";
    ASSERT_TRUE(PumpUntilEnded());
    EXPECT_EQ(window->WindowIcon(), ICON_DONE);
}

TEST_F(ProgressDisplay, ErrorPaneOpensWithTheFirstErrorText)
{
    MakeSource(5, 1024);
    // Taken before the first run, while the pane is still open. The collapsed height and the
    // height after the error are both measured against it.
    const int fullHeight = WindowHeight();
    ASSERT_TRUE(Start(RUN_BY_EXECUTE));
    EXPECT_TRUE(window->ErrorPaneCollapsed()) << "collapsed at the start of a run";
    ASSERT_TRUE(PumpUntilEnded());
    EXPECT_TRUE(window->ErrorPaneCollapsed()) << "a clean run leaves it collapsed";
    for (int id : {IDC_ERROR_PANE, IDC_ERROR_LABEL, IDC_ERROR_COUNTS})
        EXPECT_FALSE(Visible(id)) << "control " << id;
    EXPECT_LT(WindowHeight(), fullHeight);

    OwnedHandle locked(LockSource(L"f1.bin"));
    ASSERT_TRUE(locked.Valid());
    ASSERT_TRUE(Start(RUN_BY_EXECUTE));
    ASSERT_TRUE(PumpUntilEnded());
    EXPECT_FALSE(window->ErrorPaneCollapsed());
    for (int id : {IDC_ERROR_PANE, IDC_ERROR_LABEL, IDC_ERROR_COUNTS})
        EXPECT_TRUE(Visible(id)) << "control " << id;
    EXPECT_EQ(WindowHeight(), fullHeight) << "the window grows back by the pane";
    EXPECT_NE(window->FieldText(IDC_ERROR_PANE).find(L"f1.bin"), std::wstring::npos);
}

TEST_F(ProgressDisplay, InTheTrayOnlyTheTooltipFollowsUntilTheEnd)
{
    MakeSource(40, 64 * 1024);
    ASSERT_TRUE(Start(RUN_BY_EXECUTE, SLOW_LEVEL));
    window->KillTimer(PROGRESS_TIMER_ID);
    // Setting the flag is enough for UpdateProgress to treat the window as being in the tray; the
    // test does not minimize it.
    window->options.trayState |= TRAY_ICON_SHOWN;
    // A text that the statistics would overwrite: if it is still there after the update, nothing
    // was written to the field.
    window->SetFieldText(IDC_STATUS_TEXT, L"marker");
    window->UpdateProgress(false);
    EXPECT_EQ(window->FieldText(IDC_STATUS_TEXT), L"marker") << "no statistics in the tray";
    EXPECT_EQ(window->trayTip.rfind(L"Tarvonex (", 0), 0u);
    EXPECT_NE(window->trayTip.find(L" 파일  "), std::wstring::npos);

    window->SetSpeedLevel(SPEED_FULL);
    window->UpdateSpeed(false);
    ASSERT_TRUE(PumpUntilEnded());
    EXPECT_NE(window->FieldText(IDC_STATUS_TEXT).find(L"전체 쓰기"), std::wstring::npos)
        << "the final update fills the statistics";
    const std::wstring done = L" 완료    ";
    // Keeps the subtraction below from wrapping around. The ending has 7 characters, so for a tip
    // of 30 the comparison starts at 23.
    ASSERT_GE(window->trayTip.size(), done.size());
    EXPECT_EQ(window->trayTip.substr(window->trayTip.size() - done.size()), done);
}

} // namespace
