// The console progress line of windowless runs.
#include "run/ConsoleProgress.h"

#include <algorithm>
#include <cstdarg>

#include "foundation/Text.h"

namespace {

// Columns assumed where the console does not say its width.
constexpr size_t DEFAULT_COLUMNS = 80;

// Judges single UTF-16 units. Neither half of a surrogate pair falls in these ranges, so a pair
// counts as one column plus one, two in total.
bool IsWide(wchar_t c)
{
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6);
}

// The counts part of the line: what the run has done so far.
std::wstring CountsText(const ProgressInfo &info, uint32_t mode, const Estimate *estimate)
{
    // Both rates divide by this; TRunSession::UpdateProgress raises execTickCount to at least 1
    // before it calls Show.
    const double seconds = TickSeconds(info.execTickCount);
    // While the pre-search runs, its own counters are shown and the rates, errors and estimate are
    // left out.
    if (info.isPreSearch) {
        const RunCounters &pre = info.preTotal;
        return ProgressFormat(L"예상 중  파일 %ls (%ls)  %ls MiB", CountText(pre.readFiles).c_str(),
                              CountText(pre.readDirs).c_str(), MiBText(pre.readBytes).c_str());
    }
    const RunCounters &c = info.total;
    std::wstring text;
    if (mode == MODE_DELETE)
        text = ProgressFormat(L"삭제 파일 %ls (%ls)  %ls MiB  %ls 파일/초",
                              CountText(c.deleteFiles).c_str(), CountText(c.deleteDirs).c_str(),
                              MiBText(c.deleteBytes).c_str(),
                              RateText(c.deleteFiles / seconds).c_str());
    else
        text = ProgressFormat(L"파일 %ls (%ls)  읽기 %ls MiB  쓰기 %ls MiB  %ls MiB/s",
                              CountText(c.writeFiles).c_str(), CountText(c.writeDirs).c_str(),
                              MiBText(c.readBytes).c_str(), MiBText(c.writeBytes).c_str(),
                              RateText(c.writeBytes / 1048576.0 / seconds).c_str());
    if (c.errFiles || c.errDirs)
        text += ProgressFormat(L"  오류 %ls/%ls", CountText(c.errFiles).c_str(),
                               CountText(c.errDirs).c_str());
    if (estimate)
        text +=
            ProgressFormat(L"  남음 %ls (%d%%)",
                           DurationText(double(estimate->remainingSec)).c_str(), estimate->percent);
    return text;
}

} // namespace

size_t DisplayColumns(const std::wstring &text)
{
    size_t columns = 0;
    for (wchar_t c : text)
        columns += IsWide(c) ? 2 : 1;
    return columns;
}

std::wstring ConsoleProgressLine(const ProgressInfo &info, uint32_t mode, const Estimate *estimate,
                                 size_t columns)
{
    std::wstring line = CountsText(info, mode, estimate);
    // Counts too wide for the row lose their end, one character at a time, until they fit.
    while (!line.empty() && DisplayColumns(line) > columns)
        line.pop_back();
    if (info.isPreSearch || !info.curPath[0])
        return line;
    std::wstring path = info.curPath;
    // The 2 stands for the blanks that separate the counts from the path.
    const size_t used = DisplayColumns(line) + 2;
    // A cut path needs three dots and at least one column more. Leaving here also keeps the
    // unsigned columns - used below from wrapping round. With 79 columns and counts of 60, used is
    // 62 and 17 remain: a longer path is cut to 14 columns plus the dots.
    if (used + 4 > columns)
        return line;
    if (DisplayColumns(path) > columns - used) {
        // The end of a path says more than its beginning.
        while (!path.empty() && DisplayColumns(path) + 3 > columns - used)
            path.erase(0, 1);
        path = L"..." + path;
    }
    return line + L"  " + path;
}

bool ConsoleProgress::Begin()
{
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails for a file or a pipe, so console stays null there and Show and End do
    // nothing.
    console = err && err != INVALID_HANDLE_VALUE && GetConsoleMode(err, &mode) ? err : nullptr;
    shownColumns = 0;
    return console != nullptr;
}

void ConsoleProgress::Show(const ProgressInfo &info, uint32_t mode, const Estimate *estimate)
{
    if (!console)
        return;
    CONSOLE_SCREEN_BUFFER_INFO buffer;
    size_t columns = DEFAULT_COLUMNS;
    if (GetConsoleScreenBufferInfo(console, &buffer) && buffer.dwSize.X > 1)
        columns = size_t(buffer.dwSize.X);
    // One column stays free: a line that fills the row would wrap, and the
    // next rewrite would start on the wrong row.
    std::wstring line = ConsoleProgressLine(info, mode, estimate, columns - 1);
    size_t width = DisplayColumns(line);
    // Blanks overwrite the tail of a longer line before it: after 70 columns, a line of 62 gets 8
    // blanks.
    if (width < shownColumns)
        line.append(shownColumns - width, L' ');
    Write(L"\r" + line);
    // The width without the padding is kept, since the blanks need no wiping next time.
    shownColumns = width;
}

void ConsoleProgress::End()
{
    if (!console)
        return;
    // Blanks wipe the line, and the second return puts the cursor back at the start of the row for
    // whatever is written next.
    if (shownColumns)
        Write(L"\r" + std::wstring(shownColumns, L' ') + L"\r");
    console = nullptr;
    shownColumns = 0;
}

void ConsoleProgress::Write(const std::wstring &text)
{
    DWORD done = 0;
    WriteConsoleW(console, text.data(), DWORD(text.size()), &done, nullptr);
}
