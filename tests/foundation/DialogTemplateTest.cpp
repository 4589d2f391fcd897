// Dialog templates read item by item, and controls made late in a dialog
// that was created without them: the result must match, control by control,
// what the system's dialog manager makes from the whole template.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <string>
#include <vector>

#include "foundation/DialogTemplate.h"

namespace {

// Builds each of two dialog resources twice: once whole by the system, and once from a copy
// without items that CreateDialogItems then fills. Picture turns the children of both windows into
// plain records, which the parameterised test compares index by index, so z order counts as well
// as content. The fixture keeps the windows Make returns and destroys them after each test. The
// last test needs no window: it walks the same templates with ForEachDialogItem and checks ids and
// titles against fixed lists.
constexpr UINT EXTENDED_DIALOG = 7103;
constexpr UINT PLAIN_DIALOG = 7104;

// Returning FALSE leaves each message to the default dialog handling, so both dialogs are shaped
// by their templates alone.
INT_PTR CALLBACK QuietDialog(HWND, UINT, WPARAM, LPARAM)
{
    return FALSE;
}

// Returns null if the executable has no such dialog. The pointer leads into the loaded module, so
// nobody frees it.
const DLGTEMPLATE *LoadTemplate(UINT id)
{
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), RT_DIALOG);
    return found ? (const DLGTEMPLATE *)LockResource(LoadResource(module, found)) : nullptr;
}

// Cuts each wchar_t down to one char, which keeps only ASCII intact; it serves the trace text, not
// a comparison.
std::string Narrow(const std::wstring &text)
{
    return std::string(text.begin(), text.end());
}

// What a control is, as far as a user or its owner can tell.
struct ControlPicture {
    int id;
    std::wstring className;
    std::wstring text;
    LONG_PTR style;
    LONG_PTR exStyle;
    RECT place;
    std::wstring fontFace;
    LONG fontHeight;
};

std::vector<ControlPicture> Picture(HWND dialog)
{
    std::vector<ControlPicture> controls;
    // GW_CHILD gives the topmost child and GW_HWNDNEXT the one below it, so the vector runs in z
    // order.
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        ControlPicture picture = {};
        picture.id = GetDlgCtrlID(child);
        wchar_t text[256] = L"";
        GetClassNameW(child, text, 256);
        picture.className = text;
        // Without this, a title read that copies nothing would leave the class name standing as
        // the control's text.
        text[0] = 0;
        GetWindowTextW(child, text, 256);
        picture.text = text;
        picture.style = GetWindowLongPtrW(child, GWL_STYLE);
        picture.exStyle = GetWindowLongPtrW(child, GWL_EXSTYLE);
        GetWindowRect(child, &picture.place);
        // Client coordinates of the dialog make places comparable even when the two dialogs stand
        // at different spots on the screen. The RECT is converted as two points.
        MapWindowPoints(nullptr, dialog, (POINT *)&picture.place, 2);
        LOGFONTW font = {};
        // A control without a font of its own answers null; the zeroed LOGFONTW then gives an
        // empty face and height 0. Fonts are compared by content because the handles may differ
        // between dialogs.
        if (HFONT handle = (HFONT)SendMessageW(child, WM_GETFONT, 0, 0))
            GetObjectW(handle, sizeof(font), &font);
        picture.fontFace = font.lfFaceName;
        picture.fontHeight = font.lfHeight;
        controls.push_back(picture);
    }
    return controls;
}

class DialogTemplateTest : public ::testing::TestWithParam<UINT> {
protected:
    static void SetUpTestSuite()
    {
        // Creating a dialog fails if its template names an unregistered window class, so this runs
        // before the first Make.
        INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_BAR_CLASSES};
        InitCommonControlsEx(&controls);
    }
    void TearDown() override
    {
        for (HWND dialog : dialogs)
            DestroyWindow(dialog);
    }
    HWND Make(const DLGTEMPLATE *dialogTemplate)
    {
        HWND dialog = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), dialogTemplate, nullptr,
                                                 QuietDialog, 0);
        if (dialog)
            dialogs.push_back(dialog);
        return dialog;
    }
    // Holds only windows that were really created; destroying a dialog destroys its controls too.
    std::vector<HWND> dialogs;
};

TEST_P(DialogTemplateTest, LateControlsMatchWhatTheDialogManagerMakes)
{
    const DLGTEMPLATE *whole = LoadTemplate(GetParam());
    ASSERT_TRUE(whole);
    HWND reference = Make(whole);
    ASSERT_TRUE(reference);

    std::vector<BYTE> bare = TemplateWithoutItems(whole);
    HWND late = Make((const DLGTEMPLATE *)bare.data());
    ASSERT_TRUE(late);
    EXPECT_EQ(GetWindow(late, GW_CHILD), nullptr) << "the copy lists no controls";
    RECT referenceRect, lateRect;
    GetWindowRect(reference, &referenceRect);
    GetWindowRect(late, &lateRect);
    // Only width and height are compared, not the position on the screen.
    EXPECT_EQ(referenceRect.right - referenceRect.left, lateRect.right - lateRect.left);
    EXPECT_EQ(referenceRect.bottom - referenceRect.top, lateRect.bottom - lateRect.top);
    wchar_t referenceTitle[64], lateTitle[64];
    GetWindowTextW(reference, referenceTitle, 64);
    GetWindowTextW(late, lateTitle, 64);
    EXPECT_STREQ(referenceTitle, lateTitle);

    ASSERT_TRUE(CreateDialogItems(late, whole, GetModuleHandleW(nullptr)));
    std::vector<ControlPicture> expected = Picture(reference);
    std::vector<ControlPicture> got = Picture(late);
    // The loop below indexes got by the size of expected, so a difference in size has to stop the
    // test here.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        const ControlPicture &want = expected[i];
        const ControlPicture &have = got[i];
        SCOPED_TRACE("control " + std::to_string(i) + " (id " + std::to_string(want.id) + ", " +
                     Narrow(want.className) + ")");
        EXPECT_EQ(have.id, want.id) << "template order is the z order";
        EXPECT_EQ(have.className, want.className);
        EXPECT_EQ(have.text, want.text);
        EXPECT_EQ(have.style, want.style);
        EXPECT_EQ(have.exStyle, want.exStyle);
        EXPECT_EQ(have.place.left, want.place.left);
        EXPECT_EQ(have.place.top, want.place.top);
        EXPECT_EQ(have.place.right, want.place.right);
        EXPECT_EQ(have.place.bottom, want.place.bottom);
        EXPECT_EQ(have.fontFace, want.fontFace);
        EXPECT_EQ(have.fontHeight, want.fontHeight);
    }
}

INSTANTIATE_TEST_SUITE_P(BothForms, DialogTemplateTest,
                         ::testing::Values(EXTENDED_DIALOG, PLAIN_DIALOG));

TEST(DialogTemplateItems, EveryItemIsReadWithItsIdClassAndTitle)
{
    // Ids and titles stand in template order, which is not numeric order: 410 and 411 come between
    // 407 and 408.
    const struct {
        UINT dialog;
        std::vector<int> ids;
        std::vector<std::wstring> titles;
    } cases[] = {
        {EXTENDED_DIALOG,
         {401, 402, 403, 404, 405, 406, 407, 410, 411, 408, 409, IDOK},
         {L"Source", L"", L"", L"", L"Verify", L"", L"label", L"framed", L"", L"", L"Hidden",
          L"Execute"}},
        {PLAIN_DIALOG, {501, 502, IDOK}, {L"plain text", L"", L"OK"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("dialog " + std::to_string(c.dialog));
        std::vector<int> ids;
        std::vector<std::wstring> titles;
        ASSERT_TRUE(ForEachDialogItem(LoadTemplate(c.dialog), [&](const DialogItem &item) {
            ids.push_back(item.id);
            // A null title is recorded as an empty string, so the lists do not tell the two apart.
            titles.push_back(item.title ? item.title : L"");
        }));
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(titles, c.titles);
    }
}

} // namespace
