// The helper processes that do the destination side of small files where the
// host serialises one process's file requests (Wine): the layout of the
// unnamed section they share with the writer, the handles each is given, and
// the entry that every executable of the program calls first.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>

// The first argument that makes an executable the helper. No user types it;
// the command-line parser never sees it.
constexpr wchar_t WRITE_HELPER_ARGUMENT[] = L"--tx-write-helper";

// Serves as the write helper when `commandLine` (the process's whole command
// line, program name first) asks for it, and stores the exit code; false for
// every other command line. Called first by every entry point that can be
// the helper; the engine starts a helper only from such an executable.
bool RunWriteHelper(const wchar_t *commandLine, int *exitCode);

// The engine state that the job's steps read, as the writer's engine has it.
struct WriteHelperParams {
    uint64_t flags;
    uint64_t allowContFsize;
    uint32_t aclReset;
    uint32_t dstFsInfo;
    int32_t dstSectorSize;
    bool aclEnabled;
    bool backupPriv;
    bool readsBackThroughWriter;
};

// The most helper processes, and worker threads in each, a section serves.
constexpr uint32_t WRITE_HELPER_MAX_PROCESSES = 4;
constexpr uint32_t WRITE_HELPER_MAX_THREADS = 16;

// What one helper process shows the writer. A helper takes a free seat as it
// starts. Each of its workers names the job it goes for before it takes it,
// and keeps naming it until the job is done, so that the writer can tell a
// job a live helper is in the middle of from one a vanished helper left.
struct WriteHelperSeat {
    std::atomic<uint32_t> processId;                        // 0 while the seat is free
    std::atomic<uint32_t> ready;                            // the helper's workers serve
    std::atomic<uint32_t> workers;                          // the workers that took a place below
    std::atomic<uint64_t> taking[WRITE_HELPER_MAX_THREADS]; // a job's number + 1, or 0
};

// The start of the section; the job slots follow at `slotsOffset`. Counters
// grow for the whole run, a job's slot is its number modulo `slotCount`.
// `threads` is the count of workers in each helper.
struct WriteHelperHeader {
    uint32_t magic;
    uint32_t layoutVersion;
    uint64_t sectionBytes;
    uint32_t slotsOffset;
    uint32_t slotCount;
    uint64_t slotBytes;
    uint32_t threads;
    WriteHelperParams params;
    std::atomic<uint64_t> queued;      // written by the writer
    std::atomic<uint64_t> begun;       // taken by the helpers' workers
    std::atomic<uint32_t> sleepers;    // helper workers waiting for a job, in every helper
    std::atomic<uint32_t> writerWaits; // the writer sleeps until a job is done
    std::atomic<uint32_t> abort;
    std::atomic<uint32_t> closing;     // no job follows the queued ones
    std::atomic<uint32_t> openRetries; // the helpers' share of the run's counter
    WriteHelperSeat seats[WRITE_HELPER_MAX_PROCESSES];
};

constexpr uint32_t WRITE_HELPER_MAGIC = 0x48575854; // "TXWH"
constexpr uint32_t WRITE_HELPER_LAYOUT = 2;

// The handles the helper inherits, as its command line names them.
struct WriteHelperHandles {
    HANDLE section;
    HANDLE parent;     // the writer's process, SYNCHRONIZE only
    HANDLE jobsQueued; // semaphore: released for a job while a worker sleeps
    HANDLE jobDone;    // auto-reset event: set for a job done while the writer sleeps
};
