// A hidden main window whose settings live in the test's own folder, so that
// what the dialogs save can be read back from the file, and a private run
// table, so that other tests' runs are not seen as other instances.
#pragma once
#include "DialogDriver.h"
#include "MainWindowFixture.h"

#include "resources/LangResources.h"

class DialogFixture : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        window = MakeWindow(WindowArguments());
        window->cfg.jobs.clear();
        window->cfg.actions.clear();
        ASSERT_TRUE(window->cfg.LoadForProgram(ProgramPath().c_str(), nullptr, nullptr));
        // The fresh settings would let the daily update check ask the
        // publisher's host while a dialog waits.
        window->cfg.updCheck = 0;
        window->cfg.SetBuiltinActionTitles();
        tableTag = std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount());
        mappingName = L"TxDialogTestMap_" + tableTag;
        mutexName = L"TxDialogTestMutex_" + tableTag;
        livenessName = L"txdlg_" + tableTag + L"_";
        ASSERT_TRUE(window->engine.Runs().Open(nullptr, TableNames()));
    }
    void TearDown() override
    {
        window->Destroy();
        MainWindowFixture::TearDown();
    }

    // The process arguments the window is built for, the program path first.
    virtual std::vector<std::wstring> WindowArguments() const { return {L"Tarvonex.exe"}; }
    std::wstring ProgramPath() const { return dir / L"Tarvonex.exe"; }
    RunTableNames TableNames() const
    {
        RunTableNames names;
        names.mapping = mappingName.c_str();
        names.mutex = mutexName.c_str();
        names.livenessPrefix = livenessName.c_str();
        return names;
    }
    // The settings as the file now holds them.
    std::unique_ptr<ConfigStore> Reloaded() const
    {
        auto store = std::make_unique<ConfigStore>();
        EXPECT_TRUE(store->LoadForProgram(ProgramPath().c_str(), nullptr, nullptr));
        return store;
    }
    std::wstring Lang(UINT id) const { return LangString(id, window->uiLang); }

    std::unique_ptr<TMainWindow> window;
    std::wstring tableTag, mappingName, mutexName, livenessName;
};
