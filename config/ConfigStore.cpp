// The keys of the "main" section: one table gives each key's field, type,
// default, limits and whether it is written back, and drives both reading and
// saving; plus the order of loading and saving the whole file.
#include "config/ConfigStore.h"

#include "config/StoreHelpers.h"
#include "foundation/Digest.h"
#include "foundation/Paths.h"
#include "foundation/Rights.h"
#include "foundation/Text.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
constexpr const char *mainSection = "main";
// The reader of the ini file never holds a longer value.
constexpr int valueBufBytes = 65536;
// Negating INT64_MAX is safe, so -noLimit serves as the open lower end. An int setting can never
// reach either end, which makes a key with these limits effectively unlimited.
constexpr int64_t noLimit = INT64_MAX;
constexpr int64_t maxHistoryItems = 1000;

// The kind selects the C++ type through which FieldAt reaches the field, so it has to match the
// member's declaration in MainSettings. KEY_NARROW_TEXT is a char array holding UTF-8. KEY_WIN_POS
// goes through ReadWinPos and the winPos member directly.
enum KeyKind { KEY_INT, KEY_INT64, KEY_TEXT, KEY_NARROW_TEXT, KEY_WIN_POS };

// Turns the value read into the value used, before the limits apply; may read
// the older key that the value falls back to.
typedef int64_t (*DeriveFunc)(TInifile &ini, int64_t value);

// A KEY_INT value passes through these fields in a fixed order: read with defaultValue, derive,
// check against validLow and validHigh, then clamp to low and high. The helpers below fill the
// struct by position, so a new member belongs at the end, or each helper must change with it.
struct KeyDef {
    const char *name;
    KeyKind kind;
    size_t offset;  // of the field in MainSettings
    // Counted in characters, not bytes; 0 for the kinds that are not text.
    int fieldUnits; // room of a text field, terminator included
    int64_t defaultValue;
    const wchar_t *defaultText;
    // Reading moves a KEY_INT value outside low..high to the nearer end without a note. The other
    // kinds are not clamped.
    int64_t low;
    int64_t high;
    // A key that is not saved is still read from the file, but WriteMainKeys passes over it.
    bool saved;
    // Used for KEY_INT only, and null when the value is taken as read. It also runs when the key
    // is absent, and then receives defaultValue.
    DeriveFunc derive;
    // The values the settings sheet accepts; a value read outside them is
    // replaced by `replacement` and noted, since the running program could
    // not work with it (a suspended start, a run limit of 0).
    int64_t validLow = -noLimit;
    int64_t validHigh = noLimit;
    int64_t replacement = 0;
};

constexpr bool SAVED = true;
constexpr bool NOT_SAVED = false;

// Limits given here clamp silently; the valid range stays open, so such a key never produces a
// note.
constexpr KeyDef Int(const char *name, size_t offset, int64_t defaultValue, bool saved,
                     int64_t low = -noLimit, int64_t high = noLimit, DeriveFunc derive = nullptr)
{
    return {name, KEY_INT, offset, 0, defaultValue, nullptr, low, high, saved, derive};
}

// For keys where the nearest limit would be a poor choice: the clamp stays open and a value out of
// range becomes the replacement. A max_history of 5000 thus becomes 10, not 1000.
constexpr KeyDef Checked(const char *name, size_t offset, int64_t defaultValue, bool saved,
                         int64_t validLow, int64_t validHigh, int64_t replacement,
                         DeriveFunc derive = nullptr)
{
    return {name,    KEY_INT, offset, 0,        defaultValue, nullptr,    -noLimit,
            noLimit, saved,   derive, validLow, validHigh,    replacement};
}

// Takes no limits and no derive function, because reading a KEY_INT64 value applies neither.
constexpr KeyDef Int64(const char *name, size_t offset, int64_t defaultValue, bool saved)
{
    return {name, KEY_INT64, offset, 0, defaultValue, nullptr, -noLimit, noLimit, saved, nullptr};
}

constexpr KeyDef Text(const char *name, KeyKind kind, size_t offset, int units,
                      const wchar_t *defaultText, bool saved)
{
    return {name, kind, offset, units, 0, defaultText, 0, 0, saved, nullptr};
}

// 4 was the default of the older key: a value never changed by the user gets
// today's default of 20 requests per file.
int64_t OvlNumFromOlderKey(TInifile &ini, int64_t value)
{
    // 0 is the table's default and so means that the newer key is absent. An older value of 8
    // stays 8, while 4 or no older key at all gives 20.
    if (value != 0)
        return value;
    // Looks in the current section, so the derive functions depend on ReadMainKeys having selected
    // "main" before its loop.
    int older = ini.GetInt("max_ovlnum", 4);
    return older == 4 ? 20 : older;
}

// The older keys held bytes; the newer ones hold MB.
int64_t AttrSizeFromOlderKey(TInifile &ini, int64_t value)
{
    // The division drops any fraction of a MB, and the table's lower limit applies afterwards:
    // 10737418240 bytes give 10240, while 1073741824 bytes give 1024 and end as 8192. With neither
    // key present the result is 0, which also ends as 8192.
    return value >= 1 ? value : ini.GetInt64("max_attrsize", 0) / 1048576;
}

int64_t DirSizeFromOlderKey(TInifile &ini, int64_t value)
{
    return value >= 1 ? value : ini.GetInt64("max_dirsize", 0) / 1048576;
}

// A size that is not a multiple of 512 falls back to the default 0: 4096 stays, 1000 becomes 0.
int64_t WholeSectors(TInifile &, int64_t value)
{
    return value % 512 == 0 ? value : 0;
}

// Only the older key's values 1-3 carry over; anything else there (MD5 and
// unset included) becomes the default, xxHash.
int64_t HashModeFromOlderKey(TInifile &ini, int64_t value)
{
    // -1 marks the newer key as unset. The result is never -1 when the older key is consulted, so
    // once the settings are saved the newer key decides alone.
    if (value != -1)
        return value;
    int older = ini.GetInt("hash_mode", -1);
    return older >= 1 && older <= 3 ? older : 5;
}

// Replaces an unknown value with 2 before the range check, so unlike a Checked key it leaves no
// note.
int64_t KnownInfoSpan(TInifile &, int64_t value)
{
    return value >= 0 && value <= 2 ? value : 2;
}

#define FIELD(member) offsetof(MainSettings, member)
// Expands to two arguments, the offset and the room in characters, which fill the offset and units
// parameters of Text. The member must therefore be a real array, since sizeof on a pointer would
// give a wrong count.
#define TEXT_FIELD(member)                                                                         \
    offsetof(MainSettings, member),                                                                \
        (int)(sizeof(MainSettings::member) / sizeof(MainSettings::member[0]))

// SetDefaults, ReadMainKeys and WriteMainKeys all walk this table, so a new setting needs a member
// in MainSettings and one row here. The default of a key with a derive function may be only a
// marker for "absent", such as 0 for max_ovlnum2 or -1 for hash_mode2.
const KeyDef mainKeys[] = {
    Int("ini_version", FIELD(iniVersion), iniFormatVersion, SAVED),
    Int("bufsize", FIELD(bufSize), 256, SAVED),
    Checked("max_runnum", FIELD(maxRunNum), 3, SAVED, 1, noLimit, 3),
    Checked("max_ovlnum2", FIELD(maxOvlNum), 0, SAVED, 1, noLimit, 20, OvlNumFromOlderKey),
    Int("max_ovlsize", FIELD(maxOvlSize), 1, SAVED, 1, 4095),
    Int("max_openfiles", FIELD(maxOpenFiles), 256, NOT_SAVED),
    Int("max_attrsize2", FIELD(maxAttrSize), 0, NOT_SAVED, 8192, noLimit, AttrSizeFromOlderKey),
    Int("max_dirsize2", FIELD(maxDirSize), 0, NOT_SAVED, 8192, noLimit, DirSizeFromOlderKey),
    Int("max_movesize", FIELD(maxMoveSize), 128, NOT_SAVED, 16),
    Int("max_digestsize", FIELD(maxDigestSize), 128, NOT_SAVED, 16),
    Int("min_sectorsize", FIELD(minSectorSize), 0, SAVED, -noLimit, noLimit, WholeSectors),
    Int64("nonbuf_minsize_ntfs2", FIELD(nonBufMinSizeNtfs), 64, SAVED),
    Int64("nonbuf_minsize_fat", FIELD(nonBufMinSizeFat), 128, SAVED),
    Int64("timediff_grace", FIELD(timeDiffGrace), 0, SAVED),
    Int("is_readosbuf", FIELD(isReadOsBuf), 0, SAVED),
    Int("writeshare_open", FIELD(writeShareOpen), 0, NOT_SAVED),
    // Every list holds this many strings from the start; a huge count would
    // exhaust memory before the window is up.
    Checked("max_history", FIELD(maxHistory), 10, SAVED, 0, maxHistoryItems, 10),
    Int("default_copy_mode", FIELD(defaultCopyMode), 1, SAVED),
    Int64("default_copy_flags", FIELD(defaultCopyFlags), 0, NOT_SAVED),
    Int64("default_copy_unflags", FIELD(defaultCopyUnflags), 0, NOT_SAVED),
    Int("skip_empty_dir", FIELD(skipEmptyDir), 1, SAVED),
    Int("force_start", FIELD(forceStart), 0, SAVED),
    Int("ignore_error", FIELD(ignoreError), 1, SAVED),
    Int("estimate_mode", FIELD(estimateMode), 0, SAVED),
    Int("disk_mode", FIELD(diskMode), 0, SAVED),
    Checked("netdrv_mode", FIELD(netDrvMode), 0, SAVED, 0, 2, 0),
    Int("acl_reset", FIELD(aclReset), 0, NOT_SAVED),
    Int("is_toplevel", FIELD(isTopLevel), 0, SAVED),
    Int("is_errlog", FIELD(isErrLog), 1, SAVED),
    Int("is_utf8log", FIELD(isUtf8Log), 1, SAVED),
    Int("filelog_mode", FIELD(fileLogMode), 0, SAVED),
    Int("filelog_flags", FIELD(fileLogFlags), 0, SAVED),
    Int("aclerr_log", FIELD(aclErrLog), 0, SAVED),
    Int("streamerr_log", FIELD(streamErrLog), 0, SAVED),
    Int("debug_flags", FIELD(debugFlags), 0, NOT_SAVED),
    Int("debug_main_flags", FIELD(debugMainFlags), 0, NOT_SAVED),
    Int("test_mode", FIELD(testMode), 0, SAVED),
    Int("is_runas_button", FIELD(isRunasButton), 0, NOT_SAVED),
    Int("is_samedir_rename", FIELD(isSameDirRename), 1, SAVED),
    Int("exec_confirm", FIELD(execConfirm), 0, SAVED),
    Int("lcid", FIELD(lcid), -1, SAVED),
    Int("wait_lv", FIELD(waitLv), 5, NOT_SAVED),
    Int("is_autoslow_io2", FIELD(isAutoSlowIo), 1, NOT_SAVED),
    Checked("speed_level", FIELD(speedLevel), 11, SAVED, 0, 11, 11),
    Int("priority", FIELD(priority), -1, NOT_SAVED),
    Int("overwrite_del", FIELD(overwriteDel), 0, SAVED),
    Int("acl", FIELD(acl), 0, SAVED),
    Int("stream", FIELD(stream), 0, SAVED),
    Int("verify", FIELD(verify), 0, SAVED),
    Int("no_sacl", FIELD(noSacl), 0, NOT_SAVED),
    Int("use_overlapio", FIELD(useOverlapIo), 1, SAVED),
    Int("hash_mode2", FIELD(hashMode), -1, SAVED, -noLimit, noLimit, HashModeFromOlderKey),
    Int("verifyRemove", FIELD(verifyRemove), 0, SAVED),
    Int("verifyInfo", FIELD(verifyInfo), 0, NOT_SAVED),
    Int("nsa_del", FIELD(nsaDel), 0, SAVED),
    Int("deldir_with_filter", FIELD(delDirWithFilter), 0, SAVED),
    Int("move_attr", FIELD(moveAttr), 0, SAVED),
    Int("serial_move", FIELD(serialMove), 1, SAVED),
    Int("serial_verify_move", FIELD(serialVerifyMove), 1, SAVED),
    Int("reparse2", FIELD(reparse), 1, SAVED),
    Int("linkdest", FIELD(linkDest), 0, NOT_SAVED),
    Int("max_linkhash", FIELD(maxLinkHash), 300000, NOT_SAVED),
    Int("allow_cont_fsize", FIELD(allowContFsize), 1073741824, NOT_SAVED),
    Int("recreate", FIELD(recreate), 0, NOT_SAVED),
    Int("extend_filter", FIELD(extendFilter), 0, SAVED),
    Int("taskbarMode", FIELD(taskbarMode), 0, SAVED),
    Int("finish_notify", FIELD(finishNotify), 1, SAVED),
    Int("finish_notify_tout", FIELD(finishNotifyTimeout), 20, NOT_SAVED),
    Int("prevent_sleep", FIELD(preventSleep), 1, SAVED),
    Checked("dlsvt", FIELD(dlsvt), 0, SAVED, 0, 2, 0),
    Int("large_fetch", FIELD(largeFetch), 1, SAVED),
    Int("dirsel", FIELD(dirSel), 0, SAVED),
    Int("updCheck", FIELD(updCheck), 1, SAVED),
    Int64("lastUpdCheck", FIELD(lastUpdCheck), 0, SAVED),
    Int("infoSpan", FIELD(infoSpan), 2, SAVED, -noLimit, noLimit, KnownInfoSpan),
    Text("win_pos", KEY_WIN_POS, FIELD(winPos), 0, L"", SAVED),
    Text("driveMap", KEY_NARROW_TEXT, TEXT_FIELD(driveMap), L"", SAVED),
    Text("status_font", KEY_TEXT, TEXT_FIELD(mainFont.face), L"", SAVED),
    Int("status_fontsize", FIELD(mainFont.size), 0, SAVED),
    Text("logfile", KEY_TEXT, TEXT_FIELD(logFile), L"Tarvonex.log", NOT_SAVED),
    Text("update_host", KEY_TEXT, TEXT_FIELD(updateHost), L"", NOT_SAVED),
};

#undef FIELD
#undef TEXT_FIELD

// The offsets count from the start of MainSettings, so the parameter has that type: passing a
// ConfigStore converts it to its base first. For a text field the result is the first character,
// and its address is the start of the array.
template <typename T> T &FieldAt(MainSettings &settings, const KeyDef &key)
{
    return *reinterpret_cast<T *>(reinterpret_cast<char *>(&settings) + key.offset);
}

int64_t Clamp(int64_t value, int64_t low, int64_t high)
{
    return value < low ? low : value > high ? high : value;
}
} // namespace

ConfigStore::ConfigStore() : MainSettings(), valueBuf(valueBufBytes)
{
    // These stay empty until SetProgramPath, LocateSettingsDir and DeriveErrLogPath fill them
    // during loading.
    exePath[0] = exeDir[0] = userDir[0] = oldUserDir[0] = errLogPath[0] = 0;
    SetDefaults();
}

// Stores the table's defaults raw, without derive functions or limits. Until ReadMainKeys has run,
// maxOvlNum is therefore 0 and hashMode is -1, which are markers and not working values.
void ConfigStore::SetDefaults()
{
    for (const KeyDef &key : mainKeys) {
        switch (key.kind) {
        case KEY_INT:
            FieldAt<int>(*this, key) = (int)key.defaultValue;
            break;
        case KEY_INT64:
            FieldAt<int64_t>(*this, key) = key.defaultValue;
            break;
        case KEY_TEXT:
            CopyToField(&FieldAt<wchar_t>(*this, key), key.fieldUnits, key.defaultText);
            break;
        case KEY_NARROW_TEXT:
            (&FieldAt<char>(*this, key))[0] = 0;
            break;
        case KEY_WIN_POS:
            // An empty text sets all four numbers to winPosUnset.
            ReadWinPos("");
            break;
        }
    }
    historyLen = maxHistory;
}

bool ConfigStore::Load(const wchar_t *iniDir, const wchar_t *oldDir)
{
    wchar_t modulePath[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, modulePath, MAX_PATH);
    // A path that does not fit is cut off and reported with the full buffer size, so this catches
    // truncation as well as failure.
    if (length == 0 || length >= MAX_PATH)
        return false;
    return LoadForProgram(modulePath, iniDir, oldDir);
}

// Each step needs the one before: SetProgramPath sets exeDir, LocateSettingsDir derives userDir
// from it, and MoveSettingsOver must have carried an earlier file there before ReadSettingsFile
// looks for it. When the program path is unusable, no file is touched and the defaults stay.
bool ConfigStore::LoadForProgram(const wchar_t *programPath, const wchar_t *iniDir,
                                 const wchar_t *oldDir)
{
    MakeUpdateKeyBlob(updateKeyBlob);
    if (!SetProgramPath(programPath))
        return false;
    // False means that the program's folder is not protected; the settings then lie beside the
    // program and nothing has to be moved.
    if (LocateSettingsDir(iniDir, oldDir))
        MoveSettingsOver(IsAdministrator());
    ReadSettingsFile();
    return true;
}

void ConfigStore::ReadSettingsFile()
{
    wchar_t iniPath[MAX_PATH];
    JoinPath(iniPath, userDir, settingsFileName);
    Init(iniPath);
    // A missing file counts as outdated too, since its version reads as 0. RetireOutdatedFile ends
    // with Clear, so it has to come before ImportOlderFile fills the store.
    if (!SettingsFileIsCurrent()) {
        RetireOutdatedFile(iniPath);
        ImportOlderFile();
    }
    ReadMainKeys();
    ReadHistories();
    ReadJobs();
    ReadActions();
    // On a first run, or after an outdated file was set aside, nothing exists under this name yet.
    // ImportOlderFile has already put the new path back, so imported values go to the new file and
    // not over the older one.
    if (!FileExists(Path()))
        Save();
    // ReadText and ReadFilter decode by this flag, so it may be cleared only after all four
    // readers are done.
    oldFormat = false;
}

bool ConfigStore::SettingsFileIsCurrent()
{
    SetSection(mainSection);
    // Read without the key's default: a file without a version is outdated.
    return GetInt("ini_version", 0) >= iniFormatVersion;
}

void ConfigStore::NoteReplacedValue(const char *key, int64_t value, int64_t low, int64_t high,
                                    int64_t replacement)
{
    wchar_t range[64];
    // An open upper end means that only the lower one can have been missed. A max_runnum of 0
    // gives "Setting max_runnum=0 is below 1; 3 is used instead."
    if (high == noLimit)
        FormatBoundedW(range, 64, L"below %lld", (long long)low);
    else
        FormatBoundedW(range, 64, L"outside %lld..%lld", (long long)low, (long long)high);
    std::wstring name(key, key + strlen(key)); // key names are ASCII
    wchar_t note[256];
    FormatBoundedW(note, 256, L"Setting %ls=%lld is %ls; %lld is used instead.", name.c_str(),
                   (long long)value, range, (long long)replacement);
    settingNotes.push_back(note);
}

void ConfigStore::ReadMainKeys()
{
    // Reading again starts a fresh list, so notes of an earlier read are not repeated.
    settingNotes.clear();
    SetSection(mainSection);
    for (const KeyDef &key : mainKeys) {
        switch (key.kind) {
        case KEY_INT: {
            int64_t value = GetInt(key.name, (int)key.defaultValue);
            // Must come before the range check: the default 0 of max_ovlnum2 lies outside its
            // valid range, and without this step each file lacking the key would cause a note.
            if (key.derive)
                value = key.derive(*this, value);
            if (value < key.validLow || value > key.validHigh) {
                NoteReplacedValue(key.name, value, key.validLow, key.validHigh, key.replacement);
                value = key.replacement;
            }
            // Has an effect only for keys made with Int and limits, such as a max_ovlsize of 9999,
            // which becomes 4095.
            FieldAt<int>(*this, key) = (int)Clamp(value, key.low, key.high);
            break;
        }
        case KEY_INT64:
            FieldAt<int64_t>(*this, key) = GetInt64(key.name, key.defaultValue);
            break;
        case KEY_TEXT:
            CopyToField(&FieldAt<wchar_t>(*this, key), key.fieldUnits,
                        ReadText(key.name, key.defaultText));
            break;
        case KEY_NARROW_TEXT:
            // The room is in bytes of UTF-8. The converted string is a temporary that lives until
            // the call ends, so its pointer must not be kept.
            StrCopyN(&FieldAt<char>(*this, key), Utf8FromWide(ReadText(key.name)).c_str(),
                     key.fieldUnits);
            break;
        case KEY_WIN_POS:
            ReadWinPos(Utf8FromWide(ReadText(key.name)).c_str());
            break;
        }
    }
    // The engine refuses a main buffer below what its overlapped requests need
    // in both directions (2 x requests x (unit + 16 KB)); raising it here keeps
    // a saved small value from blocking every run.
    int64_t ioBytes = ((int64_t)maxOvlSize * 1048576 + 16384) * maxOvlNum * 2;
    // Rounds up to whole MB. With 20 requests of 1 MB, ioBytes is 42598400, or 40.6 MB, so a
    // bufsize of 32 becomes 41. This has to follow the loop, because bufsize is read before the
    // two values it depends on. The 64-bit arithmetic matters too, as a unit of 4095 MB alone
    // exceeds an int.
    int64_t ioMinimumMb = (ioBytes + 1048575) / 1048576;
    if (bufSize < ioMinimumMb)
        bufSize = (int)ioMinimumMb;
    // Files written before the current format carried their own version; what
    // is written back now is the current format.
    if (iniVersion < iniFormatVersion)
        iniVersion = iniFormatVersion;
    historyLen = maxHistory > 0 ? maxHistory : 0;
    // Needs logFile from the loop above and userDir from LocateSettingsDir.
    DeriveErrLogPath();
}

// Changes only the sections held in memory; the file itself is written by WriteIni at the end of
// Save.
void ConfigStore::WriteMainKeys()
{
    SetSection(mainSection);
    for (const KeyDef &key : mainKeys) {
        if (!key.saved)
            continue;
        switch (key.kind) {
        case KEY_INT:
            SetInt(key.name, FieldAt<int>(*this, key));
            break;
        case KEY_INT64:
            SetInt64(key.name, FieldAt<int64_t>(*this, key));
            break;
        case KEY_TEXT:
            WriteText(key.name, &FieldAt<wchar_t>(*this, key));
            break;
        case KEY_NARROW_TEXT:
            // This field already holds UTF-8, so it skips the conversion that WriteText makes.
            SetStr(key.name, &FieldAt<char>(*this, key));
            break;
        case KEY_WIN_POS: {
            // Four numbers of at most 11 characters, three commas and the terminator take 48
            // bytes.
            char text[64];
            FormatBounded(text, sizeof(text), "%d,%d,%d,%d", winPos[0], winPos[1], winPos[2],
                          winPos[3]);
            SetStr(key.name, text);
            break;
        }
        }
    }
    KeepVersionKeyFirst();
}

// Reads up to four numbers and ignores the rest; missing ones become winPosUnset, so "100,200"
// sets the first two and leaves the others unset.
void ConfigStore::ReadWinPos(const char *text)
{
    const char *separators = ", \t";
    int count = 0;
    const char *p = text;
    while (count < 4) {
        // Skips a whole run of separators, so an empty place does not count: ",,5" puts 5 into the
        // first number.
        p += strspn(p, separators);
        if (*p == 0)
            break;
        winPos[count++] = atoi(p);
        p += strcspn(p, separators);
    }
    while (count < 4)
        winPos[count++] = winPosUnset;
}

void ConfigStore::DeriveErrLogPath()
{
    // A name with a backslash is taken as a path and used as it stands; a bare name such as the
    // default "Tarvonex.log" goes into the settings folder.
    if (wcschr(logFile, L'\\'))
        WStrCopyN(errLogPath, logFile, MAX_PATH);
    else
        JoinPath(errLogPath, userDir, logFile);
}

// All sections are brought up to date in memory first, so that one WriteIni writes them together;
// its result is the only one reported.
bool ConfigStore::Save()
{
    WriteMainKeys();
    WriteHistories();
    WriteJobs();
    WriteActions();
    return WriteIni();
}

std::wstring ConfigStore::ReadText(const char *key, const wchar_t *defaultValue)
{
    TIniSection *section = CurrentSection();
    // The default applies only when the section or key is missing. A key that is present but empty
    // gives an empty text.
    if (!section || !section->FindKey(key))
        return defaultValue;
    GetStr(key, valueBuf.data(), (int)valueBuf.size());
    // Both branches return a new string, so the next call may overwrite the shared valueBuf.
    return oldFormat ? DecodeOlderText(valueBuf.data()) : WideFromUtf8(valueBuf.data());
}

// Filters have their own reader because only their backslashes change meaning: the older a\[b
// becomes a[\[]b. The same rewriting would damage ordinary paths, which go through ReadText.
std::wstring ConfigStore::ReadFilter(const char *key)
{
    std::wstring filter = ReadText(key);
    return oldFormat ? RewriteOlderFilter(filter) : filter;
}

// Writes UTF-8 whatever oldFormat says, so values imported from an older file are converted by the
// first save.
bool ConfigStore::WriteText(const char *key, const std::wstring &text)
{
    return SetStr(key, Utf8FromWide(text).c_str());
}
