// Private table names, raw views and child instances for the run-table tests.
#include "RunTableTestSupport.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

// Gives tests private object names, a direct view of a table's bytes, and this executable started
// again as another instance. ChildInstance packs the table names, two event names and a verb into
// one environment variable, separated by "|", and RunChildInstance unpacks them in the same order.
// A holding child signals one event once it has registered and waits for the other before it
// unregisters. Its exit code carries the result: a slot, 1 or 0 for admission, or 90 to 93 when
// the setup failed.
const wchar_t childOrdersVariable[] = L"TX_RUNTABLE_CHILD";

namespace {

// Together with the process id, this keeps names apart between tests and between test processes
// running at once.
std::atomic<unsigned> nameSerial;

std::wstring Format(const wchar_t *format, unsigned a, unsigned b)
{
    wchar_t text[128];
    swprintf(text, 128, format, a, b);
    return text;
}

std::wstring EventName(const TestTableNames &names, const wchar_t *role, unsigned serial)
{
    return std::wstring(names.Names().mapping) + L"_" + role + std::to_wstring(serial);
}

std::vector<std::wstring> SplitOrders(const std::wstring &orders)
{
    std::vector<std::wstring> parts;
    size_t start = 0;
    // The comparison includes the size so that an empty last part is kept: "a|" gives two parts.
    while (start <= orders.size()) {
        size_t end = orders.find(L'|', start);
        if (end == std::wstring::npos)
            end = orders.size();
        parts.push_back(orders.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

} // namespace

TestTableNames::TestTableNames()
{
    unsigned pid = GetCurrentProcessId();
    unsigned serial = nameSerial.fetch_add(1);
    mapping = Format(L"TxTestRunMap_%x_%x", pid, serial);
    mutex = Format(L"TxTestRunMutex_%x_%x", pid, serial);
    prefix = Format(L"txtest_%x_%x_", pid, serial);
    // These pointers refer to the strings of this very object, so they are set after the strings
    // are final, and a copy would still point into the original.
    names.mapping = mapping.c_str();
    names.mutex = mutex.c_str();
    names.livenessPrefix = prefix.c_str();
}

std::wstring TestTableNames::LivenessName(uint16_t instance) const
{
    wchar_t hex[8];
    swprintf(hex, 8, L"%x", unsigned(instance));
    return prefix + hex;
}

RawTable::RawTable(const wchar_t *mappingName)
    : mapping(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, mappingName))
{
    if (mapping)
        view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, runtable::tableBytes);
}

RawTable::~RawTable()
{
    if (view)
        UnmapViewOfFile(view);
    if (mapping)
        CloseHandle(mapping);
}

uint32_t RawTable::U32(size_t offset) const
{
    uint32_t value;
    // Copying the bytes allows any offset, without alignment or type-access rules getting in the
    // way.
    memcpy(&value, Bytes() + offset, sizeof(value));
    return value;
}

uint16_t RawTable::U16(size_t offset) const
{
    uint16_t value;
    memcpy(&value, Bytes() + offset, sizeof(value));
    return value;
}

uint64_t RawTable::U64(size_t offset) const
{
    uint64_t value;
    memcpy(&value, Bytes() + offset, sizeof(value));
    return value;
}

ChildInstance::ChildInstance(const TestTableNames &names, const std::wstring &verb)
{
    static std::atomic<unsigned> childSerial;
    unsigned serial = childSerial.fetch_add(1);
    std::wstring readyName = EventName(names, L"ready", serial);
    std::wstring releaseName = EventName(names, L"release", serial);
    // Both events exist before the child starts, since it only opens them by name. Manual reset
    // keeps a signal standing even if the other side waits later.
    ready = CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
    release = CreateEventW(nullptr, TRUE, FALSE, releaseName.c_str());
    std::wstring orders = std::wstring(names.Names().mapping) + L"|" + names.Names().mutex + L"|" +
                          names.Names().livenessPrefix + L"|" + readyName + L"|" + releaseName +
                          L"|" + verb;

    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(exe) +
                           L"\" --gtest_filter=RunTableChild.DISABLED_Serve"
                           L" --gtest_also_run_disabled_tests";
    // The child inherits the environment at creation, so the variable is needed only around that
    // call. It belongs to the whole process, so two threads must not start children at once.
    SetEnvironmentVariableW(childOrdersVariable, orders.c_str());
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    // CreateProcessW may write to the command line, so it gets the string's own buffer.
    if (CreateProcessW(exe, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &info)) {
        CloseHandle(info.hThread);
        process = info.hProcess;
    }
    SetEnvironmentVariableW(childOrdersVariable, nullptr);
}

ChildInstance::~ChildInstance()
{
    if (process) {
        if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT)
            Kill();
        CloseHandle(process);
    }
    CloseHandle(ready);
    CloseHandle(release);
}

bool ChildInstance::WaitReady(DWORD ms)
{
    // Watching the process as well ends the wait early if the child dies first. That gives index 1
    // and so false.
    HANDLE either[] = {ready, process};
    return process && WaitForMultipleObjects(2, either, FALSE, ms) == WAIT_OBJECT_0;
}

int ChildInstance::WaitExit(DWORD ms)
{
    DWORD code = DWORD(-1);
    if (!process || WaitForSingleObject(process, ms) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process, &code))
        return -1;
    return int(code);
}

int ChildInstance::ReleaseAndWait(DWORD ms)
{
    SetEvent(release);
    return WaitExit(ms);
}

void ChildInstance::Kill()
{
    TerminateProcess(process, 99);
    // Termination completes asynchronously. Waiting makes sure the child's handles, its liveness
    // mutex among them, are closed before the caller goes on.
    WaitForSingleObject(process, 30000);
}

int RunChildInstance(const wchar_t *ordersText)
{
    std::vector<std::wstring> parts = SplitOrders(ordersText);
    if (parts.size() < 6)
        return 90;
    RunTableNames names;
    // The names point into `parts`, which therefore has to outlive the table.
    names.mapping = parts[0].c_str();
    names.mutex = parts[1].c_str();
    names.livenessPrefix = parts[2].c_str();
    RunTable table;
    if (!table.Open(nullptr, names))
        return 91;
    unsigned long long first = 0;
    unsigned maxRunNum = 0;
    int mode = 0;
    wchar_t verb[16] = {};
    // Numbers that are absent keep their defaults: "netname 2222" sets just the verb and the key
    // 0x2222. The width 15 leaves room for the terminator.
    swscanf(parts[5].c_str(), L"%15ls %llx %u %d", verb, &first, &maxRunNum, &mode);
    if (wcscmp(verb, L"netname") == 0)
        return table.RegisterNetName(first);
    if (wcscmp(verb, L"hold") != 0)
        return 92;
    bool admitted = table.Register(first, maxRunNum, mode, nullptr);
    // Opened after Register, so a ready signal means that the entry is in the table, running or
    // waiting.
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, parts[3].c_str());
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, parts[4].c_str());
    if (!ready || !release)
        return 93;
    SetEvent(ready);
    // The time limit lets the child end by itself if the parent never releases it.
    WaitForSingleObject(release, 60000);
    table.Unregister();
    CloseHandle(ready);
    CloseHandle(release);
    return admitted ? 1 : 0;
}
