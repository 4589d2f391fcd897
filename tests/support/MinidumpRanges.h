// The memory ranges a minidump file holds, read from its memory-list streams,
// for tests that check what a crash dump left out.
#pragma once
#include <windows.h>

#include <dbghelp.h>

#include <cstring>
#include <string>
#include <vector>

#include "crash/CrashReport.h"

// Walks the stream directory and collects ranges from both kinds of memory list. A file shorter
// than the header gives an empty result, and a cut-off directory or list gives the ranges read up
// to the cut.
inline std::vector<DumpRange> DumpedMemory(const std::string &dump)
{
    std::vector<DumpRange> ranges;
    MINIDUMP_HEADER header;
    if (dump.size() < sizeof(header))
        return ranges;
    memcpy(&header, dump.data(), sizeof(header));
    for (ULONG32 i = 0; i < header.NumberOfStreams; i++) {
        MINIDUMP_DIRECTORY entry;
        size_t at = header.StreamDirectoryRva + i * sizeof(entry);
        if (at + sizeof(entry) > dump.size())
            break;
        memcpy(&entry, dump.data() + at, sizeof(entry));
        size_t list = entry.Location.Rva;
        // This list is a 4-byte count followed directly by 16-byte descriptors. Descriptor r=2
        // starts at list + 36 and is copied only if the file reaches list + 52.
        if (entry.StreamType == MemoryListStream && list + 4 <= dump.size()) {
            ULONG32 count;
            memcpy(&count, dump.data() + list, 4);
            for (ULONG32 r = 0; r < count && list + 4 + (r + 1) * 16 <= dump.size(); r++) {
                MINIDUMP_MEMORY_DESCRIPTOR range;
                memcpy(&range, dump.data() + list + 4 + r * sizeof(range), sizeof(range));
                ranges.push_back({(ULONG_PTR)range.StartOfMemoryRange, range.Memory.DataSize});
            }
        } else if (entry.StreamType == Memory64ListStream && list + 16 <= dump.size()) {
            ULONG64 count;
            memcpy(&count, dump.data() + list, 8);
            for (ULONG64 r = 0; r < count && list + 16 + (r + 1) * 16 <= dump.size(); r++) {
                MINIDUMP_MEMORY_DESCRIPTOR64 range;
                memcpy(&range, dump.data() + list + 16 + r * sizeof(range), sizeof(range));
                ranges.push_back({(ULONG_PTR)range.StartOfMemoryRange, (ULONG_PTR)range.DataSize});
            }
        }
    }
    return ranges;
}
