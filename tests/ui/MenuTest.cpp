// The main menu and the keyboard table in both languages: every command with
// its English text, Korean texts with their mnemonic in brackets, and the two
// key combinations.
#include <gtest/gtest.h>

#include "resources/LangResources.h"
#include "resources/ResourceIds.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {
// Compares the menu and accelerator resources of the running executable with tables of expected
// entries. CollectCommands flattens a loaded menu into a map from command id to text, and
// SubmenuText reaches the submenu titles, which have no command id, by position. The accelerator
// test reads the raw resource instead, entry by entry. Korean texts are not listed: a command's
// text must differ from the English one, and both commands and submenus must contain a bracketed
// mnemonic.
struct MenuCommand {
    UINT id;
    const wchar_t *english;
};

// The ampersand is part of the compared text, so moving a mnemonic to another letter needs a
// change here too.
const MenuCommand commands[] = {
    {IDM_OPEN_LOG, L"&Open Log"},
    {IDM_OPEN_LAST_FILE_LOG, L"Open &LastFileLog"},
    {IDM_OPEN_SETTINGS_DIR, L"Open &Tarvonex Dir"},
    {IDM_SAVE_INIT_POS, L"Save as Init &Pos"},
    {IDM_SAVE_INIT_SIZE, L"Save as Init &Size"},
    {IDM_TOP_MOST, L"Always &Top Most"},
    {IDM_CLOSE, L"&Close"},
    {IDM_JOB_DIALOG, L"Add/Modify/Del &Job..."},
    {IDM_SETTINGS, L"&Main Settings"},
    {IDM_CHANGE_FONT, L"&Change Main Font"},
    {IDM_RESET_FONT, L"&Reset Main Font"},
    {IDM_DRIVE_AUTO, L"&Auto HDD mode"},
    {IDM_DRIVE_SAME, L"&Same HDD mode"},
    {IDM_DRIVE_DIFF, L"&Diff HDD mode"},
    {IDM_ACTION_DIALOG, L"&Add/Modify/Del..."},
    {IDM_EXTEND_FILTER, L"Show Extended &Filter"},
    {IDM_SWAP, L"S&wap Source<->DestDir"},
    {IDM_HELP, L"&Help"},
    {IDM_CHECK_UPDATE, L"&Check Update"},
    {IDM_SUPPORT_FORUM, L"&Support Forum"},
    {IDM_LATEST_VERSION, L"&Latest Version"},
    {IDM_ABOUT, L"&About Tarvonex"},
};

// Submenus by their path of positions from the menu bar.
struct Submenu {
    // Must hold at least one position, as SubmenuText reads the last one without a check.
    std::vector<int> path;
    const wchar_t *english;
};

// Positions start at 0 and count separators too, so an item inserted above a submenu shifts its
// path.
const Submenu submenus[] = {
    {{0}, L"&File"},
    {{1}, L"&JobMng"},
    {{2}, L"&Option"},
    {{2, 1}, L"&Font Settings"},
    {{2, 7}, L"&Post-Proccess"},
    {{3}, L"&Help"},
};

// Gives an empty text when there is no such item, because the buffer starts zeroed; texts are cut
// at 255 characters.
std::wstring ItemText(HMENU menu, int position)
{
    wchar_t text[256] = {};
    GetMenuStringW(menu, position, text, 256, MF_BYPOSITION);
    return text;
}

// Every command of the menu tree with its text.
void CollectCommands(HMENU menu, std::map<UINT, std::wstring> *found)
{
    // A submenu is entered and then skipped, as its own title is not a command. If the count fails
    // with -1, the loop does not run.
    for (int i = 0, count = GetMenuItemCount(menu); i < count; i++) {
        if (HMENU sub = GetSubMenu(menu, i)) {
            CollectCommands(sub, found);
            continue;
        }
        UINT id = GetMenuItemID(menu, i);
        if (id != 0) // separators
            (*found)[id] = ItemText(menu, i);
    }
}

// The text of the submenu at `path` (positions from the menu bar); empty when
// there is no submenu there.
std::wstring SubmenuText(HMENU bar, const std::vector<int> &path)
{
    HMENU parent = bar;
    // Stops one level short of the end, since a submenu's text belongs to the menu containing it:
    // for {2, 1} parent becomes the menu at 2, and item 1 is read from it. A wrong position makes
    // parent null, which then lasts to the end.
    for (size_t i = 0; i + 1 < path.size(); i++)
        parent = parent ? GetSubMenu(parent, path[i]) : nullptr;
    if (!parent || !GetSubMenu(parent, path.back()))
        return L"";
    return ItemText(parent, path.back());
}

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR found)
{
    reinterpret_cast<std::set<LANGID> *>(found)->insert(language);
    return TRUE;
}

std::set<LANGID> ResourceLanguages(const wchar_t *type, UINT id)
{
    std::set<LANGID> found;
    // Calls CollectLanguage for each language before it returns, so the local set may be filled by
    // address.
    EnumResourceLanguagesW(GetModuleHandleW(nullptr), type, MAKEINTRESOURCEW(id), CollectLanguage,
                           reinterpret_cast<LONG_PTR>(&found));
    return found;
}

const std::set<LANGID> bothSets = {koreanResources, englishResources};
} // namespace

TEST(MainMenu, EveryCommandInBothLanguages)
{
    EXPECT_EQ(ResourceLanguages(RT_MENU, IDR_MAIN_MENU), bothSets);
    OwnedMenu english(LoadLangMenu(IDR_MAIN_MENU, englishResources));
    OwnedMenu korean(LoadLangMenu(IDR_MAIN_MENU, koreanResources));
    ASSERT_NE(english.Get(), nullptr);
    ASSERT_NE(korean.Get(), nullptr);
    std::map<UINT, std::wstring> englishCommands, koreanCommands;
    CollectCommands(english.Get(), &englishCommands);
    CollectCommands(korean.Get(), &koreanCommands);
    // Has to come before the loop, where operator[] adds an empty entry for a missing command and
    // would change the size.
    EXPECT_EQ(englishCommands.size(), std::size(commands)) << "commands beyond the table";
    for (const MenuCommand &c : commands) {
        EXPECT_EQ(englishCommands[c.id], c.english) << "command " << c.id;
        // Needed first, since the empty text of a missing command would pass the comparison below.
        ASSERT_TRUE(koreanCommands.count(c.id)) << "command " << c.id;
        EXPECT_NE(koreanCommands[c.id], c.english) << "command " << c.id;
        EXPECT_NE(koreanCommands[c.id].find(L"(&"), std::wstring::npos)
            << "command " << c.id << ": Korean mnemonic in brackets";
    }
}

// The window cuts the fourth top-level text at its first "(" when it adds the
// elevation item, which relies on the Korean bracketed mnemonics.
TEST(MainMenu, SubmenusInBothLanguages)
{
    OwnedMenu english(LoadLangMenu(IDR_MAIN_MENU, englishResources));
    OwnedMenu korean(LoadLangMenu(IDR_MAIN_MENU, koreanResources));
    EXPECT_EQ(GetMenuItemCount(english.Get()), 4);
    EXPECT_EQ(GetMenuItemCount(korean.Get()), 4);
    for (const Submenu &s : submenus) {
        EXPECT_EQ(SubmenuText(english.Get(), s.path), s.english) << "submenu " << s.path.back();
        std::wstring translated = SubmenuText(korean.Get(), s.path);
        EXPECT_NE(translated.find(L"(&"), std::wstring::npos) << "submenu " << s.path.back();
    }
    // The counterpart of the cut at "(": the English title has no bracket, so nothing of it would
    // be lost.
    EXPECT_EQ(SubmenuText(english.Get(), {3}).find(L'('), std::wstring::npos);
}

TEST(MainAccelerators, KeysInBothLanguages)
{
    // Entries are compared by position, so the rows must follow the order in the resource.
    struct Key {
        WORD key;
        BYTE modifiers;
        WORD command;
    } keys[] = {
        {'K', FVIRTKEY | FCONTROL, IDM_CYCLE_DRIVE_MODE},
        {'S', FVIRTKEY | FCONTROL | FALT, IDM_SWAP_KEY},
    };
    EXPECT_EQ(ResourceLanguages(RT_ACCELERATOR, IDR_MAIN_ACCEL), bothSets);
    for (LANGID language : {koreanResources, englishResources}) {
        HMODULE module = GetModuleHandleW(nullptr);
        HRSRC found =
            FindResourceExW(module, RT_ACCELERATOR, MAKEINTRESOURCEW(IDR_MAIN_ACCEL), language);
        ASSERT_NE(found, nullptr) << "language " << language;
        // Each entry: flags, key, command and padding, 16 bits each.
        const WORD *entry = static_cast<const WORD *>(LockResource(LoadResource(module, found)));
        // An entry is four 16-bit words, or 8 bytes, so two keys make 16 bytes and a count of 2.
        size_t count = SizeofResource(module, found) / 8;
        ASSERT_EQ(count, std::size(keys)) << "language " << language;
        for (size_t i = 0; i < count; i++, entry += 4) {
            // The last entry shows why the mask is needed: Ctrl+Alt with a virtual key is 0x19 but
            // is stored as 0x99.
            EXPECT_EQ(entry[0] & ~0x80, keys[i].modifiers) << "key " << i; // 0x80 ends the table
            EXPECT_EQ(entry[1], keys[i].key) << "key " << i;
            EXPECT_EQ(entry[2], keys[i].command) << "key " << i;
        }
    }
}
