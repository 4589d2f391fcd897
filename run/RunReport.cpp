// Building and writing the JSON report of a run.
#include "run/RunReport.h"

#include <cwctype>

#include "foundation/Handle.h"
#include "foundation/Text.h"
#include "foundation/Version.h"

namespace {

// Converts through the foundation helper, which hands back a new[] array that must be released
// with delete[]. Only the pointer is passed on, not the length.
std::string Utf8(const std::wstring &text)
{
    char *converted = Utf16ToUtf8Dup(text.c_str());
    // The text is copied into the result before the array is released; a null conversion becomes
    // an empty string, because building a std::string from a null pointer is undefined.
    std::string result = converted ? converted : "";
    delete[] converted;
    return result;
}

// Converts to UTF-8 first and then escapes byte by byte. That works because the bytes of a
// multi-byte UTF-8 character are all 0x80 or above, so none of them can match a quote, a backslash
// or a control character.
std::string Quoted(const std::wstring &text)
{
    std::string out = "\"";
    for (char c : Utf8(text)) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if ((unsigned char)c < 0x20) {
                char escaped[8];
                snprintf(escaped, sizeof(escaped), "\\u%04x", unsigned((unsigned char)c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

// Null is written as an empty JSON string. The explicit std::wstring selects the other overload;
// passing the bare pointer would make this one call itself.
std::string Quoted(const wchar_t *text)
{
    return Quoted(std::wstring(text ? text : L""));
}

// The result already carries its quotation marks, so it goes into the JSON without Quoted. No zone
// offset is written.
std::string TimeText(const SYSTEMTIME &t)
{
    char text[32];
    snprintf(text, sizeof(text), "\"%04d-%02d-%02dT%02d:%02d:%02d\"", t.wYear, t.wMonth, t.wDay,
             t.wHour, t.wMinute, t.wSecond);
    return text;
}

// Every counter of a pass, by the engine's own names.
std::string CountersJson(const RunCounters &c, const char *indent)
{
    // The names are the JSON keys that report readers look up, and some differ from the member
    // they show: errRDirs is written as errReadDirs.
    const struct {
        const char *name;
        int64_t value;
    } counters[] = {
        {"readDirs", c.readDirs},
        {"readFiles", c.readFiles},
        {"readBytes", c.readBytes},
        {"writeDirs", c.writeDirs},
        {"writeFiles", c.writeFiles},
        {"linkFiles", c.linkFiles},
        {"streamFiles", c.streamFiles},
        {"writeBytes", c.writeBytes},
        {"verifyFiles", c.verifyFiles},
        {"verifyBytes", c.verifyBytes},
        {"deleteDirs", c.deleteDirs},
        {"deleteFiles", c.deleteFiles},
        {"deleteBytes", c.deleteBytes},
        {"skipFiles", c.skipFiles},
        {"skipBytes", c.skipBytes},
        {"filterSourceSkips", c.filterSrcSkips},
        {"filterDeleteSkips", c.filterDelSkips},
        {"filterDestinationSkips", c.filterDstSkips},
        {"errFiles", c.errFiles},
        {"errDirs", c.errDirs},
        {"errBytes", c.errBytes},
        {"errReadDirs", c.errRDirs},
        {"errReadFiles", c.errRFiles},
        {"errReadBytes", c.errRBytes},
        {"errWriteDirs", c.errWDirs},
        {"errWriteFiles", c.errWFiles},
        {"errWriteBytes", c.errWBytes},
        {"errDeleteDirs", c.errDDirs},
        {"errDeleteFiles", c.errDFiles},
        {"errDeleteBytes", c.errDBytes},
        {"errStreamReadBytes", c.errStreamRBytes},
        {"errStreamReadFiles", c.errStreamRFiles},
        {"errStreamWriteBytes", c.errStreamWBytes},
        {"errStreamWriteFiles", c.errStreamWFiles},
        {"openRetries", c.openRetries},
        {"userAborts", c.userAborts},
    };
    std::string out = "{";
    bool first = true;
    for (const auto &counter : counters) {
        // The comma goes before each entry but the first, since JSON allows none after the last.
        out += first ? "\n" : ",\n";
        out += std::string(indent) + "  \"" + counter.name + "\": " + std::to_string(counter.value);
        first = false;
    }
    return out + "\n" + indent + "}";
}

// Strips spaces only, at both ends; tabs and other white space stay. For "  a b " first is 2 and
// the last non-space is at 4, so three units are kept.
std::wstring Trimmed(const std::wstring &text)
{
    size_t first = text.find_first_not_of(L' ');
    if (first == std::wstring::npos)
        return L"";
    return text.substr(first, text.find_last_not_of(L' ') - first + 1);
}

// Takes a line apart from its end. "Open(Denied 5) : C:\a" gives the path "C:\a", code 5 and the
// operation "Open". Without a separator the path stays empty, and without a trailing number the
// code stays 0 and the whole head is the operation.
ReportedError ParseErrorLine(const std::wstring &line)
{
    ReportedError error;
    error.text = line;
    // The last separator counts, so an earlier " : " stays in the head.
    size_t separator = line.rfind(L" : ");
    std::wstring head = separator == std::wstring::npos ? line : line.substr(0, separator);
    if (separator != std::wstring::npos)
        error.path = line.substr(separator + 3);
    // A system error ends the head as "(text number)"; the operation is what
    // comes before that group (it may carry a detail in parentheses itself).
    size_t end = head.size();
    if (end > 1 && head[end - 1] == L')') {
        // Walks back from the closing parenthesis and stops at the first digit of the number: in
        // "Open(Denied 5)" from 13 to 12.
        size_t digits = end - 1;
        while (digits > 0 && iswdigit(head[digits - 1]))
            digits--;
        size_t open = head.rfind(L'(', digits);
        // Both a number and an opening parenthesis are required; a head ending in plain "(detail)"
        // is left whole.
        if (digits < end - 1 && open != std::wstring::npos) {
            // wcstoul stops by itself at the closing parenthesis.
            error.code = uint32_t(wcstoul(head.c_str() + digits, nullptr, 10));
            head.resize(open);
        }
    }
    error.operation = Trimmed(head);
    return error;
}

} // namespace

// Null text gives no errors whatever the length says. Lines of nothing but spaces are dropped,
// while the others keep their spaces in the text field.
std::vector<ReportedError> ParseErrorText(const wchar_t *text, size_t length)
{
    std::vector<ReportedError> errors;
    if (!text)
        return errors;
    std::wstring all(text, length);
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find(L"\r\n", start);
        if (end == std::wstring::npos)
            end = all.size();
        std::wstring line = all.substr(start, end - start);
        if (!Trimmed(line).empty())
            errors.push_back(ParseErrorLine(line));
        // Skips the CR LF. After a last line without one, start ends up beyond the size, which
        // ends the loop.
        start = end + 2;
    }
    return errors;
}

// Assembles the document by hand in a fixed key order. Free text has to go through Quoted, or a
// backslash in a path would break the JSON.
std::string RunReportJson(const RunReportInput &input)
{
    std::string out = "{\n";
    out += "  \"program\": \"Tarvonex\",\n";
    out += "  \"version\": " + Quoted(VersionText(false)) + ",\n";
    out += "  \"mode\": " + Quoted(input.modeName) + ",\n";
    out += "  \"modeText\": " + Quoted(input.modeText) + ",\n";
    out += "  \"sources\": [";
    for (size_t i = 0; i < input.sources.size(); i++)
        out += (i ? ", " : "") + Quoted(input.sources[i]);
    out += "],\n";
    out += "  \"destination\": " + Quoted(input.destination) + ",\n";
    out += "  \"include\": " + Quoted(input.include) + ",\n";
    out += "  \"exclude\": " + Quoted(input.exclude) + ",\n";
    out += std::string("  \"listing\": ") + (input.listing ? "true" : "false") + ",\n";
    out += std::string("  \"verify\": ") + (input.verify ? "true" : "false") + ",\n";
    out += std::string("  \"keepLinks\": ") + (input.keepLinks ? "true" : "false") + ",\n";
    out += "  \"start\": " + TimeText(input.start) + ",\n";
    out += "  \"end\": " + TimeText(input.end) + ",\n";
    // Widens the narrow result word unit by unit to reuse Quoted, which suits plain ASCII words
    // only; the pointer must not be null.
    out +=
        "  \"result\": " + Quoted(std::wstring(input.result, input.result + strlen(input.result))) +
        ",\n";
    out += "  \"exitCode\": " + std::to_string(input.exitCode) + ",\n";
    out += "  \"runLog\": " + Quoted(input.runLog) + ",\n";
    out += "  \"fileLog\": " + Quoted(input.fileLog) + ",\n";
    // Without engine data these three keys are left out rather than written as zeros, so a reader
    // must expect them to be absent.
    if (input.info) {
        out += "  \"elapsedMs\": " + std::to_string(input.info->execTickCount) + ",\n";
        out += "  \"counters\": " + CountersJson(input.info->total, "  ") + ",\n";
        out += "  \"estimateCounters\": " + CountersJson(input.info->preTotal, "  ") + ",\n";
    }
    out += "  \"errors\": [";
    std::vector<ReportedError> errors = ParseErrorText(input.errorText, input.errorTextLength);
    for (size_t i = 0; i < errors.size(); i++) {
        const ReportedError &e = errors[i];
        out += i ? ",\n" : "\n";
        out += "    {\"operation\": " + Quoted(e.operation) + ", \"path\": " + Quoted(e.path) +
               ", \"code\": " + std::to_string(e.code) + ", \"text\": " + Quoted(e.text) + "}";
    }
    // With no errors the array closes on the same line as "[]".
    out += errors.empty() ? "]\n" : "\n  ]\n";
    return out + "}\n";
}

// The JSON is complete before the file is opened, and CREATE_ALWAYS then empties an older report,
// so a failed write does not bring the old content back.
bool WriteRunReport(const wchar_t *path, const RunReportInput &input)
{
    std::string json = RunReportJson(input);
    OwnedHandle file(CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD done = 0;
    // A write that stores fewer bytes than the document has also counts as a failure.
    return file.Valid() && WriteFile(file.Get(), json.data(), DWORD(json.size()), &done, nullptr) &&
           done == json.size();
}
