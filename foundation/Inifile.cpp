// The ini file's sections and entries, its reader (which keeps every line it
// does not understand as a raw line) and its writer, under a mutex named after
// the file.
#include "foundation/Inifile.h"

#include "foundation/Debug.h"
#include "foundation/Handle.h"
#include "foundation/HashTable.h"
#include "foundation/VBuf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

namespace {
// The reader's buffers: a longer key or value never comes from the writer, and
// such a line is kept as a raw line instead.
constexpr size_t readerKeyBytes = 1024;
constexpr size_t readerValueBytes = 65536;
// The writer assembles the file in memory: room for one record at a time is
// kept committed, and the whole text may not pass the reservation.
constexpr uint64_t writerInitialBytes = 0x10000;
constexpr uint64_t writerLimitBytes = 0xA00000;
// Enough for "%d" and "%lld" texts.
constexpr int numberTextBytes = 100;

const char versionKey[] = "ini_version";
const char tooLongInSection[] = "Too long entry in TIniSection::AddKey\n";
const char tooLongInWriter[] = "Too long entry in TInifile::WriteIni\n";

// The source needs no zero byte after it, so part of a line can be copied straight from the file's
// text. The copy must be released with free.
char *CopyText(const char *text, size_t length)
{
    char *copy = (char *)malloc(length + 1);
    if (!copy)
        return nullptr;
    memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool IsLineEnd(char c)
{
    return c == '\r' || c == '\n';
}
bool IsAsciiAlnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool SameName(const char *a, const char *b)
{
    return _stricmp(a, b) == 0;
}

// `end` is exclusive; an absent character or an empty range gives null. Taking the last match lets
// the header [a]b] name the section a]b.
const char *LastOf(const char *begin, const char *end, char c)
{
    for (const char *p = end; p > begin; p--)
        if (p[-1] == c)
            return p - 1;
    return nullptr;
}

bool ReadWhole(HANDLE file, char *buf, uint64_t size)
{
    uint64_t done = 0;
    while (done < size) {
        uint64_t left = size - done;
        DWORD chunk = left > 0x40000000 ? 0x40000000 : (DWORD)left;
        DWORD got = 0;
        // A successful read of zero bytes means the file ended before `size`; without this test
        // the loop would never finish.
        if (!ReadFile(file, buf + done, chunk, &got, nullptr) || got == 0)
            return false;
        done += got;
    }
    return true;
}

// Appends one record to the writer's text; false when the text would pass the
// writer's reservation.
bool AppendRecord(VBuf &text, const char *parts[], const size_t lengths[], int count)
{
    char *at = (char *)text.Base() + text.Used();
    size_t total = 0;
    for (int i = 0; i < count; i++) {
        // The bytes are copied before the room is checked, which works because the step before
        // left room for a whole record. The largest entry record is 65525 bytes of key and value
        // plus 5 of punctuation, 65530 in all, below the 65536 of writerInitialBytes.
        memcpy(at + total, parts[i], lengths[i]);
        total += lengths[i];
    }
    return text.AdvanceKeepRoom(total) != nullptr;
}

// An entry over the limit is reported and left out, yet the result is true so that the rest is
// still saved; false means the whole text has grown too large.
bool AppendEntry(VBuf &text, const TIniEntry *entry)
{
    size_t valueLength = strlen(entry->value);
    if (entry->IsRawLine()) {
        if (valueLength > (size_t)iniMaxEntryBytes) {
            DebugA(tooLongInWriter);
            return true;
        }
        const char *parts[] = {entry->value, "\r\n"};
        const size_t lengths[] = {valueLength, 2};
        return AppendRecord(text, parts, lengths, 2);
    }
    size_t keyLength = strlen(entry->key);
    if (keyLength + valueLength > (size_t)iniMaxEntryBytes) {
        DebugA(tooLongInWriter);
        return true;
    }
    const char *parts[] = {entry->key, "=\"", entry->value, "\"\r\n"};
    const size_t lengths[] = {keyLength, 2, valueLength, 3};
    return AppendRecord(text, parts, lengths, 4);
}

// A section without entries leaves no header in the file, so it is gone after the next load. The
// root section is written without a header and reads back as root because it comes first.
bool AppendSection(VBuf &text, const TIniSection *section)
{
    if (section->EntryCount() == 0)
        return true;
    if (section->Name()) {
        const char *parts[] = {"[", section->Name(), "]\r\n"};
        const size_t lengths[] = {1, strlen(section->Name()), 3};
        if (!AppendRecord(text, parts, lengths, 3))
            return false;
    }
    for (const TIniEntry *entry = section->FirstEntry(); entry; entry = entry->next)
        if (!AppendEntry(text, entry))
            return false;
    return true;
}

// Makes room for the new text before anything is overwritten, so that a full
// disk fails here and leaves the old file whole.
bool ReserveFileSize(HANDLE file, uint64_t size)
{
    LARGE_INTEGER current;
    if (!GetFileSizeEx(file, &current))
        return false;
    if ((uint64_t)current.QuadPart >= size)
        return true;
    LARGE_INTEGER end;
    end.QuadPart = (LONGLONG)size;
    return SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

// SetEndOfFile cuts at the position after the last written byte, so 300 bytes written over an old
// 500 leave a file of 300.
bool WriteWhole(HANDLE file, const char *text, uint64_t size)
{
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN))
        return false;
    DWORD written = 0;
    // One call is enough, as writerLimitBytes keeps `size` far below the 32-bit count that
    // WriteFile takes.
    if (!WriteFile(file, text, (DWORD)size, &written, nullptr) || written != size)
        return false;
    return SetEndOfFile(file) != 0;
}
} // namespace

TIniEntry::~TIniEntry()
{
    free(key);
    free(value);
}

TIniSection::TIniSection(const char *sectionName) : isRoot(sectionName == nullptr)
{
    if (sectionName)
        name = CopyText(sectionName, strlen(sectionName));
}

TIniSection::~TIniSection()
{
    while (first) {
        TIniEntry *entry = first;
        first = entry->next;
        delete entry;
    }
    free(name);
}

bool TIniSection::HasName(const char *other) const
{
    if (isRoot)
        return !other || !*other;
    return other && SameName(name, other);
}

// A linear search that returns the first match. AddKey looks here before it appends, so a key
// occurs at most once in a section, whatever its letter case.
TIniEntry *TIniSection::FindKey(const char *key) const
{
    for (TIniEntry *entry = first; entry; entry = entry->next)
        if (entry->key && SameName(entry->key, key))
            return entry;
    return nullptr;
}

void TIniSection::Append(TIniEntry *entry)
{
    entry->prev = last;
    entry->next = nullptr;
    if (last)
        last->next = entry;
    else
        first = entry;
    last = entry;
    entryCount++;
}

// Takes the entry out of the list without deleting it: the caller must delete it, as DelKey does,
// or link it in again and restore entryCount, as MoveKeyFirst does.
void TIniSection::Unlink(TIniEntry *entry)
{
    if (entry->prev)
        entry->prev->next = entry->next;
    else
        first = entry->next;
    if (entry->next)
        entry->next->prev = entry->prev;
    else
        last = entry->prev;
    entry->prev = entry->next = nullptr;
    entryCount--;
}

bool TIniSection::AddKey(const char *key, const char *value, int valueLength)
{
    size_t keyLength = strlen(key);
    size_t length = valueLength < 0 ? strlen(value) : (size_t)valueLength;
    if (keyLength + length > (size_t)iniMaxEntryBytes) {
        DebugA(tooLongInSection);
        return false;
    }
    // The copy is made before the old value is freed, so `value` may point into that old value,
    // and running out of memory leaves the entry as it was.
    char *valueCopy = CopyText(value, length);
    if (!valueCopy)
        return false;
    // A replaced entry keeps its place and the spelling of its key. When a file repeats a key
    // within a section, the last value therefore wins at the first one's position.
    if (TIniEntry *entry = FindKey(key)) {
        free(entry->value);
        entry->value = valueCopy;
        return true;
    }
    TIniEntry *entry = new (std::nothrow) TIniEntry;
    if (!entry || !(entry->key = CopyText(key, keyLength))) {
        free(valueCopy);
        delete entry;
        return false;
    }
    entry->value = valueCopy;
    Append(entry);
    return true;
}

bool TIniSection::AddRawLine(const char *text, int length)
{
    size_t textLength = length < 0 ? strlen(text) : (size_t)length;
    if (textLength > (size_t)iniMaxEntryBytes) {
        DebugA(tooLongInSection);
        return false;
    }
    TIniEntry *entry = new (std::nothrow) TIniEntry;
    if (!entry || !(entry->value = CopyText(text, textLength))) {
        delete entry;
        return false;
    }
    Append(entry);
    return true;
}

bool TIniSection::DelKey(const char *key)
{
    TIniEntry *entry = FindKey(key);
    if (!entry)
        return false;
    Unlink(entry);
    delete entry;
    return true;
}

bool TIniSection::MoveKeyFirst(const char *key)
{
    TIniEntry *entry = FindKey(key);
    if (!entry)
        return false;
    if (entry == first)
        return true;
    // Since the entry was not the first, another one remains after Unlink and `first` is not null
    // below. Unlink has already cleared the entry's `prev`.
    Unlink(entry);
    entry->next = first;
    first->prev = entry;
    first = entry;
    entryCount++;
    return true;
}

// The root section exists from the start, but none is current until Init, InitFromText, Clear or
// SetSection picks one; until then setters fail and getters give their default.
TInifile::TInifile()
{
    AppendSection(nullptr);
}

TInifile::~TInifile()
{
    FreeSections();
    CloseMutex();
    free(path);
}

void TInifile::FreeSections()
{
    while (first) {
        TIniSection *section = first;
        first = section->next;
        delete section;
    }
    last = current = nullptr;
    sectionCount = 0;
}

void TInifile::Clear()
{
    FreeSections();
    current = AppendSection(nullptr);
}

// Does no search, so a header repeated in a file gives two sections of one name, of which
// FindSection returns the earlier.
TIniSection *TInifile::AppendSection(const char *name)
{
    TIniSection *section = new (std::nothrow) TIniSection(name);
    if (!section || !section->IsValid()) {
        delete section;
        return nullptr;
    }
    section->prev = last;
    if (last)
        last->next = section;
    else
        first = section;
    last = section;
    sectionCount++;
    return section;
}

void TInifile::RemoveSection(TIniSection *section)
{
    if (section->prev)
        section->prev->next = section->next;
    else
        first = section->next;
    if (section->next)
        section->next->prev = section->prev;
    else
        last = section->prev;
    if (current == section)
        current = nullptr;
    sectionCount--;
    delete section;
}

TIniSection *TInifile::FindSection(const char *name) const
{
    for (TIniSection *section = first; section; section = section->next)
        if (section->HasName(name))
            return section;
    return nullptr;
}

// The new copy is complete before the old path is freed, so a failure keeps the old path. Call it
// outside Lock and Unlock, since it closes the handle that Unlock releases.
bool TInifile::SetPath(const wchar_t *newPath)
{
    size_t units = wcslen(newPath) + 1;
    wchar_t *copy = (wchar_t *)malloc(units * sizeof(wchar_t));
    if (!copy)
        return false;
    memcpy(copy, newPath, units * sizeof(wchar_t));
    free(path);
    path = copy;
    // The mutex is named after the path, so a new path needs a new one.
    CloseMutex();
    return true;
}

bool TInifile::EnsureMutex()
{
    if (mutex)
        return true;
    if (!path)
        return false;
    // Backslashes have a special meaning in mutex names, so only the file name is used as it is;
    // the hash of the whole path separates equal file names in different folders.
    const wchar_t *slash = wcsrchr(path, L'\\');
    const wchar_t *fileName = slash ? slash + 1 : path;
    unsigned hash = HashBytes32(path, wcslen(path) * sizeof(wchar_t));
    wchar_t name[MAX_PATH];
    // At most 250 characters of file name, an underscore, up to 8 hex digits and the zero fill
    // exactly the 260 of MAX_PATH.
    swprintf(name, MAX_PATH, L"%.*ls_%x", MAX_PATH - 10, fileName, hash);
    mutex = CreateMutexW(nullptr, FALSE, name);
    return mutex != nullptr;
}

void TInifile::CloseMutex()
{
    if (mutex)
        CloseHandle(mutex);
    mutex = nullptr;
}

// Waits without a time limit. The thread that holds a Windows mutex may take it again, so a caller
// may wrap WriteIni in its own Lock; each successful Lock needs one Unlock.
bool TInifile::Lock()
{
    if (!EnsureMutex())
        return false;
    // An abandoned mutex (its last owner died) is still ours now.
    DWORD result = WaitForSingleObject(mutex, INFINITE);
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

void TInifile::Unlock()
{
    if (mutex)
        ReleaseMutex(mutex);
}

void TInifile::Init(const wchar_t *filePath)
{
    Clear();
    if (!SetPath(filePath))
        return;
    // Without the mutex the file is still read: settings from a possibly
    // half-written file are better than none.
    bool locked = Lock();
    // The handle is closed before the lock is released: another instance's
    // save opens the file without sharing and would fail while it is open.
    {
        OwnedHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
        LARGE_INTEGER size;
        if (file.Valid() && GetFileSizeEx(file.Get(), &size)) {
            VBuf text;
            uint64_t bytes = (uint64_t)size.QuadPart;
            if (text.Reserve(bytes + 1, 0) && ReadWhole(file.Get(), (char *)text.Base(), bytes)) {
                char *begin = (char *)text.Base();
                begin[bytes] = 0;
                ParseText(begin, bytes);
            }
        }
    }
    if (locked)
        Unlock();
    current = first;
}

void TInifile::InitFromText(char *text, size_t length)
{
    Clear();
    ParseText(text, length);
    current = first;
}

// Splits the text at CR or LF. Skipping blanks also skips line ends, so CRLF counts as one break,
// and empty lines and indentation are not kept.
void TInifile::ParseText(char *text, size_t length)
{
    char *end = text + length;
    // A UTF-8 byte order mark would otherwise count as the start of the first line and turn it
    // into a raw line.
    if (length >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0)
        text += 3;
    TIniSection *target = first;
    while (text < end) {
        while (text < end && IsBlank(*text))
            text++;
        char *lineEnd = text;
        while (lineEnd < end && !IsLineEnd(*lineEnd))
            lineEnd++;
        if (lineEnd > text)
            ParseLine(&target, text, lineEnd - text);
        text = lineEnd;
    }
}

// One line, its leading blanks already skipped: a section header, a key line,
// or else a raw line.
void TInifile::ParseLine(TIniSection **target, const char *line, size_t length)
{
    const char *end = line + length;
    if (*line == '[') {
        const char *close = LastOf(line + 1, end, ']');
        if (close && (size_t)(close - line - 1) <= (size_t)iniMaxEntryBytes) {
            char *name = CopyText(line + 1, close - line - 1);
            TIniSection *section = name ? AppendSection(name) : nullptr;
            free(name);
            if (section)
                *target = section;
            return;
        }
    } else if (IsAsciiAlnum(*line)) {
        // The first equals sign ends the key, so a=b=c gives the key a and the value b=c.
        const char *equals = (const char *)memchr(line, '=', length);
        if (equals) {
            const char *keyEnd = equals;
            while (keyEnd > line && IsBlank(keyEnd[-1]))
                keyEnd--;
            const char *value = equals + 1;
            while (value < end && IsBlank(*value))
                value++;
            const char *valueEnd = end;
            bool complete;
            // A quoted value runs to the last quote of the line, so quotes inside it need no
            // escape: k="a"b" gives a"b. Blanks inside the quotes are kept.
            if (value < end && *value == '"') {
                const char *closeQuote = LastOf(value + 1, end, '"');
                complete = closeQuote != nullptr;
                valueEnd = closeQuote;
                value++;
            } else {
                while (valueEnd > value && IsBlank(valueEnd[-1]))
                    valueEnd--;
                // An unquoted value must not be empty: k= stays a raw line, while k="" is a key
                // with an empty value.
                complete = valueEnd > value;
            }
            size_t keyLength = keyEnd - line;
            // `complete` has to be tested first, as valueEnd is null when the closing quote is
            // missing.
            if (complete && keyLength < readerKeyBytes &&
                (size_t)(valueEnd - value) < readerValueBytes) {
                char key[readerKeyBytes];
                memcpy(key, line, keyLength);
                key[keyLength] = 0;
                (*target)->AddKey(key, value, (int)(valueEnd - value));
                return;
            }
        }
    }
    (*target)->AddRawLine(line, (int)length);
}

bool TInifile::WriteIni()
{
    if (!path)
        return false;
    // As in Init, a mutex that cannot be had does not stop the save.
    bool locked = Lock();
    VBuf text;
    bool ok = text.Reserve(writerInitialBytes, writerLimitBytes);
    // The leading :: picks the function at the top of this file; the plain name would find the
    // member AppendSection.
    for (TIniSection *section = first; ok && section; section = section->next)
        ok = ::AppendSection(text, section);
    // The text is assembled before the file is opened, so a text too large for
    // the writer leaves no trace on disk.
    if (ok) {
        // No sharing is allowed during the write, so a reader cannot open a half-written file.
        // OPEN_ALWAYS creates a missing file but does not empty an existing one.
        OwnedHandle file(CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
        ok = file.Valid() && ReserveFileSize(file.Get(), text.Used()) &&
             WriteWhole(file.Get(), (const char *)text.Base(), text.Used());
    }
    if (locked)
        Unlock();
    return ok;
}

// Dropping the empty section keeps sections that were only looked at from piling up. Naming that
// same empty section again removes it and appends a fresh one at the end.
bool TInifile::SetSection(const char *name)
{
    if (current && !current->IsRoot() && current->EntryCount() == 0)
        RemoveSection(current);
    TIniSection *section = FindSection(name);
    if (!section)
        section = AppendSection(name && *name ? name : nullptr);
    current = section;
    return current != nullptr;
}

bool TInifile::DelSection(const char *name)
{
    // The root section cannot be deleted, which keeps it at the head of the list.
    if (!name || !*name)
        return false;
    TIniSection *section = FindSection(name);
    if (!section)
        return false;
    RemoveSection(section);
    return true;
}

bool TInifile::SetStr(const char *key, const char *value)
{
    if (!value)
        return DelKey(key);
    return current && current->AddKey(key, value);
}

int TInifile::GetStr(const char *key, char *buf, int size, const char *defaultValue)
{
    if (size <= 0)
        return 0;
    const TIniEntry *entry = current ? current->FindKey(key) : nullptr;
    const char *text = entry ? entry->value : defaultValue ? defaultValue : "";
    // The precision size - 1 keeps the text within the buffer, so snprintf returns the stored
    // length and not the full one: "hello" into a buffer of 4 stores "hel" and returns 3.
    int stored = snprintf(buf, size, "%.*s", size - 1, text);
    return stored < 0 ? 0 : stored;
}

bool TInifile::DelKey(const char *key)
{
    return current && current->DelKey(key);
}

bool TInifile::SetInt(const char *key, int value)
{
    char text[numberTextBytes];
    snprintf(text, sizeof(text), "%d", value);
    return SetStr(key, text);
}

// An empty value gives the default, like a missing key. Otherwise strtol decides: "12ab" gives 12,
// text without a leading number gives 0, and a number out of range is held at the nearest limit.
int TInifile::GetInt(const char *key, int defaultValue)
{
    char text[numberTextBytes];
    if (GetStr(key, text, sizeof(text), "") == 0)
        return defaultValue;
    return (int)strtol(text, nullptr, 10);
}

bool TInifile::SetInt64(const char *key, int64_t value)
{
    char text[numberTextBytes];
    snprintf(text, sizeof(text), "%lld", (long long)value);
    return SetStr(key, text);
}

int64_t TInifile::GetInt64(const char *key, int64_t defaultValue)
{
    char text[numberTextBytes];
    if (GetStr(key, text, sizeof(text), "") == 0)
        return defaultValue;
    return strtoll(text, nullptr, 10);
}

bool TInifile::KeepVersionKeyFirst()
{
    return current && current->MoveKeyFirst(versionKey);
}
