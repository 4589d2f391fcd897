// The command-line splitter: arguments from the raw command line.
#include "run/CommandLineSplit.h"

// One pass over the text flips a flag at each quote, so blanks inside quotes stay in the argument;
// null gives an empty list.
std::vector<std::wstring> SplitCommandLine(const wchar_t *commandLine)
{
    std::vector<std::wstring> args;
    const wchar_t *p = commandLine ? commandLine : L"";
    for (;;) {
        while (*p == L' ' || *p == L'\t')
            p++;
        if (!*p)
            break;
        std::wstring arg;
        bool quoted = false;
        for (; *p && (quoted || (*p != L' ' && *p != L'\t')); p++) {
            if (*p == L'"')
                quoted = !quoted;
            else
                arg += *p;
        }
        // Trailing spaces that were quoted go too: "C:\a " gives C:\a.
        while (!arg.empty() && arg.back() == L' ')
            arg.pop_back();
        args.push_back(arg);
    }
    return args;
}
