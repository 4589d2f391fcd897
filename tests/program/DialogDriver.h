// Answers the modal dialogs that a call opens on this thread. The dialogs' own
// message loops deliver a thread timer; at each tick the driver looks for the
// enabled dialog (the innermost one: an outer dialog is disabled while an
// inner one is up) that holds the next step's marker control, and hands it to
// that step. Steps post their clicks, so that every step returns before the
// dialog reacts.
#pragma once
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

class DialogDriver {
public:
    struct Step {
        // A control that only the expected dialog has.
        int marker;
        std::function<void(HWND dialog)> act;
    };

    explicit DialogDriver(std::vector<Step> steps) : steps(std::move(steps))
    {
        active = this;
        timer = SetTimer(nullptr, 0, 20, Tick);
    }
    ~DialogDriver()
    {
        KillTimer(nullptr, timer);
        active = nullptr;
        EXPECT_EQ(next, steps.size()) << "dialog steps left unused";
    }
    size_t StepsDone() const { return next; }
    // Gives up the next step, for a dialog that may legitimately not come.
    void Skip() { next++; }

    // ---- what steps do
    static std::wstring Text(HWND dialog, int id)
    {
        wchar_t text[32768];
        GetDlgItemTextW(dialog, id, text, 32768);
        return text;
    }
    static std::wstring Title(HWND dialog)
    {
        wchar_t text[1024];
        GetWindowTextW(dialog, text, 1024);
        return text;
    }
    static void SetText(HWND dialog, int id, const std::wstring &text)
    {
        SetDlgItemTextW(dialog, id, text.c_str());
    }
    static void Press(HWND dialog, int id)
    {
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     (LPARAM)GetDlgItem(dialog, id));
    }
    // A checkbox ticked or cleared as a click would leave it, and its notice.
    static void SetCheck(HWND dialog, int id, bool on)
    {
        CheckDlgButton(dialog, id, on ? BST_CHECKED : BST_UNCHECKED);
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     (LPARAM)GetDlgItem(dialog, id));
    }
    static bool Checked(HWND dialog, int id)
    {
        return IsDlgButtonChecked(dialog, id) == BST_CHECKED;
    }
    static bool Enabled(HWND dialog, int id)
    {
        return IsWindowEnabled(GetDlgItem(dialog, id)) != 0;
    }
    static bool Shown(HWND dialog, int id)
    {
        return (GetWindowLongPtrW(GetDlgItem(dialog, id), GWL_STYLE) & WS_VISIBLE) != 0;
    }
    static void SelectRow(HWND dialog, int comboId, int row)
    {
        SendDlgItemMessageW(dialog, comboId, CB_SETCURSEL, row, 0);
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(comboId, CBN_SELCHANGE),
                     (LPARAM)GetDlgItem(dialog, comboId));
    }

private:
    static inline DialogDriver *active = nullptr;
    std::vector<Step> steps;
    size_t next = 0;
    UINT_PTR timer = 0;

    struct Search {
        int marker;
        HWND found;
    };
    static BOOL CALLBACK Consider(HWND window, LPARAM param)
    {
        auto *search = (Search *)param;
        wchar_t className[16];
        GetClassNameW(window, className, 16);
        if (wcscmp(className, L"#32770") == 0 && IsWindowEnabled(window) &&
            GetDlgItem(window, search->marker)) {
            search->found = window;
            return FALSE;
        }
        return TRUE;
    }
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD)
    {
        DialogDriver *driver = active;
        if (!driver || driver->next >= driver->steps.size())
            return;
        Search search = {driver->steps[driver->next].marker, nullptr};
        EnumThreadWindows(GetCurrentThreadId(), Consider, (LPARAM)&search);
        if (!search.found)
            return;
        // Counted first: a step may open the next dialog before it returns.
        const Step &step = driver->steps[driver->next++];
        step.act(search.found);
    }
};
