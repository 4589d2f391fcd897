// Run-controller tests on a hidden main window: the job record built from the
// window, the options and the settings, and the engine's error question in a
// windowless run.
#include "MainWindowFixture.h"

#include <functional>

namespace {

class ControllerFixture : public MainWindowFixture {
protected:
    // The first row of the given engine mode in the window's table.
    static const CopyModeEntry &ModeRow(TMainWindow &window, uint32_t mode)
    {
        size_t i = 0;
        // Stops at the closing row with the null name, so a mode the table lacks yields that empty
        // row and not a read past the end.
        while (window.modeTable[i].modeName && window.modeTable[i].mode != mode)
            i++;
        // The reference points into the window's own table, so it must not outlive the window.
        return window.modeTable[i];
    }
};

// Every row starts from the same baseline, changes a few inputs, builds the job record and looks
// at the flag word. Bits named in neither mask are not checked.
TEST_F(ControllerFixture, FlagWordFollowsWindowOptionsAndSettings)
{
    // All bits in present must be set and all bits in absent must be clear. Naming the rival flag
    // in absent proves that a choice is exclusive, as with the two drive modes.
    struct Row {
        const char *name;
        uint32_t mode;
        bool listing;
        std::function<void(TMainWindow &)> setup;
        uint64_t present;
        uint64_t absent;
    };
    const Row rows[] = {
        {"ACL and streams", MODE_COPY, false,
         [](TMainWindow &w) {
             w.SetChecked(IDC_ACL, true);
             w.SetChecked(IDC_ALT_STREAM, true);
         },
         FLAG_WITH_ACL | FLAG_WITH_ALTSTREAM, 0},
        {"same drive fixed", MODE_COPY, false, [](TMainWindow &w) { w.options.diskMode = 1; },
         FLAG_FIX_SAMEDRIVE, FLAG_FIX_DIFFDRIVE},
        {"different drives fixed", MODE_COPY, false, [](TMainWindow &w) { w.options.diskMode = 2; },
         FLAG_FIX_DIFFDRIVE, FLAG_FIX_SAMEDRIVE},
        {"links followed unless kept", MODE_COPY, false,
         [](TMainWindow &w) { w.options.reparse = 0; }, FLAG_FOLLOW_REPARSE, 0},
        {"links never followed in delete mode", MODE_DELETE, false,
         [](TMainWindow &w) { w.options.reparse = 0; }, 0, FLAG_FOLLOW_REPARSE | FLAG_PRE_SEARCH},
        {"empty folders skipped only with the filter on", MODE_COPY, false,
         [](TMainWindow &w) {
             w.options.skipEmptyDir = 1;
             w.SetChecked(IDC_FILTER, false);
         },
         0, FLAG_SKIP_EMPTYDIR},
        {"empty folders skipped with the filter", MODE_COPY, false,
         [](TMainWindow &w) {
             // Skipping empty folders takes both the option and the filter box; the row above has
             // the same option with the box clear and gets no flag.
             w.options.skipEmptyDir = 1;
             w.SetChecked(IDC_FILTER, true);
         },
         FLAG_SKIP_EMPTYDIR, 0},
        {"estimate", MODE_COPY, false, [](TMainWindow &w) { w.SetChecked(IDC_ESTIMATE, true); },
         FLAG_PRE_SEARCH, 0},
        {"no estimate in a listing", MODE_COPY, true,
         [](TMainWindow &w) {
             // A listing drops the estimate and the file log even though both are switched on
             // here.
             w.SetChecked(IDC_ESTIMATE, true);
             w.options.fileLog = 1;
         },
         FLAG_LISTING, FLAG_PRE_SEARCH | FLAG_FILE_LOG},
        {"file log", MODE_COPY, false, [](TMainWindow &w) { w.options.fileLog = 2; }, FLAG_FILE_LOG,
         0},
        {"wipe in delete mode", MODE_DELETE, false,
         [](TMainWindow &w) {
             w.SetChecked(IDC_WIPE_DELETE, true);
             w.cfg.nsaDel = 0;
         },
         FLAG_OVERWRITE_DEL, FLAG_NSA_DEL},
        {"three-pass wipe", MODE_DELETE, false,
         [](TMainWindow &w) {
             // The wipe box asks for a wipe and nsaDel picks its kind, so exactly one of the two
             // flags results, and only in delete mode.
             w.SetChecked(IDC_WIPE_DELETE, true);
             w.cfg.nsaDel = 1;
         },
         FLAG_NSA_DEL, FLAG_OVERWRITE_DEL},
        {"wipe box outside delete mode", MODE_COPY, false,
         [](TMainWindow &w) { w.SetChecked(IDC_WIPE_DELETE, true); }, 0,
         FLAG_OVERWRITE_DEL | FLAG_NSA_DEL},
        {"settings add and remove bits", MODE_COPY, false,
         [](TMainWindow &w) {
             // The removing mask is applied after the window's choices: the ACL box is ticked, yet
             // its flag must be missing from the result.
             w.cfg.defaultCopyFlags = (int64_t)FLAG_COMPARE_CTIME;
             w.cfg.defaultCopyUnflags = (int64_t)FLAG_WITH_ACL;
             w.SetChecked(IDC_ACL, true);
         },
         FLAG_COMPARE_CTIME, FLAG_WITH_ACL},
        {"large fetch off", MODE_COPY, false, [](TMainWindow &w) { w.cfg.largeFetch = 0; },
         FLAG_NO_LARGE_FETCH, 0},
    };
    for (const Row &row : rows) {
        auto window = MakeWindow();
        // These four inputs are fixed before setup runs, so that loaded settings cannot decide a
        // row; setup has to come after them to be able to override.
        window->SetChecked(IDC_ESTIMATE, false);
        window->SetChecked(IDC_ACL, false);
        window->options.reparse = 1;
        window->options.fileLog = 0;
        row.setup(*window);
        window->BuildCopyInfo(ModeRow(*window, row.mode), row.listing, false, false, false);
        const uint64_t flags = window->copyInfo.flags;
        // Compares with the whole mask, since a test for non-zero would pass with only one of two
        // bits set.
        EXPECT_EQ(flags & row.present, row.present)
            << row.name << ": flags 0x" << std::hex << flags;
        EXPECT_EQ(flags & row.absent, 0u) << row.name << ": flags 0x" << std::hex << flags;
        window->Destroy();
    }
}

// Settings are held in friendly units and the engine record in raw ones, so this checks the
// conversions along with the plain copies.
TEST_F(ControllerFixture, JobFieldsFromOptionsAndSettings)
{
    auto window = MakeWindow();
    window->SetDlgItemInt(IDC_BUFFER_SIZE, 64);
    window->options.noConfirmStop = 1;
    window->SetChecked(IDC_NONSTOP, true);
    window->options.forceStartLimit = 7;
    window->options.dstGrace = 2;
    window->cfg.timeDiffGrace = 2000;
    window->cfg.maxOvlSize = 8;
    window->cfg.nonBufMinSizeNtfs = 32;
    window->SetChecked(IDC_VERIFY, true);
    window->cfg.hashMode = 5;
    window->cfg.verifyRemove = 1;
    window->BuildCopyInfo(ModeRow(*window, MODE_COPY), false, false, false, false);
    // A reference to the live member, not a copy: the next BuildCopyInfo call changes what it
    // shows.
    const CopyInfo &info = window->copyInfo;
    // Megabytes become bytes: 64 shifted by 20 is 67108864. The overlapped size below is converted
    // the same way, while the NTFS minimum counts in kilobytes, so 32 becomes 32768.
    EXPECT_EQ(info.bufSize, 64ull << 20);
    EXPECT_EQ(info.errMode, ERRMODE_STOP_ON_ERROR | ERRMODE_NONSTOP);
    EXPECT_EQ(info.maxRunNum, 7u);
    EXPECT_EQ(info.dlsvt, 2u);
    // The factor is 10000, which turns milliseconds into the 100-nanosecond ticks of Windows file
    // times: 2000 becomes 20000000.
    EXPECT_EQ(info.timeDiffGrace, 20000000);
    EXPECT_EQ(info.maxOvlSize, 8ull << 20);
    EXPECT_EQ(info.nonBufMinNtfs, 32ull << 10);
    EXPECT_EQ(info.verifyFlags & (VERIFY_ON | VERIFY_REMOVE | HASH_XXHASH),
              VERIFY_ON | VERIFY_REMOVE | HASH_XXHASH);
    // -1 is what both limits hold when no size filter has been entered; 0 would be a real size.
    EXPECT_EQ(info.minSize, -1);
    EXPECT_EQ(info.maxSize, -1);
    EXPECT_EQ(info.hNotifyWnd, window->hWnd);
    EXPECT_EQ(info.uNotifyMsg, WM_TX_ENGINE_NOTICE);

    // The verify box is still ticked from above, so only the change of mode can clear the bit.
    window->BuildCopyInfo(ModeRow(*window, MODE_DELETE), false, false, false, false);
    EXPECT_EQ(window->copyInfo.verifyFlags & VERIFY_ON, 0u) << "delete runs never verify";
    window->SetChecked(IDC_VERIFY, false);
    // With the box now clear, the verify bit can come only from the arguments of this call.
    window->BuildCopyInfo(ModeRow(*window, MODE_COPY), true, true, false, true);
    EXPECT_NE(window->copyInfo.verifyFlags & VERIFY_ON, 0u)
        << "a listing with Ctrl in front verifies its candidates";
    window->Destroy();
}

TEST_F(ControllerFixture, WindowlessQuestionIsLoggedAndStops)
{
    auto window = MakeWindow();
    window->options.noUi = 1;
    std::wstring logPath = dir / L"run.log";
    wcscpy(window->options.errLogPath, logPath.c_str());
    // The answer starts as continue, the opposite of what is expected, so stop can only have been
    // written by the window's handler.
    ErrorQuestion question = {L"WriteFile(Access is denied.5)", 1, L"C:\\dst\\locked.txt", 5,
                              ANSWER_CONTINUE};
    // SendMessage returns only after the window has handled the notice, which keeps the question
    // on the stack valid and makes its answer readable on the next line.
    SendMessageW(window->hWnd, WM_TX_ENGINE_NOTICE, NOTICE_ERROR_QUESTION, (LPARAM)&question);
    EXPECT_EQ(question.answer, ANSWER_STOP);
    std::string log = dir.ReadFile(L"run.log");
    // The log entry joins the engine's message and the file path with a colon between blanks.
    EXPECT_NE(log.find("WriteFile(Access is denied.5) : C:\\dst\\locked.txt"), std::string::npos)
        << log;
    window->Destroy();
}

} // namespace
