// The command-line splitter and the list splitters behind the options: the
// whole input is a command line, split into arguments, into the tokens of the
// quote-aware tokenizer (";" and line breaks, quotes kept or removed) and into
// a path list that is joined back.
#include <cstring>

#include "FuzzInput.h"
#include "engine/PathList.h"
#include "foundation/Text.h"
#include "run/CommandLineSplit.h"

namespace {

void SplitAll(const std::wstring &line, const wchar_t *separators, bool stripQuotes)
{
    std::vector<wchar_t> work(line.begin(), line.end());
    work.push_back(0);
    wchar_t *saved = nullptr;
    for (wchar_t *token = SplitToken(work.data(), separators, &saved, stripQuotes); token;
         token = SplitToken(nullptr, separators, &saved, stripQuotes)) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::wstring line = WideFromBytes(data, size);
    SplitCommandLine(line.c_str());

    std::vector<wchar_t> work(line.begin(), line.end());
    work.push_back(0);
    int argc = 0;
    wchar_t **argv = SplitArgs(work.data(), &argc);
    delete[] argv;

    SplitAll(line, L";", true);
    SplitAll(line, L"\r\n", false);

    for (uint32_t flags : {0u, ALLOW_SAME | KEEP_QUOTES, IGNORE_TRAILING_SEP}) {
        PathList list(flags);
        list.AddPathList(line.c_str(), L";");
        int length = list.JoinedLength(L"; ", L" ;", true);
        std::vector<wchar_t> joined(size_t(length) + 1);
        list.JoinPaths(joined.data(), length, L"; ", L" ;", true);
        list.JoinPaths(joined.data(), length / 2 + 1, L"\r\n", nullptr, false);
        if (list.Count() > 0)
            list.Replace(0, line.c_str());
        list.Lookup(line.c_str());
    }
    return 0;
}
