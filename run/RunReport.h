// The machine-readable report of a run ("/report=FILE"): one JSON document
// with the mode, the paths, the start and end, every counter of both passes,
// the result and each error the engine wrote, so that scripts read the
// outcome of a run without parsing the run log. The run log and the file log
// stay as they are.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/CopyInfo.h"

// One line of the engine's error text: "operation(system text number) : path".
struct ReportedError {
    std::wstring operation;
    std::wstring path;
    uint32_t code = 0; // the system error; 0 for the engine's own refusals
    std::wstring text; // the whole line
};

// Splits the engine's error text (CR LF separated lines) into its errors.
std::vector<ReportedError> ParseErrorText(const wchar_t *text, size_t length);

struct RunReportInput {
    const wchar_t *modeName = L"";
    const wchar_t *modeText = L"";
    std::vector<std::wstring> sources;
    const wchar_t *destination = L""; // empty in delete mode
    const wchar_t *include = L"";
    const wchar_t *exclude = L"";
    bool listing = false;
    bool verify = false;
    bool keepLinks = false;
    SYSTEMTIME start = {};
    SYSTEMTIME end = {};
    // Null when the engine never ran (a failed preparation, a cancelled wait).
    const ProgressInfo *info = nullptr;
    // "success", "errors", "stopped", "failed" (preparation) or "cancelled".
    const char *result = "success";
    int exitCode = 0;
    const wchar_t *errorText = nullptr;
    size_t errorTextLength = 0;
    const wchar_t *runLog = L"";
    const wchar_t *fileLog = L"";
};

std::string RunReportJson(const RunReportInput &input);
// Writes the report (UTF-8, replacing an older file); false when it cannot.
bool WriteRunReport(const wchar_t *path, const RunReportInput &input);
