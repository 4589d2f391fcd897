// The engine's own refusals speak the interface's language when the program's
// string table is at hand.
#include <gtest/gtest.h>

#include <string>

#include "engine/EngineStrings.h"
#include "foundation/SystemInfo.h"

TEST(EngineStrings, FollowTheInterfaceLanguage)
{
    struct Row {
        // Each refusal appears once per language, and start holds only its opening words, so the
        // rest of a message may change freely.
        LCID lcid;
        int id;
        const wchar_t *start;
    } rows[] = {
        {1033, STR_SAME_SOURCE_AND_DEST, L"Source and DestDir are identical."},
        {1042, STR_SAME_SOURCE_AND_DEST, L"원본과 대상이 같습니다."},
        {1033, STR_MOVE_INTO_CHILD, L"Can not move parent directory"},
        {1042, STR_MOVE_INTO_CHILD, L"상위 폴더를"},
        {1033, STR_MISSING_BACKSLASH, L"'\\' is missing after ':'"},
        {1042, STR_MISSING_BACKSLASH, L"':' 다음에"},
    };
    // The language is shared by the whole process, so it is put back at the end for the tests that
    // follow.
    LCID before = UiLanguage();
    for (const Row &row : rows) {
        SetUiLanguage(row.lcid);
        std::wstring text = EngineString(row.id);
        // Position 0 means the text begins with the expected words; finding them further in is a
        // failure.
        EXPECT_EQ(text.find(row.start), 0u) << row.lcid << " " << row.id;
    }
    SetUiLanguage(before);
}
