// Helpers of the settings-store tests: temporary settings folders and a
// minimal reading of written files that does not rely on the ini reader.
#include "StoreFixture.h"

// Settings files are composed here with CR LF line ends and read back by plain string comparison.
// WriteCurrentIni passes its text through CrLf, and IniValue walks the lines that LinesOf cuts. No
// state is kept between calls.
bool LoadIn(ConfigStore &store, const TempDir &dir)
{
    return store.LoadForProgram((dir / L"Tarvonex.exe").c_str(), nullptr, nullptr);
}

std::string CrLf(const std::string &text)
{
    std::string out;
    for (char c : text) {
        // The input must use bare LF: a CR already present is kept, so "a\r\n" would become
        // "a\r\r\n".
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

bool WriteCurrentIni(const TempDir &dir, const std::string &body)
{
    return dir.WriteFile(L"Tarvonex2.ini", CrLf("[main]\nini_version=2\n" + body + "\n"));
}

std::vector<std::string> LinesOf(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        // Without a further CR LF, `end` is the text size and this step passes it, which ends the
        // loop.
        start = end + 2;
    }
    return lines;
}

std::string IniValue(const std::string &text, const std::string &section, const std::string &key,
                     bool *found)
{
    bool inSection = false;
    if (found)
        *found = false;
    for (const std::string &line : LinesOf(text)) {
        if (!line.empty() && line[0] == '[') {
            inSection = line == "[" + section + "]";
            continue;
        }
        // The key must open the line and be followed directly by "=": "a" matches "a=1" but not
        // "ab=1" or "a =1".
        if (!inSection || line.compare(0, key.size() + 1, key + "=") != 0)
            continue;
        if (found)
            *found = true;
        std::string value = line.substr(key.size() + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return "";
}
