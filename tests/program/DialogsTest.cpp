// The main window's modal dialogs, each run as the window runs it and
// answered by the dialog driver: the message box with and without "Cancel",
// the countdown (running out, cancelled, held back by another instance), the
// error question that cannot continue, both confirmations, the job and
// post-process editors and the about box.
#include "DialogFixture.h"

#include "coordination/RunTable.h"
#include "foundation/Rights.h"
#include "foundation/SystemInfo.h"
#include "foundation/Text.h"
#include "foundation/Version.h"

namespace {

using Driver = DialogDriver;

// Screen coordinates, so a single value depends on where the dialog opened. Callers subtract two
// controls of the same dialog, which cancels that position out.
RECT ItemRect(HWND dialog, int id)
{
    RECT r;
    GetWindowRect(GetDlgItem(dialog, id), &r);
    return r;
}

// The driver exists before the call, because MessageDialog returns only after its dialog is
// closed. By then the step has filled the captured variables, which are compared afterwards.
TEST_F(DialogFixture, MessageDialogWithAndWithoutCancel)
{
    // The button pressed is also the expected return value.
    const struct {
        bool withCancel;
        int press;
    } cases[] = {{true, IDCANCEL}, {false, IDOK}};
    LONG okLeft[2] = {};
    for (int i = 0; i < 2; i++) {
        const auto &c = cases[i];
        bool cancelShown = false;
        std::wstring text, title;
        Driver driver({{IDC_MESSAGE_TEXT, [&](HWND dialog) {
                            text = Driver::Text(dialog, IDC_MESSAGE_TEXT);
                            title = Driver::Title(dialog);
                            // Shown reads the control's own WS_VISIBLE style, so the answer does
                            // not depend on whether the dialog around it is visible.
                            cancelShown = Driver::Shown(dialog, IDCANCEL);
                            // Measured from the text control's left edge, so the two cases can be
                            // compared although they are two separate dialogs that may open at
                            // different places.
                            okLeft[i] = ItemRect(dialog, IDOK).left -
                                        ItemRect(dialog, IDC_MESSAGE_TEXT).left;
                            Driver::Press(dialog, c.press);
                        }}});
        EXPECT_EQ(window->MessageDialog(L"line one\r\nline two", L"Caption", c.withCancel),
                  c.press);
        EXPECT_EQ(text, L"line one\r\nline two");
        EXPECT_EQ(title, L"Caption");
        EXPECT_EQ(cancelShown, c.withCancel);
    }
    // Without "Cancel" the OK button must sit 50 pixels further right: if it starts 120 pixels
    // from the text's left edge in the first case, it starts at 170 in the second.
    EXPECT_EQ(okLeft[1] - okLeft[0], 50) << "OK takes the place of the hidden Cancel";
}

// Both cases count down from 2 seconds. The one left alone must end as if OK had been pressed, the
// other must return IDCANCEL.
TEST_F(DialogFixture, CountdownRunsOutOrIsCancelled)
{
    wchar_t line[256];
    FormatBoundedW(line, 256, Lang(IDS_AUTO_EXECUTE_IN).c_str(), 2);
    // The text the dialog opens with: the message and then the line with the full 2 seconds in it.
    // The driver ticks every 20 ms, so its step reads the text long before the first second has
    // passed.
    const std::wstring firstText = Lang(IDS_SHUTTING_DOWN) + line;
    const struct {
        const char *name;
        // 0 is free to mean "no press", as IDOK is 1 and IDCANCEL is 2.
        int press; // 0: let it run out
        int expected;
    } cases[] = {{"runs out", 0, IDOK}, {"cancelled", IDCANCEL, IDCANCEL}};
    for (const auto &c : cases) {
        std::wstring text;
        bool topMost = false;
        // The step counts as done even when it presses nothing. Later ticks then find no step left
        // and leave the dialog alone until it closes by itself.
        Driver driver({{IDC_MESSAGE_TEXT, [&](HWND dialog) {
                            text = Driver::Text(dialog, IDC_MESSAGE_TEXT);
                            topMost = (GetWindowLongPtrW(dialog, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
                            if (c.press)
                                Driver::Press(dialog, c.press);
                        }}});
        EXPECT_EQ(window->CountdownDialog(2, IDS_SHUTTING_DOWN), c.expected) << c.name;
        EXPECT_EQ(text, firstText) << c.name;
        EXPECT_TRUE(topMost) << c.name;
    }
}

// Another instance that runs holds the countdown at its full time; once it
// has ended, the countdown runs out.
TEST_F(DialogFixture, CountdownRestartsWhileAnotherInstanceRuns)
{
    // A second table opened under the names the window's own table uses. Sharing them is what
    // makes this registration look like another instance to the window; with other names the
    // countdown would simply run out.
    RunTable other;
    ASSERT_TRUE(other.Open(nullptr, TableNames()));
    RunStats stats{};
    ASSERT_TRUE(other.Register(0x4, 8, REGISTER_FORCE, &stats));

    // Statics, because a Windows timer callback is a plain function pointer: its lambda cannot
    // capture, but it can reach these.
    static RunTable *otherTable;
    static HWND countdown;
    static std::wstring heldText;
    static bool stillOpen;
    // Assigned on every run of the test rather than initialised once, since `other` is a new local
    // each time and the flag must not keep the value of an earlier run.
    otherTable = &other;
    stillOpen = false;
    Driver driver({{IDC_MESSAGE_TEXT, [](HWND dialog) {
                        countdown = dialog;
                        // Well past the one-second grace: only a restarted
                        // countdown is still open by then.
                        SetTimer(nullptr, 0, 2500, [](HWND, UINT, UINT_PTR id, DWORD) {
                            // A Windows timer repeats until it is killed. Killing it first makes
                            // this a single shot. The id comes from the system, because the timer
                            // belongs to no window.
                            KillTimer(nullptr, id);
                            stillOpen = IsWindow(countdown) != FALSE;
                            // Read before the other run is unregistered, as the waiting text
                            // belongs to the time while that run is still listed.
                            heldText = Driver::Text(countdown, IDC_MESSAGE_TEXT);
                            // Lets the countdown go. As long as the other run stays registered,
                            // the dialog keeps restarting and CountdownDialog does not return.
                            otherTable->Unregister();
                        });
                    }}});
    const DWORD start = GetTickCount();
    EXPECT_EQ(window->CountdownDialog(1, IDS_ENTERING_STANDBY), IDOK);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(heldText, Lang(IDS_ENTERING_STANDBY) + Lang(IDS_WAITING_OTHER_RUN));
    // The dialog cannot have closed by itself before the timer fired at 2500 ms. The unsigned
    // difference stays right even if the tick count wraps to 0 in between.
    EXPECT_GE(GetTickCount() - start, 2500u);
}

TEST_F(DialogFixture, ErrorQuestionThatCannotContinueOffersOnlyStop)
{
    // Both start as true, the opposite of what is expected, so the checks would fail if the step
    // did not run.
    bool continueEnabled = true, alwaysEnabled = true;
    std::wstring title, text;
    // The marker is found although the button is disabled: GetDlgItem looks for the control, and
    // only the dialog itself has to be enabled.
    Driver driver({{IDC_ALWAYS_CONTINUE, [&](HWND dialog) {
                        continueEnabled = Driver::Enabled(dialog, IDOK);
                        alwaysEnabled = Driver::Enabled(dialog, IDC_ALWAYS_CONTINUE);
                        title = Driver::Title(dialog);
                        text = Driver::Text(dialog, IDC_MESSAGE_TEXT);
                        // Refused while the run cannot go on.
                        Driver::Press(dialog, IDOK);
                        // Handled after the posted OK. Had the dialog accepted that one, the call
                        // would return IDOK instead of IDCANCEL. The posted WM_COMMAND reaches the
                        // dialog even though the button is disabled, so this tests the dialog's
                        // own refusal and not just the greyed button.
                        Driver::Press(dialog, IDCANCEL);
                    }}});
    EXPECT_EQ(window->ErrorQuestionDialog(L"CreateFile(x) : C:\\a", false), IDCANCEL);
    EXPECT_FALSE(continueEnabled);
    EXPECT_FALSE(alwaysEnabled);
    EXPECT_EQ(title, Lang(IDS_CANNOT_CONTINUE));
    EXPECT_EQ(text, L"CreateFile(x) : C:\\a");
}

TEST_F(DialogFixture, ErrorQuestionReturnsTheButtonsIds)
{
    // One dialog and one driver per answer. The driver's destructor at the end of each pass checks
    // that its step was used.
    for (int press : {IDOK, IDC_ALWAYS_CONTINUE, IDCANCEL}) {
        Driver driver({{IDC_ALWAYS_CONTINUE, [&](HWND dialog) { Driver::Press(dialog, press); }}});
        EXPECT_EQ(window->ErrorQuestionDialog(L"ReadFile : C:\\b", true), press);
    }
}

TEST_F(DialogFixture, CopyConfirmationShowsTheRunAndAnswers)
{
    // The shield makes sense from Windows version 6.0 on, where user account control begins, and
    // only for a process that is not elevated already. The expectation is worked out at run time,
    // so the test holds on either kind of host.
    const bool shieldOffered = IsWindowsAtLeast(6, 0) && !IsAdministrator();
    // IDC_ELEVATE is pressed and expected back even where the shield is hidden, since the click is
    // posted to the dialog and needs no visible button.
    for (int press : {IDOK, IDCANCEL, IDC_ELEVATE}) {
        std::wstring sources, destination, title;
        bool shield = true;
        Driver driver({{IDC_DEST_EDIT, [&](HWND dialog) {
                            sources = Driver::Text(dialog, IDC_SOURCE_EDIT);
                            destination = Driver::Text(dialog, IDC_DEST_EDIT);
                            title = Driver::Title(dialog);
                            shield = Driver::Shown(dialog, IDC_ELEVATE);
                            Driver::Press(dialog, press);
                        }}});
        EXPECT_EQ(
            window->Confirm(CONFIRM_COPY, L"C:\\a\r\nC:\\b", L"D:\\dst\\", Lang(IDS_MOVING), true),
            press);
        EXPECT_EQ(sources, L"C:\\a\r\nC:\\b");
        EXPECT_EQ(destination, L"D:\\dst\\");
        EXPECT_EQ(title, Lang(IDS_MOVING));
        EXPECT_EQ(shield, shieldOffered);
    }
    // Not asked from the shell extension: no shield at all.
    bool shield = true;
    // `shield` starts as true, so a step that does not run fails the check. The call differs from
    // those above in its last argument, which is false here.
    Driver driver({{IDC_DEST_EDIT, [&](HWND dialog) {
                        shield = Driver::Shown(dialog, IDC_ELEVATE);
                        Driver::Press(dialog, IDCANCEL);
                    }}});
    window->Confirm(CONFIRM_COPY, L"C:\\a", L"D:\\", L"", false);
    EXPECT_FALSE(shield);
}

// Follows the wipe choice through three places: the run's flags decide how the dialog's box opens,
// the box as OK leaves it decides the flags afterwards, and the main window's own box ends up the
// same.
TEST_F(DialogFixture, DeleteConfirmationWipeBoxFollowsThroughToTheRun)
{
    const struct {
        const char *name;
        int nsaDel;
        uint64_t startFlags;
        bool tick;
        uint64_t expectedFlags;
    } cases[] = {
        {"ticked", 0, 0, true, FLAG_OVERWRITE_DEL},
        {"ticked with the NSA method", 1, 0, true, FLAG_NSA_DEL},
        {"cleared", 0, FLAG_OVERWRITE_DEL, false, 0},
    };
    for (const auto &c : cases) {
        // Chooses which flag a ticked box stands for: FLAG_OVERWRITE_DEL with 0, FLAG_NSA_DEL with
        // 1.
        window->cfg.nsaDel = c.nsaDel;
        window->copyInfo.flags = c.startFlags;
        // The main window's box starts opposite to the final choice, so the last check passes only
        // if the dialog's answer was carried over to it.
        window->SetChecked(IDC_WIPE_DELETE, !c.tick);
        // Starts opposite to the expected value. In the "cleared" case the start flags are set, so
        // this begins as false and the dialog must show a ticked box to turn it true.
        bool shownTicked = !c.startFlags;
        Driver driver({{IDC_WIPE_DELETE, [&](HWND dialog) {
                            shownTicked = Driver::Checked(dialog, IDC_WIPE_DELETE);
                            // SetCheck sends its notice and waits, so the dialog has dealt with
                            // the new state before the OK posted on the next line arrives.
                            Driver::SetCheck(dialog, IDC_WIPE_DELETE, c.tick);
                            Driver::Press(dialog, IDOK);
                        }}});
        EXPECT_EQ(window->Confirm(CONFIRM_DELETE, L"C:\\gone", L"", L"", false), IDOK) << c.name;
        EXPECT_EQ(shownTicked, c.startFlags != 0) << c.name;
        // Masked to the two wipe flags, so other flags do not matter. With the NSA method,
        // FLAG_NSA_DEL must stand alone, without FLAG_OVERWRITE_DEL beside it.
        EXPECT_EQ(window->copyInfo.flags & (FLAG_OVERWRITE_DEL | FLAG_NSA_DEL), c.expectedFlags)
            << c.name;
        EXPECT_EQ(window->IsChecked(IDC_WIPE_DELETE), c.tick) << c.name;
    }
}

// With "Confirm before executing" the run waits for the answer; "Cancel"
// leaves it unstarted.
TEST_F(DialogFixture, ExecuteAsksFirstWhenTheSettingsSaySo)
{
    ASSERT_TRUE(dir.WriteFile(L"src\\a.txt", "alpha"));
    window->cfg.execConfirm = 1;
    window->options.forceStart = REGISTER_FORCE;
    window->SetFieldText(IDC_SOURCE_EDIT, dir / L"src\\");
    window->SetFieldText(IDC_DEST_COMBO, dir / L"dst\\");
    SelectMode(*window, L"force_copy");
    window->SetChecked(IDC_FILTER, false);
    std::wstring sources;
    Driver driver({{IDC_DEST_EDIT, [&](HWND dialog) {
                        sources = Driver::Text(dialog, IDC_SOURCE_EDIT);
                        Driver::Press(dialog, IDCANCEL);
                    }}});
    // The confirmation opens inside StartRun, so the driver has to be in place before the call.
    // Cancelling makes it return false with nothing running and nothing waiting.
    EXPECT_FALSE(window->StartRun(RUN_BY_EXECUTE));
    EXPECT_FALSE(window->running || window->waiting);
    EXPECT_EQ(sources, dir / L"src\\");
    EXPECT_EQ(GetFileAttributesW((dir / L"dst\\a.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

// Jobs pass through the real editor here: PrepareWindow fills the main window, Register opens the
// job dialog and stores those fields under a title, and the tests read the result back from the
// settings file with Reloaded.
class JobDialogTest : public DialogFixture {
protected:
    // The window's fields as a copy or delete job would take them.
    void PrepareWindow(const wchar_t *mode, const std::wstring &sources)
    {
        SelectMode(*window, mode);
        window->SetFieldText(IDC_SOURCE_EDIT, sources);
        // Set for delete jobs too, like the drive mode below, so that a test can see both being
        // dropped.
        window->SetFieldText(IDC_DEST_COMBO, L"D:\\backup\\");
        window->SetChecked(IDC_VERIFY, true);
        window->SetChecked(IDC_FILTER, true);
        window->SetFieldText(IDC_INCLUDE_COMBO, L"*.txt");
        window->SetFieldText(IDC_MIN_SIZE_COMBO, L"1K");
        window->options.diskMode = 2;
    }
    // Registers the window's fields as `title`; the steps after the first
    // answer what registering opens.
    int Register(const std::wstring &title, std::vector<DialogDriver::Step> more = {})
    {
        std::vector<DialogDriver::Step> steps = {{IDC_JOB_DELETE, [title](HWND dialog) {
                                                      Driver::SetText(dialog, IDC_NAME_COMBO,
                                                                      title);
                                                      Driver::Press(dialog, IDOK);
                                                  }}};
        // The driver's destructor expects each step to be used, so a caller passes exactly as many
        // as the dialogs it expects.
        steps.insert(steps.end(), more.begin(), more.end());
        Driver driver(steps);
        return window->JobDialog();
    }
};

TEST_F(JobDialogTest, RegisterApplyDeselectDelete)
{
    // Four lines with one path twice, one path with a space, one with a semicolon, and drive
    // letters in mixed case.
    PrepareWindow(L"force_copy", L"C:\\b dir\r\nc:\\A\r\nC:\\b dir\r\nC:\\semi;colon");
    ASSERT_EQ(Register(L"nightly"), IDOK);
    auto stored = Reloaded();
    ASSERT_EQ(stored->jobs.size(), 1u);
    // A reference into the reloaded store, valid as long as `stored` lives.
    const Job &job = stored->jobs[0];
    EXPECT_EQ(job.title, L"nightly");
    // The repeated path is stored once and the order ignores case: "c:\A" comes before "C:\b dir",
    // though a plain comparison would put the capital C first. Entries are joined with "; ", and
    // those holding a space or a semicolon are quoted, so the list can be split again.
    EXPECT_EQ(job.src, L"c:\\A; \"C:\\b dir\"; \"C:\\semi;colon\"");
    EXPECT_EQ(job.dst, L"D:\\backup\\");
    EXPECT_EQ(job.cmd, L"force_copy");
    EXPECT_EQ(job.diskMode, 2);
    EXPECT_EQ(job.verify, 1);
    EXPECT_EQ(job.filter, 1);
    EXPECT_EQ(job.includeFilter, L"*.txt");
    EXPECT_EQ(job.minSizeFilter, L"1K");
    EXPECT_EQ(window->FieldText(IDC_JOB_NAME), L"nightly");

    // Applying it to a window that shows something else.
    window->SetFieldText(IDC_JOB_NAME, L"");
    SelectMode(*window, L"sync");
    window->SetFieldText(IDC_SOURCE_EDIT, L"E:\\other");
    window->SetChecked(IDC_VERIFY, false);
    ASSERT_TRUE(window->ApplyJob(0));
    EXPECT_EQ(window->FieldText(IDC_JOB_NAME), L"nightly");
    EXPECT_STREQ(window->SelectedMode().modeName, L"force_copy");
    // The stored list comes back one path per line with the quotes gone, in the sorted order and
    // not in the order first typed.
    EXPECT_EQ(window->FieldText(IDC_SOURCE_EDIT), L"c:\\A\r\nC:\\b dir\r\nC:\\semi;colon");
    EXPECT_TRUE(window->IsChecked(IDC_VERIFY));

    // Chosen again: deselected, the fields stay.
    window->SetFieldText(IDC_DEST_COMBO, L"F:\\changed");
    ASSERT_TRUE(window->ApplyJob(0));
    EXPECT_EQ(window->FieldText(IDC_JOB_NAME), L"");
    EXPECT_EQ(window->FieldText(IDC_DEST_COMBO), L"F:\\changed");

    // Deleted after the question, which names the job.
    std::wstring question, caption;
    // Starts as true, so the check that the button is disabled relies on the last step having run.
    bool deleteEnabled = true;
    // The first and last steps share a marker but cannot be mixed up. The question must be
    // answered in between, and while it is open the job dialog is disabled, so the last step waits
    // until the question has closed.
    Driver driver({{IDC_JOB_DELETE,
                    [](HWND dialog) {
                        Driver::SelectRow(dialog, IDC_NAME_COMBO, 0);
                        Driver::Press(dialog, IDC_JOB_DELETE);
                    }},
                   {IDC_MESSAGE_TEXT,
                    [&](HWND dialog) {
                        question = Driver::Text(dialog, IDC_MESSAGE_TEXT);
                        caption = Driver::Title(dialog);
                        Driver::Press(dialog, IDOK);
                    }},
                   {IDC_JOB_DELETE, [&](HWND dialog) {
                        deleteEnabled = Driver::Enabled(dialog, IDC_JOB_DELETE);
                        Driver::Press(dialog, IDCANCEL);
                    }}});
    // Deleting leaves the dialog open; IDCANCEL comes from the last step. The job is gone from the
    // file all the same, so the deletion is saved without OK.
    EXPECT_EQ(window->JobDialog(), IDCANCEL);
    // Lang returns a new string at each call. The position found in one copy fits the other, as
    // both hold the same text, and the two characters of "%s" give way to the title.
    EXPECT_EQ(question,
              Lang(IDS_DELETE_JOB).replace(Lang(IDS_DELETE_JOB).find(L"%s"), 2, L"nightly"));
    EXPECT_EQ(caption, Lang(IDS_DELETING));
    EXPECT_FALSE(deleteEnabled) << "no job left to delete";
    EXPECT_TRUE(Reloaded()->jobs.empty());
}

// PrepareWindow gave the window a destination and drive mode 2; the stored delete job must show an
// empty destination and mode 0.
TEST_F(JobDialogTest, DeleteJobKeepsNoDestinationNorDriveMode)
{
    PrepareWindow(L"delete", L"C:\\old");
    ASSERT_EQ(Register(L"cleanup"), IDOK);
    auto stored = Reloaded();
    ASSERT_EQ(stored->jobs.size(), 1u);
    EXPECT_EQ(stored->jobs[0].dst, L"");
    EXPECT_EQ(stored->jobs[0].diskMode, 0);
    EXPECT_EQ(stored->jobs[0].cmd, L"delete");
}

TEST_F(JobDialogTest, SourcesOf8192CharactersAreRefused)
{
    // One source of n characters joins to n characters.
    const std::wstring base = L"C:\\";
    // The prefix has 3 characters, so 8188 letters bring it to 8191, and 8189 bring the other to
    // 8192. Neither path has a space or a semicolon, so no quotes add to the length.
    const std::wstring longest = base + std::wstring(8191 - base.size(), L'a');
    const std::wstring tooLong = base + std::wstring(8192 - base.size(), L'a');

    PrepareWindow(L"force_copy", tooLong);
    std::wstring message, caption;
    // Three steps in all: register, dismiss the error message, then cancel the job dialog. The
    // IDCANCEL result shows that the refusal did not close the dialog.
    int result = Register(L"long", {{IDC_MESSAGE_TEXT,
                                     [&](HWND dialog) {
                                         message = Driver::Text(dialog, IDC_MESSAGE_TEXT);
                                         caption = Driver::Title(dialog);
                                         Driver::Press(dialog, IDOK);
                                     }},
                                    {IDC_JOB_DELETE, [](HWND dialog) {
                                         // Still open after the refusal.
                                         Driver::Press(dialog, IDCANCEL);
                                     }}});
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(message, L"Source is too long (max.8192 chars)");
    EXPECT_EQ(caption, L"Error");
    EXPECT_TRUE(Reloaded()->jobs.empty());

    // Only the source changes; the other fields are still as PrepareWindow left them. One
    // character less is accepted and must be stored uncut.
    window->SetFieldText(IDC_SOURCE_EDIT, longest);
    ASSERT_EQ(Register(L"long"), IDOK);
    auto stored = Reloaded();
    ASSERT_EQ(stored->jobs.size(), 1u);
    EXPECT_EQ(stored->jobs[0].src, longest);
}

class ActionDialogTest : public DialogFixture {
protected:
    // Empties the sound and the command, so that a registered action carries just the title, the
    // grace and the power choice. A `powerBox` of 0 leaves the power boxes as they are.
    static void Fill(HWND dialog, const std::wstring &title, const std::wstring &grace,
                     int powerBox)
    {
        Driver::SetText(dialog, IDC_NAME_COMBO, title);
        Driver::SetText(dialog, IDC_SOUND_FILE, L"");
        Driver::SetText(dialog, IDC_COMMAND_TEXT, L"");
        Driver::SetText(dialog, IDC_POWER_GRACE, grace);
        if (powerBox)
            Driver::SetCheck(dialog, powerBox, true);
    }
};

TEST_F(ActionDialogTest, RegisterRefusalsAndBuiltIns)
{
    // Counted before the dialog opens, as the registered action is later looked up at this index,
    // right behind the built-in ones.
    const size_t builtins = window->cfg.actions.size();
    ASSERT_EQ(builtins, 4u);
    bool exclusive = false;
    std::wstring refusal;
    bool deleteEnabledOnBuiltin = true;
    // Several steps in a row act on the same dialog. Windows delivers a posted click before a
    // timer message, so one step's click is handled before the next tick hands over the following
    // step.
    Driver driver({{IDC_ACTION_REGISTER,
                    [&](HWND dialog) {
                        deleteEnabledOnBuiltin = Driver::Enabled(dialog, IDC_ACTION_DELETE);
                        // Ticking one power box clears the others.
                        Driver::SetCheck(dialog, IDC_POWER_STANDBY, true);
                        // Standby was ticked just before, so the shutdown tick made in here has
                        // something to clear.
                        Fill(dialog, L"off now", L"", IDC_POWER_SHUTDOWN);
                        exclusive = !Driver::Checked(dialog, IDC_POWER_STANDBY);
                        Driver::Press(dialog, IDC_ACTION_REGISTER);
                    }},
                   // Neither the title "false" nor an empty one is registered.
                   {IDC_ACTION_REGISTER,
                    [](HWND dialog) {
                        // The refusal has to be silent: a message box would disable this dialog,
                        // and the driver would no longer find the marker for its next step.
                        Driver::SetText(dialog, IDC_NAME_COMBO, L"False");
                        Driver::Press(dialog, IDC_ACTION_REGISTER);
                    }},
                   {IDC_ACTION_REGISTER,
                    [](HWND dialog) {
                        Driver::SetText(dialog, IDC_NAME_COMBO, L"");
                        Driver::Press(dialog, IDC_ACTION_REGISTER);
                    }},
                   // A built-in action cannot be deleted.
                   {IDC_ACTION_REGISTER,
                    [](HWND dialog) {
                        // Row 3 is the last of the four built-in actions. The click that follows
                        // is posted, so it reaches the dialog even if the button is disabled, and
                        // the dialog itself has to refuse.
                        Driver::SelectRow(dialog, IDC_NAME_COMBO, 3);
                        Driver::Press(dialog, IDC_ACTION_DELETE);
                    }},
                   {IDC_MESSAGE_TEXT,
                    [&](HWND dialog) {
                        refusal = Driver::Text(dialog, IDC_MESSAGE_TEXT);
                        Driver::Press(dialog, IDOK);
                    }},
                   {IDC_ACTION_REGISTER, [](HWND dialog) { Driver::Press(dialog, IDCANCEL); }}});
    // The dialog opens on this action, a built-in one, which is what the first step's look at the
    // delete button depends on.
    window->selectedAction = 0;
    window->ActionDialog();
    EXPECT_FALSE(deleteEnabledOnBuiltin);
    EXPECT_TRUE(exclusive);
    EXPECT_EQ(refusal, L"Can't delete buit-in Action");
    auto stored = Reloaded();
    // Repeats what the fixture does after loading the window's own settings, so that both lists
    // are compared in the same state.
    stored->SetBuiltinActionTitles();
    // Five actions in all: the four built-in ones and "off now". The two refused titles have added
    // nothing.
    ASSERT_EQ(stored->actions.size(), builtins + 1);
    const PostAction &added = stored->actions[builtins];
    EXPECT_EQ(added.title, L"off now");
    EXPECT_EQ(added.graceSec, 0) << "an empty grace shuts down at once";
    // The mask leaves the power choice alone, and equality shows that no trace of the earlier
    // standby tick was stored.
    EXPECT_EQ(added.flags & ACTION_POWER_MASK, ACTION_SHUTDOWN);
    EXPECT_EQ(stored->FindAction(L"False", false), -1);
    EXPECT_EQ(stored->FindAction(L"", false), -1);
}

TEST_F(ActionDialogTest, ShowsAndDeletesAUserAction)
{
    PostAction mine;
    mine.title = L"chime";
    mine.sound = L"C:\\chime.wav";
    mine.cmd = L"notify.cmd";
    mine.graceSec = 30;
    mine.flags = ACTION_HIBERNATE | ACTION_FORCE_POWER | ACTION_CMD_ON_ERROR | ACTION_WAIT_CMD;
    ASSERT_TRUE(window->cfg.AddAction(mine));
    // Saved first, so that the action is really in the file. Otherwise its absence there at the
    // end would say nothing about the deletion.
    ASSERT_TRUE(window->cfg.Save());
    // The new action was appended, so it is the last one: index 4 behind four built-in actions.
    const int index = (int)window->cfg.actions.size() - 1;
    window->selectedAction = index;

    // Filled from a braced list in the first step, so the members must keep the order of that
    // list.
    struct Shown {
        std::wstring sound, cmd, grace;
        bool hibernate, force, wait;
        LRESULT when;
    } shown{};
    std::wstring question;
    Driver driver({{IDC_ACTION_REGISTER,
                    [&](HWND dialog) {
                        shown = {Driver::Text(dialog, IDC_SOUND_FILE),
                                 Driver::Text(dialog, IDC_COMMAND_TEXT),
                                 Driver::Text(dialog, IDC_POWER_GRACE),
                                 Driver::Checked(dialog, IDC_POWER_HIBERNATE),
                                 Driver::Checked(dialog, IDC_POWER_FORCE),
                                 Driver::Checked(dialog, IDC_COMMAND_WAIT),
                                 SendDlgItemMessageW(dialog, IDC_COMMAND_WHEN, CB_GETCURSEL, 0, 0)};
                        Driver::Press(dialog, IDC_ACTION_DELETE);
                    }},
                   {IDC_MESSAGE_TEXT,
                    [&](HWND dialog) {
                        question = Driver::Text(dialog, IDC_MESSAGE_TEXT);
                        Driver::Press(dialog, IDOK);
                    }},
                   {IDC_ACTION_REGISTER, [](HWND dialog) { Driver::Press(dialog, IDCANCEL); }}});
    window->ActionDialog();
    EXPECT_EQ(shown.sound, L"C:\\chime.wav");
    EXPECT_EQ(shown.cmd, L"notify.cmd");
    EXPECT_EQ(shown.grace, L"30");
    EXPECT_TRUE(shown.hibernate);
    EXPECT_TRUE(shown.force);
    EXPECT_TRUE(shown.wait);
    // ACTION_CMD_ON_ERROR must appear as row 2, counted from 0, of the list that says when the
    // command runs.
    EXPECT_EQ(shown.when, 2) << "commands only after an error";
    EXPECT_EQ(question,
              Lang(IDS_DELETE_ACTION).replace(Lang(IDS_DELETE_ACTION).find(L"%s"), 2, L"chime"));
    EXPECT_EQ(Reloaded()->FindAction(L"chime", false), -1);
    // Index 4 would lie past the end once four actions are left.
    EXPECT_EQ(window->selectedAction, 0) << "the deleted selection falls back to the first";
}

TEST_F(DialogFixture, AboutBoxNamesProgramVersionAndCredit)
{
    std::wstring text, credit;
    Driver driver({{IDC_ABOUT_CREDIT, [&](HWND dialog) {
                        text = Driver::Text(dialog, IDC_ABOUT_TEXT);
                        credit = Driver::Text(dialog, IDC_ABOUT_CREDIT);
                        Driver::Press(dialog, IDOK);
                    }}});
    EXPECT_EQ(window->AboutDialog(), IDOK);
    // A find result of 0 means that the text begins with the name and the version.
    EXPECT_EQ(text.find(std::wstring(L"Tarvonex(64bit) ") + VersionText(false)), 0u) << text;
    EXPECT_NE(text.find(L"\r\n\r\n"), std::wstring::npos);
    EXPECT_FALSE(credit.empty());
    // A percent sign left over would mean that a placeholder of the format was not filled in.
    EXPECT_EQ(credit.find(L'%'), std::wstring::npos);
}

} // namespace

namespace {

// Source files that another program holds open without sharing cannot be
// read; every one raises the engine's question in a run that is not nonstop.
class ErrorQuestionRun : public DialogFixture {
protected:
    struct Outcome {
        int questions = 0;
        // Overwritten at each question, so it tells about the last one.
        bool lastCanContinue = false;
        int copied = 0;
        bool nonstopAfter = false;
        bool success = false;
    };

    // Runs one copy of four files, two of them locked, and gives the same answer to each question.
    // It returns what the run left behind after it has ended.
    Outcome RunAnswering(int answer)
    {
        const wchar_t *names[] = {L"1.txt", L"2.txt", L"3.txt", L"4.txt"};
        for (const wchar_t *name : names)
            EXPECT_TRUE(dir.WriteFile(std::wstring(L"src\\") + name, "content"));
        // Opened with share mode 0, so that the run cannot open 1.txt and 3.txt; 2.txt and 4.txt
        // stay readable. The handles must stay open until the run is over.
        std::vector<HANDLE> locks;
        for (const wchar_t *name : {L"1.txt", L"3.txt"})
            locks.push_back(CreateFileW((dir / (std::wstring(L"src\\") + name)).c_str(),
                                        GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        window->options.forceStart = REGISTER_FORCE;
        // A confirmation would block StartRun, as no step of this driver answers that dialog.
        window->cfg.execConfirm = 0;
        // With nonstop on, the errors would raise no question and there would be nothing to count.
        window->SetChecked(IDC_NONSTOP, false);
        window->SetChecked(IDC_ESTIMATE, false);
        window->SetChecked(IDC_FILTER, false);
        SelectMode(*window, L"force_copy");
        window->SetFieldText(IDC_SOURCE_EDIT, dir / L"src\\");
        window->SetFieldText(IDC_DEST_COMBO, dir / L"dst\\");

        Outcome outcome;
        static Outcome *current;
        static int pressed;
        current = &outcome;
        pressed = answer;
        // Answers as often as it is asked, which is what the test counts.
        std::vector<Driver::Step> steps;
        auto step = Driver::Step{IDC_ALWAYS_CONTINUE, [](HWND dialog) {
                                     current->questions++;
                                     current->lastCanContinue = Driver::Enabled(dialog, IDOK);
                                     Driver::Press(dialog, pressed);
                                 }};
        // Two locked files can raise two questions at most, so the step is given twice. Those left
        // over are skipped at the end, because the driver's destructor expects none.
        auto driver = std::make_unique<Driver>(std::vector<Driver::Step>{step, step});
        EXPECT_TRUE(window->StartRun(RUN_BY_EXECUTE));
        // StartRun returns while the copy goes on. The questions open as messages are pumped here,
        // and the wait gives up after 60 seconds.
        EXPECT_TRUE(PumpWhile([&] { return window->running || window->waiting; }, 60000));
        for (HANDLE lock : locks)
            CloseHandle(lock);
        for (const wchar_t *name : names) {
            std::wstring copy = dir / (std::wstring(L"dst\\src\\") + name);
            // The comparison adds 1 for a copy that exists and 0 for one that does not.
            outcome.copied += GetFileAttributesW(copy.c_str()) != INVALID_FILE_ATTRIBUTES;
        }
        outcome.nonstopAfter = window->IsChecked(IDC_NONSTOP);
        outcome.success = window->options.success != 0;
        // The driver may keep its second step when the run asked only once.
        while (driver->StepsDone() < 2)
            driver->Skip();
        return outcome;
    }
};

TEST_F(ErrorQuestionRun, ContinueAsksAgainAtTheNextError)
{
    Outcome outcome = RunAnswering(IDOK);
    // 1.txt raises the first question and 3.txt the second.
    EXPECT_EQ(outcome.questions, 2);
    EXPECT_TRUE(outcome.lastCanContinue);
    EXPECT_EQ(outcome.copied, 2) << "the readable files are copied";
    EXPECT_FALSE(outcome.nonstopAfter);
}

TEST_F(ErrorQuestionRun, AlwaysContinueGoesOnWithoutAsking)
{
    Outcome outcome = RunAnswering(IDC_ALWAYS_CONTINUE);
    // The question about 1.txt is the last one. 3.txt fails as well, but by then the run is
    // nonstop and passes over it, so 2.txt and 4.txt are still copied.
    EXPECT_EQ(outcome.questions, 1);
    EXPECT_EQ(outcome.copied, 2);
    EXPECT_TRUE(outcome.nonstopAfter) << "the run became nonstop, and the box shows it";
}

// Stopping at the first question means that 3.txt raises none. The number of copied files is not
// compared here; it depends on how far the run had come.
TEST_F(ErrorQuestionRun, StopEndsTheRun)
{
    Outcome outcome = RunAnswering(IDCANCEL);
    EXPECT_EQ(outcome.questions, 1);
    EXPECT_FALSE(outcome.success);
    EXPECT_FALSE(outcome.nonstopAfter);
}

} // namespace
