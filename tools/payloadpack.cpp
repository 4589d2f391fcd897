// Build-time packer of the installer's payload: appends the given files, each
// under its payload key, behind a copy of the installer's program image.
//   payloadpack <image> <output> <version> <key>=<file> ...
// Keys are the installed names relative to the install folder ("doc\readme.txt"),
// with ".x64" after the 64-bit variant's program files.
#include "installer/PayloadPack.h"

#include "foundation/Text.h"

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

void PrintFailure(const char *what, const wchar_t *subject)
{
    fprintf(stderr, "payloadpack: %s %s (error %lu)\n", what, Utf16ToUtf8Tmp(subject),
            (unsigned long)GetLastError());
}

bool AddArgument(PayloadPacker &packer, const wchar_t *argument)
{
    const wchar_t *equals = wcschr(argument, L'=');
    if (!equals || equals == argument || !equals[1]) {
        fprintf(stderr, "payloadpack: expected <key>=<file>, got %s\n", Utf16ToUtf8Tmp(argument));
        return false;
    }
    std::wstring key(argument, equals - argument);
    if (!packer.AddFile(Utf16ToUtf8Tmp(key.c_str()), equals + 1)) {
        PrintFailure("cannot pack", argument);
        return false;
    }
    return true;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: payloadpack <image> <output> <version> <key>=<file> ...\n");
        return 2;
    }
    PayloadPacker packer(Utf16ToUtf8Tmp(argv[3]));
    for (int i = 4; i < argc; ++i) {
        if (!AddArgument(packer, argv[i]))
            return 1;
    }
    if (!packer.WriteInstaller(argv[1], argv[2])) {
        PrintFailure("cannot write", argv[2]);
        return 1;
    }
    return 0;
}
