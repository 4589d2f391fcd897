// Post-process actions at the end of a run, on a hidden main window: which
// commands start and which power step would be taken, through the power seam
// (no test ever lets a machine sleep or shut down), and the state query.
#include "MainWindowFixture.h"

namespace {

// One requested power step, holding the two arguments RecordPowerAction received, so that a test
// can compare them with its row.
struct PowerCall {
    PowerKind kind;
    bool force;
};
// Kept at file level because RecordPowerAction is a plain function with no fixture to reach. It
// outlives each test, so SetUp empties it, and the table test empties it again for each row.
std::vector<PowerCall> powerCalls;

// Takes the place of the real power step: it notes the request and reports success, and the
// machine's state is left as it was.
bool RecordPowerAction(PowerKind kind, bool force)
{
    powerCalls.push_back({kind, force});
    return true;
}

class MainWindowRunEnd : public MainWindowFixture {
protected:
    // The base part must come first, because it initialises the application object before a window
    // is made. The recorder is installed before a test body runs, so a run's end in these tests
    // reaches it and not the system.
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        window = MakeWindow();
        window->powerAction = RecordPowerAction;
        powerCalls.clear();
    }
    // The window goes before the base part runs, since that part drains the queue. In the other
    // order the quit message posted by the window's end would stay there for the next test.
    void TearDown() override
    {
        window->Destroy();
        MainWindowFixture::TearDown();
    }

    std::unique_ptr<TMainWindow> window;
};

TEST_F(MainWindowRunEnd, ActionsFollowTheirConditions)
{
    const struct {
        const char *name;
        int flags;
        // -1 means no power step even with a power flag set; 0 and above allow one.
        // ACTION_SHUTDOWN with -1 therefore expects an empty record, while ACTION_HIBERNATE with 1
        // expects one call.
        int graceSec;
        const wchar_t *cmd;
        int errFiles;
        int userAborts;
        // The command lines expected, in starting order and in rebuilt form: the text is split at
        // the semicolon, runs of spaces shrink to one, and quotes stay only where an argument
        // holds a space.
        std::vector<std::wstring> commands;
        int powerKind; // -1: no power step
        bool force;
    } cases[] = {
        {"shutdown after a clean run",
         ACTION_SHUTDOWN | ACTION_SKIP_POWER_ON_ERROR,
         0,
         L"",
         0,
         0,
         {},
         POWER_SHUTDOWN,
         false},
        {"shutdown kept back after errors",
         ACTION_SHUTDOWN | ACTION_SKIP_POWER_ON_ERROR,
         0,
         L"",
         1,
         0,
         {},
         -1,
         false},
        {"a stop counts as an error",
         ACTION_SHUTDOWN | ACTION_SKIP_POWER_ON_ERROR,
         0,
         L"",
         0,
         1,
         {},
         -1,
         false},
        {"forced standby despite errors",
         ACTION_STANDBY | ACTION_FORCE_POWER,
         0,
         L"",
         1,
         0,
         {},
         POWER_STANDBY,
         true},
        {"hibernate after its grace period",
         ACTION_HIBERNATE,
         1,
         L"",
         0,
         0,
         {},
         POWER_HIBERNATE,
         false},
        {"no power step without a grace value", ACTION_SHUTDOWN, -1, L"", 0, 0, {}, -1, false},
        {"commands always", 0, -1, L"cmd.exe /c exit", 1, 0, {L"cmd.exe /c exit"}, -1, false},
        {"commands on success, after errors",
         ACTION_CMD_ON_SUCCESS,
         -1,
         L"cmd.exe /c exit",
         1,
         0,
         {},
         -1,
         false},
        {"commands on success, clean",
         ACTION_CMD_ON_SUCCESS,
         -1,
         L"cmd.exe /c exit",
         0,
         0,
         {L"cmd.exe /c exit"},
         -1,
         false},
        {"commands on error, clean",
         ACTION_CMD_ON_ERROR,
         -1,
         L"cmd.exe /c exit",
         0,
         0,
         {},
         -1,
         false},
        {"commands on error, after errors",
         ACTION_CMD_ON_ERROR,
         -1,
         L"cmd.exe /c exit",
         1,
         0,
         {L"cmd.exe /c exit"},
         -1,
         false},
        {"quoted commands, waited for",
         ACTION_WAIT_CMD,
         -1,
         L"\"cmd.exe\"  /c   \"exit 0\" ; cmd.exe /c exit",
         0,
         0,
         {L"cmd.exe /c \"exit 0\"", L"cmd.exe /c exit"},
         -1,
         false},
    };
    for (const auto &c : cases) {
        PostAction action;
        action.title = L"under test";
        action.cmd = c.cmd;
        action.graceSec = c.graceSec;
        action.flags = c.flags;
        // The list is never emptied between rows, so the action under test is always the last one
        // and its index is the size less one.
        window->cfg.actions.push_back(action);
        window->selectedAction = (int)window->cfg.actions.size() - 1;
        // No copy runs here; the totals are written directly, as a finished run would leave them.
        window->progressInfo.total.errFiles = c.errFiles;
        window->progressInfo.total.userAborts = c.userAborts;
        window->startedCommands.clear();
        powerCalls.clear();

        // The checks follow without a message loop, so the call must have sat out its grace period
        // and taken its step before it returns, also in the row that waits one second.
        window->RunPostAction(false);

        EXPECT_EQ(window->startedCommands, c.commands) << c.name;
        if (c.powerKind < 0) {
            EXPECT_TRUE(powerCalls.empty()) << c.name;
        } else {
            // Stops the test here on a wrong count, because the next lines index the first
            // element.
            ASSERT_EQ(powerCalls.size(), 1u) << c.name;
            EXPECT_EQ(powerCalls[0].kind, c.powerKind) << c.name;
            EXPECT_EQ(powerCalls[0].force, c.force) << c.name;
        }
    }
}

TEST_F(MainWindowRunEnd, NoActionSelectedDoesNothing)
{
    window->selectedAction = -1;
    window->RunPostAction(true);
    EXPECT_TRUE(powerCalls.empty());
    EXPECT_TRUE(window->startedCommands.empty());
}

TEST_F(MainWindowRunEnd, StateQueryAnswersIdleRunningWaiting)
{
    const struct {
        bool running;
        bool waiting;
        LRESULT expected;
    } cases[] = {
        {false, false, STATE_IDLE}, {true, false, STATE_RUNNING}, {false, true, STATE_WAITING}};
    for (const auto &c : cases) {
        window->running = c.running;
        window->waiting = c.waiting;
        EXPECT_EQ(SendMessageW(window->hWnd, WM_TX_STATE_QUERY, 0, 0), c.expected)
            << "running " << c.running << " waiting " << c.waiting;
    }
    // The last row leaves `waiting` set; both flags are cleared before TearDown destroys the
    // window.
    window->running = window->waiting = false;
}

} // namespace
