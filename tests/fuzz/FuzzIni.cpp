// The ini reader: the input is the text of a settings file. Every section and
// key read is looked up again through the key operations, and the text is
// changed and re-ordered as the settings store does before saving.
#include <string>
#include <vector>

#include "foundation/Inifile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> text(data, data + size);
    text.push_back(0);
    TInifile ini;
    ini.InitFromText(text.data(), size);

    std::vector<std::string> names;
    for (TIniSection *section = ini.FirstSection(); section; section = section->next)
        names.push_back(section->Name() ? section->Name() : "");
    static char value[65536];
    for (const std::string &name : names) {
        if (!ini.SetSection(name.c_str()))
            continue;
        std::vector<std::string> keys;
        TIniSection *current = ini.CurrentSection();
        for (TIniEntry *entry = current ? current->FirstEntry() : nullptr; entry;
             entry = entry->next) {
            if (!entry->IsRawLine())
                keys.push_back(entry->key);
        }
        for (const std::string &key : keys) {
            ini.GetStr(key.c_str(), value, sizeof(value), "");
            ini.GetStr(key.c_str(), value, 3, "default");
            ini.GetInt(key.c_str(), -1);
            ini.GetInt64(key.c_str(), -1);
        }
        ini.KeepVersionKeyFirst();
        if (!keys.empty()) {
            ini.SetStr(keys.front().c_str(), keys.back().c_str());
            ini.DelKey(keys.back().c_str());
        }
        ini.SetInt64("fuzz", int64_t(size));
    }
    if (!names.empty())
        ini.DelSection(names.front().c_str());
    return 0;
}
