// The hand-over to an elevated copy, parent side: the parameters it starts the
// copy with, the options record it answers with (and only to a copy it
// started), and the whole exchange with a real Tarvonex.exe started without
// elevation, which takes over the job and the options and runs them.
#include "MainWindowFixture.h"
#include "ProgramCopy.h"

#include "foundation/Handle.h"

namespace {

// What the launcher seam saw and started.
struct Launch {
    // The launch record lives at namespace scope and outlasts each test, so SetUp clears the parts
    // a later test could misread.
    std::wstring program;
    std::wstring parameters;
    std::wstring folder;
    HWND owner = nullptr;
    // Starts true, so the first check for a disabled owner can pass only after the seam has been
    // called.
    bool ownerEnabled = true;
    // Set by the test: the program really started, or none (the launch fails).
    std::wstring startInstead;
    // Kept open after the start so that a test can wait for the copy and read its exit code, and
    // TearDown can end it.
    OwnedHandle process;
} launch;

// Stands in for the shell's elevated start: it notes the request, then starts startInstead with
// the same parameters through CreateProcessW, which asks for no elevation. False means nothing was
// started.
bool LaunchWithoutElevation(const ElevatedStart &start)
{
    launch.program = start.program;
    launch.parameters = start.parameters;
    launch.folder = start.folder;
    launch.owner = start.owner;
    // Sampled during the call, because RunElevated enables the window again before it returns and
    // a test could not see the difference afterwards.
    launch.ownerEnabled = IsWindowEnabled(start.owner) != FALSE;
    if (launch.startInstead.empty())
        return false;
    // The quoted program comes first because a process takes the first item of its command line as
    // its own name; without it "/runas=..." would be lost as that name.
    std::wstring commandLine = L"\"" + launch.startInstead + L"\" " + start.parameters;
    // Cuts at the last backslash: "...\app\Tarvonex.exe" gives "...\app" as the working folder.
    std::wstring folder = launch.startInstead.substr(0, launch.startInstead.find_last_of(L'\\'));
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line, hence the modifiable data(). Handle
    // inheritance is off, so the copy gets none of this process's open handles.
    if (!CreateProcessW(launch.startInstead.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, folder.c_str(), &startup, &process))
        return false;
    CloseHandle(process.hThread);
    launch.process.Reset(process.hProcess);
    return true;
}

class ElevationFixture : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        // With startInstead empty, every launch fails until a test names a program.
        launch.parameters.clear();
        launch.startInstead.clear();
        launch.process.Close();
        window = MakeWindow();
        window->elevatedLaunch = LaunchWithoutElevation;
    }
    void TearDown() override
    {
        // After a hand-over the window is already gone, so Destroy runs only while a handle is
        // left.
        if (window->hWnd)
            window->Destroy();
        // A zero wait only asks whether the copy is still running. If so it is ended here, so a
        // failed test leaves no process behind.
        if (launch.process.Valid() && WaitForSingleObject(launch.process.Get(), 0) == WAIT_TIMEOUT)
            TerminateProcess(launch.process.Get(), 99);
        MainWindowFixture::TearDown();
    }

    std::unique_ptr<TMainWindow> window;
};

TEST_F(ElevationFixture, StartParametersNameTheWindowFlagsAndSettingsFolders)
{
    // Nothing is started here, so every launch fails.
    for (uint32_t flags : {RUNAS_START_RUN, 0u}) {
        // Reset in each round, so the check after the call speaks of this launch alone.
        window->elevationStarted = false;
        EXPECT_FALSE(window->RunElevated(flags)) << "flags " << flags;
        EXPECT_FALSE(window->elevationStarted) << "a start that failed sets nothing";
        EXPECT_TRUE(IsWindowEnabled(window->hWnd)) << "enabled again after the shell call";
        EXPECT_FALSE(launch.ownerEnabled) << "disabled while the shell call runs";
        EXPECT_EQ(launch.owner, window->hWnd);

        wchar_t path[MAX_PATH];
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        EXPECT_EQ(launch.program, path) << "its own program file";
        EXPECT_EQ(launch.folder, ThisFolder());
        // The child reads the handle and the flags in hexadecimal up to the commas.
        const std::wstring &text = launch.parameters;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. It must stop the test on failure, because the next step skips the prefix's 7
        // characters unseen.
        ASSERT_EQ(text.rfind(L"/runas=", 0), 0u) << "flags " << flags;
        wchar_t *end = nullptr;
        // The number ends at the first character that is no hexadecimal digit, and end is left
        // there. For "/runas=1A2B,0,..." the handle is 0x1A2B and end points to the first comma.
        EXPECT_EQ((HWND)(uintptr_t)wcstoull(text.c_str() + 7, &end, 16), window->hWnd);
        ASSERT_EQ(*end, L',');
        EXPECT_EQ(wcstoul(end + 1, &end, 16), flags);
        std::wstring folders =
            std::wstring(L",\"") + window->cfg.userDir + L"\",\"" + window->cfg.oldUserDir + L"\"";
        // Compares all that is left, so anything after the second folder fails too.
        EXPECT_EQ(std::wstring(end), folders);
    }
}

TEST_F(ElevationFixture, OptionsGoOnlyToACopyThisWindowStarted)
{
    window->options.speedLevel = 7;
    wcscpy(window->options.errLogPath, L"C:\\somewhere\\run.log");
    for (bool started : {false, true}) {
        HANDLE readEnd = nullptr, writeEnd = nullptr;
        // The record is read only after SendMessageW has returned, and the write end must be
        // closed by then, so the pipe's buffer has to take the whole record without a reader.
        ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 8192));
        // Only the read end gets an owner here. The write end changes hands with the message, and
        // a second owner would close it twice.
        OwnedHandle pipeRead(readEnd);
        window->elevationStarted = started;
        window->SendMessageW(WM_TX_SEND_OPTIONS, 0, (LPARAM)writeEnd);
        DWORD flags = 0;
        // GetHandleInformation fails for a handle that is no longer open, which shows that the
        // window closed it.
        const bool closed = !GetHandleInformation(writeEnd, &flags);
        EXPECT_EQ(closed, started) << "started " << started;
        if (!started) {
            // Starts at 1, so the 0 expected below must come from the pipe. Peeking is needed
            // because a read would wait forever on an empty pipe whose write end is open.
            DWORD available = 1;
            EXPECT_TRUE(PeekNamedPipe(pipeRead.Get(), nullptr, 0, nullptr, &available, nullptr));
            EXPECT_EQ(available, 0u) << "nothing written for a stranger";
            CloseHandle(writeEnd);
            continue;
        }
        RunOptions received{};
        DWORD done = 0;
        ASSERT_TRUE(ReadFile(pipeRead.Get(), &received, sizeof(received), &done, nullptr));
        EXPECT_EQ(done, sizeof(RunOptions)) << "the whole record in one piece";
        EXPECT_EQ(received.speedLevel, 7);
        EXPECT_STREQ(received.errLogPath, L"C:\\somewhere\\run.log");
        char more;
        // An empty pipe with no write end left fails the read at once; a single surplus byte would
        // make it succeed.
        EXPECT_FALSE(ReadFile(pipeRead.Get(), &more, 1, &done, nullptr)) << "and then closed";
    }
}

TEST_F(ElevationFixture, CopyTakesOverTheJobAndTheOptionsAndRunsThem)
{
    // The copy lives in a folder of its own, with its settings beside it.
    std::wstring program = dir / L"app\\Tarvonex.exe";
    ASSERT_TRUE(dir.WriteFile(L"app\\Tarvonex2.ini", "[main]\r\nini_version=2\r\n"));
    ASSERT_TRUE(CopyFileW((ThisFolder() + L"Tarvonex.exe").c_str(), program.c_str(), FALSE));
    ASSERT_TRUE(dir.WriteFile(L"src\\a.txt", "alpha"));
    ASSERT_TRUE(dir.WriteFile(L"src\\sub\\b.txt", "beta"));

    window->SetFieldText(IDC_SOURCE_EDIT, dir / L"src\\");
    // Without a closing backslash here, the contents of src go straight into dst: src\sub\b.txt is
    // expected as dst\sub\b.txt.
    window->SetFieldText(IDC_DEST_COMBO, dir / L"dst");
    SelectMode(*window, L"force_copy");
    window->SetChecked(IDC_ESTIMATE, false);
    window->SetChecked(IDC_FILTER, false);
    // Options that reach the copy only through the pipe; other tests' runs
    // beside this one must not make it wait.
    window->options.forceStart = REGISTER_FORCE;
    window->options.autoClose = 1;
    window->options.errLog = 1;
    window->options.utf8Log = 1;
    wcscpy(window->options.errLogPath, (dir / L"handed-over.log").c_str());

    launch.startInstead = program;
    // Copied before the hand-over, since the loop below must ask about the old handle even after
    // the window has gone.
    HWND parent = window->hWnd;
    ASSERT_TRUE(window->RunElevated(RUNAS_START_RUN));
    EXPECT_TRUE(window->elevationStarted);
    // The copy asks for the options and closes the parent through window messages, so this thread
    // has to keep handling them while it waits.
    ASSERT_TRUE(PumpWhile([parent] { return IsWindow(parent) != FALSE; }, 30000))
        << "the copy never closed its parent";
    EXPECT_EQ(window->ExitCode(), 0);

    ASSERT_EQ(WaitForSingleObject(launch.process.Get(), 60000), WAIT_OBJECT_0)
        << "the copy did not end after its run";
    // Starts at 1, so a failed query cannot pass for a successful run.
    DWORD exitCode = 1;
    GetExitCodeProcess(launch.process.Get(), &exitCode);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(dir.ReadFile(L"dst\\a.txt"), "alpha");
    EXPECT_EQ(dir.ReadFile(L"dst\\sub\\b.txt"), "beta");
    std::string log = dir.ReadFile(L"handed-over.log");
    // The log is compared as raw bytes, so these texts match only in the encoding that utf8Log
    // asked for; that option and the log's path came through the pipe.
    EXPECT_NE(log.find("<소스>    "), std::string::npos) << log;
    EXPECT_NE(log.find("<명령>    복사 (덮어쓰기)"), std::string::npos) << log;
    EXPECT_NE(log.find(" 오류 없음"), std::string::npos) << log;
    EXPECT_EQ(dir.ReadFile(L"app\\Tarvonex.log"), "") << "the copy's own log stays empty";
}

} // namespace
