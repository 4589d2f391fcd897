// A crash of the real program: Tarvonex.exe, in a folder of its own with its
// settings beside it and a suspended run holding its ring (of a 1 GiB setting), faults on a
// thread that the test starts into it. It leaves the exception log with its
// sections and the dump in its settings directory, shows the message with
// both paths on a thread of its own, and the dump holds nothing of the ring.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "ProgramCopy.h"
#include "foundation/SystemInfo.h"
#include "foundation/Text.h"
#include "support/MinidumpRanges.h"
#include "support/TempDir.h"

namespace {

constexpr DWORD accessViolation = 0xC0000005;
constexpr ULONG_PTR ringSlack = 0x100000;

// The data part of the run's ring: the 1 GiB the run asks for, or, where the
// host caches unbuffered I/O (Wine), the two I/O windows of the default
// settings (twenty operations of 1 MiB and their slack on each side).
ULONG_PTR RingData()
{
    return RunsUnderWine() ? 41 * 0x100000 : 0x40000000;
}

struct Allocation {
    ULONG_PTR base = 0;
    ULONG_PTR size = 0;
};

// The process's allocations and its committed private bytes, from the
// regions the system reports.
std::vector<Allocation> Allocations(HANDLE process, ULONG_PTR &privateCommitted)
{
    std::vector<Allocation> allocations;
    privateCommitted = 0;
    MEMORY_BASIC_INFORMATION region;
    for (ULONG_PTR at = 0;
         VirtualQueryEx(process, (void *)at, &region, sizeof(region)) == sizeof(region);
         at = (ULONG_PTR)region.BaseAddress + region.RegionSize) {
        if (region.State == MEM_FREE)
            continue;
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            privateCommitted += region.RegionSize;
        if (allocations.empty() || allocations.back().base != (ULONG_PTR)region.AllocationBase)
            allocations.push_back({(ULONG_PTR)region.AllocationBase, 0});
        allocations.back().size += region.RegionSize;
    }
    return allocations;
}

Allocation FindRing(HANDLE process, ULONG_PTR &privateCommitted)
{
    for (const Allocation &allocation : Allocations(process, privateCommitted))
        if (allocation.size > RingData() && allocation.size < RingData() + ringSlack)
            return allocation;
    return Allocation();
}

std::string Narrow(const std::wstring &text)
{
    return Utf16ToUtf8Tmp(text.c_str());
}

TEST(CrashProgram, FaultLeavesLogAndDumpInTheSettingsDirectory)
{
    TempDir dir;
    std::wstring app = dir / L"app";
    std::wstring program = InstallProgramCopy(dir, "updCheck=0\r\n");
    ASSERT_FALSE(program.empty());
    ASSERT_TRUE(dir.WriteFile(L"src\\a.bin", std::string(1 << 20, 'a')));
    PROCESS_INFORMATION info = {};
    info.hProcess = StartProgram(program,
                                 L"/cmd=force_copy /speed=suspend /bufsize=1024 /force_start \"" +
                                     (dir / L"src\\") + L"\" \"/to=" + (dir / L"dst\\") + L"\"",
                                 &info.dwProcessId);
    ASSERT_NE(info.hProcess, nullptr);

    // The suspended run holds its ring; nothing signals that to another
    // process, so the test looks until it is there.
    Allocation ring;
    ULONG_PTR privateCommitted = 0;
    for (int i = 0; i < 1500 && !ring.base; i++) {
        if (WaitForSingleObject(info.hProcess, 20) == WAIT_OBJECT_0)
            break;
        ring = FindRing(info.hProcess, privateCommitted);
    }
    if (!ring.base) {
        TerminateProcess(info.hProcess, 1);
        CloseHandle(info.hProcess);
        FAIL() << "the run never reserved its ring";
    }

    // A thread that starts on a reserved, uncommitted page faults at once.
    void *page = VirtualAllocEx(info.hProcess, nullptr, 0x10000, MEM_RESERVE, PAGE_EXECUTE_READ);
    ASSERT_NE(page, nullptr);
    HANDLE thread = CreateRemoteThread(info.hProcess, nullptr, 0, (LPTHREAD_START_ROUTINE)page,
                                       nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    CloseHandle(thread);

    // The report and the dump come first; on a loaded machine Wine's dump
    // writer alone has taken over a minute, so the wait is long.
    HWND box = nullptr;
    for (int i = 0; i < 7500 && !box; i++) {
        if (WaitForSingleObject(info.hProcess, 20) == WAIT_OBJECT_0)
            break;
        box = FindProcessDialog(info.dwProcessId, L"Tarvonex(64bit) ");
    }
    std::wstring message, caption;
    if (box) {
        wchar_t text[2048] = L"";
        GetDlgItemTextW(box, 0xFFFF, text, 2048);
        message = text;
        GetWindowTextW(box, text, 2048);
        caption = text;
        // Cancel: no Explorer window.
        PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
    }
    if (WaitForSingleObject(info.hProcess, 60000) != WAIT_OBJECT_0)
        TerminateProcess(info.hProcess, 1);
    DWORD exitCode = 0;
    GetExitCodeProcess(info.hProcess, &exitCode);
    CloseHandle(info.hProcess);
    ASSERT_NE(box, nullptr) << "no crash message was shown";
    EXPECT_EQ(exitCode, accessViolation);

    std::wstring logPath = app + L"\\tarvonex_exception.log";
    std::wstring dumpPath = app + L"\\tarvonex_exception.dmp";
    EXPECT_EQ(caption.rfind(L"Tarvonex(64bit) ver3.80", 0), 0u);
    EXPECT_NE(message.find(L"\r\n " + logPath + L"\r\n " + dumpPath + L".\r\n"), std::wstring::npos)
        << Narrow(message);

    std::string log = dir.ReadFile(L"app\\tarvonex_exception.log");
    EXPECT_EQ(log.rfind("------ " + Narrow(caption) + " -----\r\n Date        : ", 0), 0u)
        << log.substr(0, 200);
    const char *sections[] = {
        " Code/Adr/DC : C0000005 / ",      "------- pre stack info -----\r\n",
        "------- stack info -----\r\n",    "---- reg point info ----\r\n",
        "---- dump info ----\r\n size=",   "\r\n---- back trace info ----\r\n",
        "------------------------\r\n\r\n"};
    size_t at = 0;
    for (const char *section : sections) {
        size_t next = log.find(section, at);
        EXPECT_NE(next, std::string::npos) << "missing or out of order: " << section;
        if (next != std::string::npos)
            at = next;
    }

    std::string dump = dir.ReadFile(L"app\\tarvonex_exception.dmp");
    ASSERT_GE(dump.size(), 4u);
    EXPECT_EQ(dump.substr(0, 4), "MDMP");
    // Nothing of the ring, and no more than the process held beside it.
    EXPECT_LE(dump.size(), privateCommitted - RingData());
    std::vector<DumpRange> ranges = DumpedMemory(dump);
    EXPECT_FALSE(ranges.empty()) << "the dump holds memory";
    for (const DumpRange &range : ranges)
        EXPECT_FALSE(range.base < ring.base + ring.size && ring.base < range.base + range.size)
            << "dumped range " << std::hex << range.base << " lies in the ring";
}

} // namespace
