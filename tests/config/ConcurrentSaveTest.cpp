// Two processes loading and saving the same settings file at once: every load
// must see one whole file as one of them wrote it. The test executable starts
// itself a second time, running only the helper test below, with the folder
// named in an environment variable.
#include "StoreFixture.h"

#include <gtest/gtest.h>

namespace {
constexpr const wchar_t *folderVariable = L"TX_CONFIG_RACE_DIR";
constexpr int entriesPerList = 100;
constexpr int rounds = 60;

// Texts of different lengths, so that a file cut or mixed from two writers
// cannot look whole.
std::wstring EntryOf(wchar_t marker, int index)
{
    size_t length = marker == L'p' ? 200 : 60;
    return std::wstring(length, marker) + std::to_wstring(index);
}

// Checks a loaded store: every entry of every list from the same writer.
bool IsWhole(const ConfigStore &store, std::string *problem)
{
    wchar_t marker = 0;
    for (int kind = 0; kind < HISTORY_COUNT; kind++) {
        const std::vector<std::wstring> &list = store.histories[kind];
        if ((int)list.size() != entriesPerList) {
            *problem = "list " + std::to_string(kind) + " has " + std::to_string(list.size());
            return false;
        }
        for (int i = 0; i < entriesPerList; i++) {
            if (marker == 0)
                marker = list[i].empty() ? L'?' : list[i][0];
            if (list[i] != EntryOf(marker, i)) {
                *problem = "list " + std::to_string(kind) + " entry " + std::to_string(i);
                return false;
            }
        }
    }
    return true;
}

bool FillAndSave(ConfigStore &store, wchar_t marker)
{
    for (int kind = 0; kind < HISTORY_COUNT; kind++) {
        store.histories[kind].resize(entriesPerList);
        for (int i = 0; i < entriesPerList; i++)
            store.histories[kind][i] = EntryOf(marker, i);
    }
    return store.Save();
}

bool LoadFolder(ConfigStore &store, const std::wstring &folder)
{
    return store.LoadForProgram((folder + L"\\Tarvonex.exe").c_str(), nullptr, nullptr);
}

// Loads, checks and saves the folder's file `rounds` times; returns the
// number of loads that found a torn file and of failed saves.
int SaveRepeatedly(const std::wstring &folder, wchar_t marker, std::string *problem)
{
    int failures = 0;
    for (int round = 0; round < rounds; round++) {
        ConfigStore store;
        if (!LoadFolder(store, folder) || !IsWhole(store, problem))
            failures++;
        if (!FillAndSave(store, marker)) {
            *problem = "save of round " + std::to_string(round) + " failed";
            failures++;
        }
    }
    return failures;
}

// Owns the handles of the second process.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess()
    {
        if (info.hProcess) {
            CloseHandle(info.hThread);
            CloseHandle(info.hProcess);
        }
    }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool Start(const std::wstring &filter)
    {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring line = std::wstring(L"\"") + self + L"\" --gtest_also_run_disabled_tests " +
                            L"--gtest_filter=" + filter;
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        return CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &info) != FALSE;
    }
    // The exit code, or -1 when the process did not end within the time.
    int Wait(DWORD ms)
    {
        DWORD code = 0;
        if (WaitForSingleObject(info.hProcess, ms) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(info.hProcess, &code))
            return -1;
        return (int)code;
    }

private:
    PROCESS_INFORMATION info = {};
};

TEST(ConcurrentSave, TwoProcessesNeverTearTheFile)
{
    TempDir dir;
    ASSERT_TRUE(WriteCurrentIni(dir, "max_history=" + std::to_string(entriesPerList)));
    ConfigStore seed;
    ASSERT_TRUE(LoadFolder(seed, dir.Path()));
    ASSERT_TRUE(FillAndSave(seed, L'p'));
    std::string problem;

    ASSERT_TRUE(SetEnvironmentVariableW(folderVariable, dir.Path().c_str()));
    ChildProcess child;
    bool started = child.Start(L"ConcurrentSave.DISABLED_SecondProcess");
    SetEnvironmentVariableW(folderVariable, nullptr);
    ASSERT_TRUE(started);
    EXPECT_EQ(SaveRepeatedly(dir.Path(), L'p', &problem), 0) << problem;
    EXPECT_EQ(child.Wait(120000), 0) << "the second process found a torn file or failed";

    ConfigStore last;
    ASSERT_TRUE(LoadIn(last, dir));
    EXPECT_TRUE(IsWhole(last, &problem)) << problem;
}

// Runs only inside the second process started above.
TEST(ConcurrentSave, DISABLED_SecondProcess)
{
    wchar_t folder[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(folderVariable, folder, MAX_PATH);
    ASSERT_TRUE(length > 0 && length < MAX_PATH) << "started without a folder";
    std::string problem;
    EXPECT_EQ(SaveRepeatedly(folder, L's', &problem), 0) << problem;
}
} // namespace
