// The UTF-8 ini file of the program's settings: the whole file held in memory
// as sections and entries in file order (lines it does not understand kept as
// raw lines), written back in one piece under a mutex shared by all instances.
#pragma once
#include <windows.h>

#include <cstdint>

// Key and value of one entry together, and a raw line on its own, are at most
// this many bytes, so that one written record stays below 64 KiB.
constexpr int iniMaxEntryBytes = 65525;

// One line of a section: a key and its value, or a raw line (key null, the
// whole line in value).
struct TIniEntry {
    TIniEntry *prev = nullptr;
    TIniEntry *next = nullptr;
    char *key = nullptr;
    char *value = nullptr;

    TIniEntry() = default;
    ~TIniEntry();
    TIniEntry(const TIniEntry &) = delete;
    TIniEntry &operator=(const TIniEntry &) = delete;
    bool IsRawLine() const { return key == nullptr; }
};

// A section: its name (UTF-8, null for the root section) and its entries in
// file order. Names and keys compare without regard to ASCII letter case.
class TIniSection {
public:
    explicit TIniSection(const char *name);
    ~TIniSection();
    TIniSection(const TIniSection &) = delete;
    TIniSection &operator=(const TIniSection &) = delete;

    // False only when the name could not be copied.
    bool IsValid() const { return name || isRoot; }
    bool IsRoot() const { return isRoot; }
    const char *Name() const { return name; }
    int EntryCount() const { return entryCount; }
    TIniEntry *FirstEntry() const { return first; }
    bool HasName(const char *other) const;

    // The entry of `key`; raw lines are never found.
    TIniEntry *FindKey(const char *key) const;
    // Replaces the value in place, or appends a new entry; false (with a debug
    // line) when key and value together exceed iniMaxEntryBytes.
    bool AddKey(const char *key, const char *value, int valueLength = -1);
    // Appends a raw line; false (with a debug line) when it exceeds
    // iniMaxEntryBytes.
    bool AddRawLine(const char *text, int length = -1);
    bool DelKey(const char *key);
    // Moves the entry of `key` to the front; false when there is none.
    bool MoveKeyFirst(const char *key);

    TIniSection *prev = nullptr;
    TIniSection *next = nullptr;

private:
    void Append(TIniEntry *entry);
    void Unlink(TIniEntry *entry);

    char *name = nullptr;
    bool isRoot;
    TIniEntry *first = nullptr;
    TIniEntry *last = nullptr;
    int entryCount = 0;
};

class TInifile {
public:
    TInifile();
    virtual ~TInifile();
    TInifile(const TInifile &) = delete;
    TInifile &operator=(const TInifile &) = delete;

    // Keeps a copy of `path` and loads the file; a missing or unreadable file
    // leaves only the empty root section. The root section is current after it.
    void Init(const wchar_t *path);
    // Replaces every section with those of the `length` bytes of `text`, which
    // a zero byte follows, as Init does with the file's contents.
    void InitFromText(char *text, size_t length);
    // Writes every section back; false, with the file left as it was, when it
    // cannot be opened or the text would pass 10 MiB.
    bool WriteIni();
    // Changes the file that WriteIni writes (and the mutex that guards it).
    bool SetPath(const wchar_t *path);
    // Drops every section and entry, leaving the empty root section current.
    void Clear();

    // The cross-process mutex named after the file; Init and WriteIni take it
    // themselves.
    bool Lock();
    void Unlock();

    // Makes `name` current (null or empty: the root section), appending a new
    // section when there is none. A current section that was never filled is
    // dropped first.
    bool SetSection(const char *name);
    // Removes the first section of that name; when it was current, key
    // operations fail until the next SetSection.
    bool DelSection(const char *name);

    // Key operations on the current section.
    bool SetStr(const char *key, const char *value);
    int GetStr(const char *key, char *buf, int size, const char *defaultValue = "");
    bool DelKey(const char *key);
    bool SetInt(const char *key, int value);
    int GetInt(const char *key, int defaultValue);
    bool SetInt64(const char *key, int64_t value);
    int64_t GetInt64(const char *key, int64_t defaultValue);
    // Moves "ini_version" to the front of the current section.
    bool KeepVersionKeyFirst();

    const wchar_t *Path() const { return path; }
    TIniSection *FirstSection() const { return first; }
    TIniSection *CurrentSection() const { return current; }
    int SectionCount() const { return sectionCount; }
    TIniSection *FindSection(const char *name) const;

private:
    TIniSection *AppendSection(const char *name);
    void RemoveSection(TIniSection *section);
    void FreeSections();
    void ParseText(char *text, size_t length);
    void ParseLine(TIniSection **target, const char *line, size_t length);
    bool EnsureMutex();
    void CloseMutex();

    TIniSection *first = nullptr;
    TIniSection *last = nullptr;
    int sectionCount = 0;
    TIniSection *current = nullptr;
    wchar_t *path = nullptr;
    HANDLE mutex = nullptr;
};
