// The progress of a windowless run on the console it was started from: one
// line, rewritten in place from the engine's snapshots, with the counts and
// bytes done, the rate, the finish estimate and the current file. Where
// standard error is no console (a pipe, a file) nothing is shown.
#pragma once
#include <windows.h>

#include <cstddef>
#include <string>

#include "engine/CopyInfo.h"
#include "run/Progress.h"

// The line for one snapshot, at most `columns` terminal columns wide (a
// Hangul or other wide character takes two); a long current path loses its
// beginning first.
std::wstring ConsoleProgressLine(const ProgressInfo &info, uint32_t mode, const Estimate *estimate,
                                 size_t columns);
// Terminal columns a text takes.
size_t DisplayColumns(const std::wstring &text);

class ConsoleProgress {
public:
    // Starts showing when standard error is a console; true then.
    bool Begin();
    bool Active() const { return console != nullptr; }
    void Show(const ProgressInfo &info, uint32_t mode, const Estimate *estimate);
    // Clears the line, so the run's summary starts on a clean line.
    void End();

private:
    void Write(const std::wstring &text);

    HANDLE console = nullptr;
    size_t shownColumns = 0;
};
