// TSubClass: an existing window (usually a control) whose messages this object
// receives first, and TSubClassCtl, such a control inside one of our dialogs.
#pragma once
#include "foundation/Window.h"

class TSubClass : public TWin {
public:
    // The window's own procedure, which the unhandled messages still reach.
    WNDPROC oldProc = nullptr;

    explicit TSubClass(TWin *parent = nullptr) : TWin(parent) {}
    ~TSubClass() override;

    // Files the object under `target` and puts the shared procedure in front
    // of the window's own; false when already attached or the window refuses.
    virtual bool AttachWnd(HWND target);
    // Gives the window its own procedure back and unfiles the object.
    virtual bool DetachWnd();
    LRESULT DefProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
};

// A subclassed control hands the loop's messages to its dialog, so that the
// dialog's keyboard navigation and accelerators keep working over it.
class TSubClassCtl : public TSubClass {
public:
    explicit TSubClassCtl(TWin *parent = nullptr) : TSubClass(parent) {}
    bool PreProcMsg(MSG *msg) override;
};
