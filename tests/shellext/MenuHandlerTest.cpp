// The Explorer menu handler of the extension library: the entries it adds for
// a data object of two files by the menu word, the program start an entry
// makes (recorded), and one real start of Tarvonex.exe that copies the files.
#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>
#include <tlhelp32.h>

#include "shellext/ShellExtExports.h"
#include "shellext/library/MenuHandler.h"
#include "shellext/library/Module.h"
#include "shellext/library/Registration.h"
#include "support/TempDir.h"

#include <cwchar>
#include <string>
#include <vector>

namespace {
// Offers its files in the CF_HDROP form, as the shell's data objects do.
class FileDataObject final : public IDataObject {
public:
    // The object has no real reference count: its users create it on the stack, so it lives
    // exactly as long as the block that holds it. Code it is handed to must take the file names
    // out during the call, since a kept pointer would dangle afterwards.
    explicit FileDataObject(const std::vector<std::wstring> &files) : files(files) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDataObject)) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // AddRef and Release return fixed numbers and free nothing, which is also why QueryInterface
    // can hand out the pointer without counting it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC *format, STGMEDIUM *medium) override
    {
        if (format->cfFormat != CF_HDROP || !(format->tymed & TYMED_HGLOBAL))
            return DV_E_FORMATETC;
        // The name list ends with an empty name, so one unit is reserved on top of each name and
        // its terminator. For "a" and "bc" that is 1 + 2 + 3 = 6 units: a, 0, b, c, 0, 0. The loop
        // below writes the first five; the last zero comes from GMEM_ZEROINIT.
        size_t units = 1;
        for (const std::wstring &file : files)
            units += file.size() + 1;
        HGLOBAL memory =
            GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + units * sizeof(wchar_t));
        DROPFILES *drop = (DROPFILES *)GlobalLock(memory);
        // pFiles is the byte offset from the start of the block to the first name, so it has to
        // agree with where `names` starts writing. fWide marks the names as UTF-16; without it a
        // reader would take them for ANSI text.
        drop->pFiles = sizeof(DROPFILES);
        drop->fWide = TRUE;
        wchar_t *names = (wchar_t *)(drop + 1);
        for (const std::wstring &file : files) {
            wmemcpy(names, file.c_str(), file.size() + 1);
            names += file.size() + 1;
        }
        GlobalUnlock(memory);
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = memory;
        // With no release object the receiver owns the memory and frees it, or passes it on, as
        // PutFilesOnClipboard does by giving it to the clipboard.
        medium->pUnkForRelease = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC *, STGMEDIUM *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC *format) override
    {
        return format->cfFormat == CF_HDROP ? S_OK : DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC *, FORMATETC *) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC *, STGMEDIUM *, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC *, DWORD, IAdviseSink *, DWORD *) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA **) override { return E_NOTIMPL; }

private:
    std::vector<std::wstring> files;
};

// The menu word the handler gets while a fixture test runs: SetUp points menuFlagsSource at
// TestWord, which returns this value at the time of the call. A test can therefore change the word
// between two queries of the same handler.
uint32_t testWord;
uint32_t TestWord()
{
    return testWord;
}
std::vector<ProgramStart> starts;
// Stands in for the launcher and reports success, so InvokeCommand goes through its normal path
// while no process is created. The recorded starts are global and outlive a test, hence the
// clearing in SetUp.
bool RecordStart(const ProgramStart &start)
{
    starts.push_back(start);
    return true;
}

std::wstring MenuText(HMENU menu, int position)
{
    wchar_t text[100] = L"";
    GetMenuStringW(menu, position, text, 100, MF_BYPOSITION);
    return text;
}

// The menu as "text=offset" lines, a sub-menu as "text>" and its entries
// indented.
std::wstring Describe(HMENU menu, UINT firstId, const wchar_t *indent = L"")
{
    std::wstring out;
    for (int i = 0; i < GetMenuItemCount(menu); i++) {
        // GetSubMenu gives null for a plain entry, which is how the two kinds are told apart. A
        // sub-menu's heading gets no offset, because it is not a command.
        HMENU sub = GetSubMenu(menu, i);
        if (sub) {
            out += indent + MenuText(menu, i) + L">\n" + Describe(sub, firstId, L"  ");
            continue;
        }
        UINT id = GetMenuItemID(menu, i);
        out += indent + MenuText(menu, i);
        // Ids below firstId belong to entries that were in the menu beforehand and are printed
        // without an offset. With firstId 100, "Open" with id 1 stays "Open", while an entry with
        // id 101 ends in "=1".
        if (id >= firstId)
            out += L"=" + std::to_wstring(id - firstId);
        out += L"\n";
    }
    return out;
}

// A handler of the kind, initialised as the shell does: with the data object
// and, for the drag-and-drop menu, the folder of the drop.
class HandlerFixture : public ::testing::Test {
protected:
    // Both hooks are global variables of the library, so they are replaced here and restored in
    // TearDown. When an ASSERT fails here, GoogleTest skips the test body but still runs TearDown,
    // which therefore has to cope with a handler that was not made.
    void SetUp() override
    {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ASSERT_TRUE(temp.WriteFile(L"src\\one.txt", "first file"));
        ASSERT_TRUE(temp.WriteFile(L"src\\two.txt", "second file, a bit longer"));
        ASSERT_TRUE(temp.MakeDir(L"dest"));
        files = {temp / L"src\\one.txt", temp / L"src\\two.txt"};
        menuFlagsSource = TestWord;
        programLauncher = RecordStart;
        starts.clear();
    }
    void TearDown() override
    {
        // Tests that make several handlers release each one themselves and reset the pointer to
        // null, so that it is not released again here. The release comes before CoUninitialize,
        // while COM is still up.
        if (handler)
            handler->Release();
        menuFlagsSource = EffectiveMenuFlags;
        programLauncher = StartWithInput;
        CoUninitialize();
    }
    // Overwrites `handler` without releasing the previous one, so a loop has to release it before
    // the next call. The function returns void because the ASSERT macros need that.
    void Make(MenuKind kind)
    {
        handler = new MenuHandler(kind);
        PIDLIST_ABSOLUTE folder = nullptr;
        if (kind == MENU_KIND_DRAG_DROP) {
            ASSERT_HRESULT_SUCCEEDED(
                SHParseDisplayName((temp / L"dest").c_str(), nullptr, &folder, 0, nullptr));
        }
        // This object ends with Make, so the handler must have read the file names by the time
        // Initialize returns; the later queries and invocations rely on what it stored.
        FileDataObject data(files);
        ASSERT_HRESULT_SUCCEEDED(handler->Initialize(folder, &data, nullptr));
        // The id list is freed right after Initialize, so the handler needs its own record of the
        // folder. For the right-click kind the pointer is still null, which CoTaskMemFree accepts.
        CoTaskMemFree(folder);
    }
    // Builds the menu for `word`; the entries' descriptions and their count.
    std::wstring Query(uint32_t word, int *count = nullptr)
    {
        // Set before the query, because the handler was already initialised in Make and must pick
        // up the word when it builds the menu.
        testWord = word;
        HMENU menu = CreatePopupMenu();
        AppendMenuW(menu, MF_STRING, 1, L"Open");
        // New entries go in at position 1, after "Open", with ids from 100 to 200. An entry's
        // offset is its id minus 100, and that offset is what Invoke passes back.
        HRESULT result = handler->QueryContextMenu(menu, 1, 100, 200, CMF_NORMAL);
        // On success the code part of the result is the highest offset used plus one, so offsets 0
        // and 1 give 2.
        if (count)
            *count = HRESULT_CODE(result);
        std::wstring text = Describe(menu, 100);
        // The menu is gone before a test calls Invoke, so the handler has to map offsets to
        // commands from its own state, not from the menu.
        DestroyMenu(menu);
        return text;
    }
    HRESULT Invoke(UINT offset)
    {
        CMINVOKECOMMANDINFO info = {};
        info.cbSize = sizeof(info);
        // An offset travels in the low word of the verb pointer with the high word zero; that is
        // how a handler tells it from a verb given as a string.
        info.lpVerb = MAKEINTRESOURCEA(offset);
        info.nShow = SW_SHOWNORMAL;
        return handler->InvokeCommand(&info);
    }
    std::wstring Quoted(const std::wstring &path) { return L"\"" + path + L"\""; }

    TempDir temp;
    std::vector<std::wstring> files;
    MenuHandler *handler = nullptr;
};

std::wstring ThisFolder()
{
    return ModuleDir();
}
} // namespace

TEST_F(HandlerFixture, RightClickMenuOfTwoFilesListsWhatTheWordAsks)
{
    struct Case {
        uint32_t word;
        const wchar_t *menu;
        int entries;
    };
    // Offsets are handed out without gaps to the entries really added, so Delete is 1 after Copy
    // but 0 when it stands alone. In the sub-menu form the "Tarvonex" prefix moves to the heading,
    // and the heading is not part of the count.
    const Case cases[] = {
        {MENU_FLAGS_DEFAULT, L"Open\nTarvonex Copy=0\nTarvonex Delete=1\n", 2},
        {MENU_COPY, L"Open\nTarvonex Copy=0\n", 1},
        {MENU_DELETE | MENU_ICONS, L"Open\nTarvonex Delete=0\n", 1},
        {MENU_COPY | MENU_DELETE | MENU_SUBMENU, L"Open\nTarvonex>\n  Copy=0\n  Delete=1\n", 2},
        // Paste needs a folder to paste into; drag-and-drop bits are not
        // this menu's.
        {MENU_PASTE | MENU_DD_COPY | MENU_DD_MOVE, L"Open\n", 0},
        {0xFEE10FC8, L"Open\n", 0},
    };
    // One handler answers every case in turn, so each query must start its entry list afresh;
    // entries left from the case before would shift the offsets.
    Make(MENU_KIND_CONTEXT);
    for (const Case &c : cases) {
        int count = -1;
        EXPECT_EQ(Query(c.word, &count), c.menu) << std::hex << "word 0x" << c.word;
        EXPECT_EQ(count, c.entries) << std::hex << "word 0x" << c.word;
    }
}

TEST_F(HandlerFixture, DragDropMenuListsCopyAndMoveHere)
{
    struct Case {
        uint32_t word;
        const wchar_t *menu;
    };
    const Case cases[] = {
        {MENU_FLAGS_DEFAULT, L"Open\nTarvonex Copy here=0\nTarvonex Move here=1\n"},
        {MENU_DD_MOVE, L"Open\nTarvonex Move here=0\n"},
        {MENU_DD_COPY | MENU_DD_MOVE | MENU_DD_SUBMENU,
         L"Open\nTarvonex>\n  Copy here=0\n  Move here=1\n"},
        // The right-click menu's own sub-menu bit does not apply here.
        {MENU_DD_COPY | MENU_SUBMENU | MENU_COPY | MENU_DELETE, L"Open\nTarvonex Copy here=0\n"},
    };
    Make(MENU_KIND_DRAG_DROP);
    for (const Case &c : cases)
        EXPECT_EQ(Query(c.word), c.menu) << std::hex << "word 0x" << c.word;
}

TEST_F(HandlerFixture, IconBitShowsTheProgramsIconOnTheEntries)
{
    Make(MENU_KIND_CONTEXT);
    // The same two entries are built without and with the icon bit, so the bitmap must be absent
    // in the first round and present in the second.
    for (uint32_t word : {MENU_COPY | MENU_DELETE, MENU_COPY | MENU_DELETE | MENU_ICONS}) {
        testWord = word;
        HMENU menu = CreatePopupMenu();
        ASSERT_EQ(HRESULT_CODE(handler->QueryContextMenu(menu, 0, 100, 200, CMF_NORMAL)), 2);
        for (int position = 0; position < 2; position++) {
            MENUITEMINFOW item = {};
            item.cbSize = sizeof(item);
            item.fMask = MIIM_BITMAP;
            ASSERT_TRUE(GetMenuItemInfoW(menu, position, TRUE, &item));
            EXPECT_EQ(item.hbmpItem != nullptr, (word & MENU_ICONS) != 0)
                << std::hex << "word 0x" << word << ", entry " << position;
        }
        DestroyMenu(menu);
    }
}

TEST_F(HandlerFixture, DefaultOnlyMenusGetNoEntries)
{
    Make(MENU_KIND_CONTEXT);
    testWord = MENU_FLAGS_DEFAULT;
    HMENU menu = CreatePopupMenu();
    // Called directly because Query passes CMF_NORMAL. The shell sets CMF_DEFAULTONLY when it
    // wants just the default action, as on a double-click, and an added entry could then be run by
    // mistake.
    EXPECT_EQ(HRESULT_CODE(handler->QueryContextMenu(menu, 0, 100, 200, CMF_DEFAULTONLY)), 0);
    EXPECT_EQ(GetMenuItemCount(menu), 0);
    DestroyMenu(menu);
}

TEST_F(HandlerFixture, EntriesStartTheProgramWithTheirArguments)
{
    struct Case {
        MenuKind kind;
        uint32_t word;
        UINT offset;
        const wchar_t *flagWord;
        std::wstring input;
    };
    std::wstring sources = Quoted(files[0]) + L" " + Quoted(files[1]);
    // The expected destination ends in a backslash inside the quotes, although Make hands the
    // handler the folder parsed from "dest" without one.
    std::wstring to = L" /to=" + Quoted(temp / L"dest\\");
    // The flag word is hexadecimal without a prefix. 0xFFFF3FFF keeps the four option bits
    // 0x1e0000 and, for a right-click start, carries 0x40000000, giving 401e0000. A drop start
    // lacks that high bit, so its two options alone give a0000.
    const Case cases[] = {
        {MENU_KIND_CONTEXT, MENU_FLAGS_DEFAULT, 0, L"40100000", L"/cmd=diff " + sources},
        {MENU_KIND_CONTEXT, MENU_FLAGS_DEFAULT, 1, L"40100000", L"/cmd=delete " + sources},
        // Only the four run options and the menu's origin travel.
        {MENU_KIND_CONTEXT, 0xFFFF3FFF, 1, L"401e0000", L"/cmd=delete " + sources},
        {MENU_KIND_DRAG_DROP, MENU_FLAGS_DEFAULT, 0, L"100000", L"/cmd=diff " + sources + to},
        {MENU_KIND_DRAG_DROP, MENU_DD_MOVE | MENU_IN_TRAY | MENU_NO_CONFIRM_COPY, 0, L"a0000",
         L"/cmd=move " + sources + to},
    };
    for (const Case &c : cases) {
        Make(c.kind);
        Query(c.word);
        starts.clear();
        EXPECT_HRESULT_SUCCEEDED(Invoke(c.offset));
        ASSERT_EQ(starts.size(), 1u);
        std::wstring program = ThisFolder() + L"\\Tarvonex.exe";
        EXPECT_EQ(starts[0].program, program);
        // The file names are absent from the command line; it holds the program and the flag word,
        // and the files are expected in `input`.
        EXPECT_EQ(starts[0].commandLine, Quoted(program) + L" /tx_shell_ext1=" + c.flagWord);
        EXPECT_EQ(starts[0].input, c.input);
        handler->Release();
        handler = nullptr;
    }
}

TEST_F(HandlerFixture, UnknownCommandsStartNothing)
{
    Make(MENU_KIND_CONTEXT);
    // The menu offers Copy alone, at offset 0, so offset 1 is the first one out of range. A verb
    // string is held to the same list: "tarvonex.delete" is refused although the handler offers it
    // under other words.
    Query(MENU_COPY);
    EXPECT_EQ(Invoke(1), E_INVALIDARG);
    CMINVOKECOMMANDINFO info = {};
    info.cbSize = sizeof(info);
    info.lpVerb = "tarvonex.delete";
    EXPECT_EQ(handler->InvokeCommand(&info), E_INVALIDARG) << "an entry the menu did not offer";
    info.lpVerb = "tarvonex.copy";
    EXPECT_HRESULT_SUCCEEDED(handler->InvokeCommand(&info));
    EXPECT_EQ(starts.size(), 1u);
}

namespace {
// The Tarvonex.exe processes this test process has started.
std::vector<HANDLE> StartedPrograms()
{
    std::vector<HANDLE> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry = {};
    // Process32FirstW fails unless the structure's size is filled in beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
        if (entry.th32ParentProcessID == GetCurrentProcessId() &&
            _wcsicmp(entry.szExeFile, L"Tarvonex.exe") == 0)
            if (HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                             entry.th32ProcessID))
                found.push_back(process);
    CloseHandle(snapshot);
    return found;
}
} // namespace

// The drag-and-drop "Copy here" as the shell would invoke it, started for
// real: the program, copied into a folder of its own with its own settings,
// takes the arguments from its standard input and copies both files.
TEST_F(HandlerFixture, RealStartCopiesTheTwoFiles)
{
    ASSERT_TRUE(temp.MakeDir(L"app"));
    ASSERT_TRUE(CopyFileW((ThisFolder() + L"\\Tarvonex.exe").c_str(),
                          (temp / L"app\\Tarvonex.exe").c_str(), TRUE));
    ASSERT_TRUE(temp.WriteFile(L"app\\Tarvonex2.ini", "[main]\r\nini_version=2\r\n"));
    Make(MENU_KIND_DRAG_DROP);
    Query(MENU_DD_COPY | MENU_AUTO_CLOSE | MENU_NO_CONFIRM_COPY | MENU_IN_TRAY);
    ASSERT_HRESULT_SUCCEEDED(Invoke(0));
    ASSERT_EQ(starts.size(), 1u);
    ProgramStart real = starts[0];
    // Takes the tail from the flag argument to the end, so the run gets the very flags the handler
    // produced. The rebuilt line reads: quoted program, /force_start, /tx_shell_ext1= with its
    // word. `input` stays as recorded.
    std::wstring options = real.commandLine.substr(real.commandLine.rfind(L" /tx_shell_ext1="));
    real.program = temp / L"app\\Tarvonex.exe";
    // The run takes its turn at once: other tests' runs share this prefix's
    // run table, and waiting behind them is not what this test is about.
    real.commandLine = Quoted(real.program) + L" /force_start" + options;
    // Calls the real launcher directly, since programLauncher still points to RecordStart during
    // the test.
    ASSERT_TRUE(StartWithInput(real));

    std::vector<HANDLE> programs = StartedPrograms();
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(WaitForSingleObject(programs[0], 120000), WAIT_OBJECT_0);
    // Starts at 1 so that a failed query cannot pass for success. After a time-out the code read
    // would be STILL_ACTIVE (259), which fails the check as well.
    DWORD exitCode = 1;
    GetExitCodeProcess(programs[0], &exitCode);
    CloseHandle(programs[0]);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(temp.ReadFile(L"dest\\one.txt"), "first file");
    EXPECT_EQ(temp.ReadFile(L"dest\\two.txt"), "second file, a bit longer");
}

namespace {
// Puts the files on the clipboard as Explorer's Copy or Cut does.
bool PutFilesOnClipboard(const std::vector<std::wstring> &files, bool cut)
{
    FileDataObject data(files);
    FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium = {};
    if (FAILED(data.GetData(&format, &medium)) || !OpenClipboard(nullptr))
        return false;
    EmptyClipboard();
    // Once SetClipboardData succeeds the system owns the memory, so it must not be freed here.
    bool ok = SetClipboardData(CF_HDROP, medium.hGlobal) != nullptr;
    HGLOBAL effect = GlobalAlloc(GMEM_MOVEABLE, sizeof(DWORD));
    *(DWORD *)GlobalLock(effect) = cut ? DROPEFFECT_MOVE : DROPEFFECT_COPY | DROPEFFECT_LINK;
    GlobalUnlock(effect);
    // The preferred drop effect is what tells a cut from a copy, as the file list is the same for
    // both: DROPEFFECT_MOVE (2) for a cut, copy and link together (1 | 4 = 5) otherwise.
    ok = ok && SetClipboardData(RegisterClipboardFormatW(CFSTR_PREFERREDDROPEFFECT), effect);
    CloseClipboard();
    return ok;
}
} // namespace

// "Paste" on a folder's background takes the clipboard's files into that
// folder, and moves them when they were cut.
TEST_F(HandlerFixture, PasteOnAFolderBackgroundTakesTheClipboardFiles)
{
    std::wstring sources = Quoted(files[0]) + L" " + Quoted(files[1]);
    std::wstring to = L" /to=" + Quoted(temp / L"dest\\");
    for (bool cut : {false, true}) {
        ASSERT_TRUE(PutFilesOnClipboard(files, cut));
        // Make is not used because it passes a data object and no folder for this kind. A click on
        // a folder's background is the reverse: a folder and no selected files.
        handler = new MenuHandler(MENU_KIND_CONTEXT);
        PIDLIST_ABSOLUTE folder = nullptr;
        ASSERT_HRESULT_SUCCEEDED(
            SHParseDisplayName((temp / L"dest").c_str(), nullptr, &folder, 0, nullptr));
        ASSERT_HRESULT_SUCCEEDED(handler->Initialize(folder, nullptr, nullptr));
        CoTaskMemFree(folder);
        EXPECT_EQ(Query(MENU_FLAGS_DEFAULT), L"Open\n") << "paste is not in the default word";
        // Copy and Delete are asked for too but have no selection to act on, so Paste is the sole
        // entry and gets offset 0.
        EXPECT_EQ(Query(MENU_PASTE | MENU_COPY | MENU_DELETE), L"Open\nTarvonex Paste=0\n");
        starts.clear();
        EXPECT_HRESULT_SUCCEEDED(Invoke(0));
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0].input, (cut ? L"/cmd=move " : L"/cmd=diff ") + sources + to);
        // This word holds none of the run options, so what remains is the bit that marks a
        // right-click start.
        EXPECT_NE(starts[0].commandLine.find(L" /tx_shell_ext1=40000000"), std::wstring::npos);
        handler->Release();
        handler = nullptr;
    }
    // The clipboard is shared with other programs and would otherwise go on naming this test's
    // files after it ends.
    if (OpenClipboard(nullptr)) {
        EmptyClipboard();
        CloseClipboard();
    }
}
