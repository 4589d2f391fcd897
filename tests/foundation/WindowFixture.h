// The application object the window tests run under, one per test, with the
// window class registered.
#pragma once
#include <gtest/gtest.h>

#include "foundation/Window.h"

class TestApp : public TApp {
public:
    TestApp() : TApp(GetModuleHandleW(nullptr), commandLine, SW_SHOWNORMAL) {}
    bool InitWindow() override { return true; }

private:
    static inline wchar_t commandLine[] = L"";
};

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(app.InitApp()); }
    TestApp app;
};

