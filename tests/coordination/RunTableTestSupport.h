// Helpers of the run-table tests: private object names per test, a raw view
// of a table's bytes, and second processes that act as other instances.
#pragma once
#include <windows.h>

#include "coordination/RunTable.h"

#include <string>

// Object names no other test or instance uses.
class TestTableNames {
public:
    TestTableNames();
    const RunTableNames &Names() const { return names; }
    std::wstring LivenessName(uint16_t instance) const;

private:
    std::wstring mapping, mutex, prefix;
    RunTableNames names;
};

// A second view of the named mapping, for reading and planting raw bytes.
class RawTable {
public:
    explicit RawTable(const wchar_t *mappingName);
    ~RawTable();
    RawTable(const RawTable &) = delete;
    RawTable &operator=(const RawTable &) = delete;

    bool IsOpen() const { return view != nullptr; }
    runtable::Table &Table() const { return *static_cast<runtable::Table *>(view); }
    const BYTE *Bytes() const { return static_cast<const BYTE *>(view); }
    uint32_t U32(size_t offset) const;
    uint16_t U16(size_t offset) const;
    uint64_t U64(size_t offset) const;

private:
    HANDLE mapping;
    void *view = nullptr;
};

// This test executable started again as another instance. It runs `verb`
// ("hold MASK MAX MODE": register and keep the entry until released;
// "netname KEY": register a network key and exit with its slot).
class ChildInstance {
public:
    ChildInstance(const TestTableNames &names, const std::wstring &verb);
    ~ChildInstance();
    ChildInstance(const ChildInstance &) = delete;
    ChildInstance &operator=(const ChildInstance &) = delete;

    bool Started() const { return process != nullptr; }
    // Waits until a "hold" child has registered.
    bool WaitReady(DWORD ms = 30000);
    // Lets a "hold" child unregister and end; returns its exit code (or -1).
    int ReleaseAndWait(DWORD ms = 30000);
    int WaitExit(DWORD ms = 30000);
    void Kill();

private:
    HANDLE process = nullptr;
    HANDLE ready = nullptr;
    HANDLE release = nullptr;
};

// The child side; returns its exit code.
int RunChildInstance(const wchar_t *orders);
extern const wchar_t childOrdersVariable[];
