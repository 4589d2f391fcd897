// The calls of the host shim: text and time functions with the behaviour these
// sources rely on, reserved and committed memory over mmap, and failing file,
// mutex and debug-output calls that the buffer-only fuzz targets never need.
#include <windows.h>

#include <sys/mman.h>

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <cwctype>
#include <map>
#include <mutex>

#include "foundation/Debug.h"

namespace {

// Each thread keeps its own code, as on Windows, so a failure on one thread cannot overwrite
// another's. Successful calls leave it alone, so it says something only right after a call has
// failed.
thread_local DWORD lastError = 0;

// The system releases a reservation by its base alone; munmap needs its length.
std::mutex reservationsLock;
// Base address to mapped length, one entry for each live VirtualAlloc block. Commits inside a
// block add nothing here, and only a release removes an entry. Access it with reservationsLock
// held.
std::map<void *, size_t> reservations;

// A FILETIME tick is 100 nanoseconds.
constexpr int64_t TICKS_PER_SECOND = 10000000;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t DAYS_1601_TO_1970 = 134774;

// The C library may map a unit outside 16 bits; the system never does.
wchar_t Mapped(wchar_t original, wint_t mapped)
{
    return mapped <= 0xFFFF ? wchar_t(mapped) : original;
}

BOOL NotImplemented()
{
    // The FALSE returned here is the failure value of most of the callers, which pass it straight
    // on. Calls whose failure value is something else set the error through this and return their
    // own.
    lastError = ERROR_CALL_NOT_IMPLEMENTED;
    return FALSE;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day)
{
    // The year is counted from March, so that a leap day falls at its very end. January and
    // February therefore belong to the year before.
    year -= month <= 2;
    // Division rounds toward zero, so a negative year is first moved down by 399 to land in the
    // right 400-year era: -1 gives era -1 and year 399 of it.
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    unsigned yearOfEra = unsigned(year - era * 400);
    // March is month 0 and February month 11 here. The fraction gives the days before the month:
    // April is 1, and (153 + 2) / 5 = 31, the length of March.
    unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era has 146097 days, and 719468 moves day 0 from 0000-03-01 to 1970-01-01. For 1970-01-01
    // itself the era is 4 and the day of the era 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + int64_t(dayOfEra) - 719468;
}

bool IsLeap(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

} // namespace

DWORD GetLastError()
{
    return lastError;
}

void SetLastError(DWORD error)
{
    lastError = error;
}

DWORD CharUpperBuffW(wchar_t *text, DWORD length)
{
    for (DWORD i = 0; i < length; i++)
        text[i] = Mapped(text[i], towupper(wint_t(text[i])));
    return length;
}

DWORD CharLowerBuffW(wchar_t *text, DWORD length)
{
    for (DWORD i = 0; i < length; i++)
        text[i] = Mapped(text[i], towlower(wint_t(text[i])));
    return length;
}

int CompareStringOrdinal(const wchar_t *a, int aLength, const wchar_t *b, int bLength,
                         BOOL ignoreCase)
{
    // Zero is distinct from the three CSTR results, which start at 1, so a caller can tell failure
    // from an ordering.
    if (!a || !b) {
        lastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    size_t aSize = aLength < 0 ? wcslen(a) : size_t(aLength);
    size_t bSize = bLength < 0 ? wcslen(b) : size_t(bLength);
    for (size_t i = 0; i < aSize && i < bSize; i++) {
        // Case is ignored by comparing upper-case forms, which decides where letters fall among
        // signs: "a" counts as 0x41 and sorts before "_" (0x5F). _wcsnicmp below folds to lower
        // case and orders these two the other way.
        wchar_t x = ignoreCase ? Mapped(a[i], towupper(wint_t(a[i]))) : a[i];
        wchar_t y = ignoreCase ? Mapped(b[i], towupper(wint_t(b[i]))) : b[i];
        if (x != y)
            return x < y ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
    }
    return aSize == bSize ? CSTR_EQUAL : aSize < bSize ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
}

int LCMapStringEx(const wchar_t *, DWORD flags, const wchar_t *src, int srcLength, wchar_t *dst,
                  int dstLength, void *, void *, LPARAM)
{
    // With a negative length the terminator is mapped and counted too, so "ab" returns 3. With an
    // explicit length nothing is terminated.
    size_t length = srcLength < 0 ? wcslen(src) + 1 : size_t(srcLength);
    if (!(flags & LCMAP_UPPERCASE) || dstLength < int(length)) {
        lastError = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    for (size_t i = 0; i < length; i++)
        dst[i] = Mapped(src[i], towupper(wint_t(src[i])));
    return int(length);
}

// No fuzz target converts between character sets.
int MultiByteToWideChar(UINT, DWORD, const char *, int, wchar_t *, int)
{
    return NotImplemented();
}

int WideCharToMultiByte(UINT, DWORD, const wchar_t *, int, char *, int, const char *, BOOL *)
{
    return NotImplemented();
}

UINT GetACP()
{
    return CP_UTF8;
}

BOOL IsDBCSLeadByteEx(UINT, BYTE)
{
    return FALSE;
}

void GetSystemTimeAsFileTime(FILETIME *time)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The seconds are moved to the 1601 epoch before scaling to ticks; the nanoseconds then add
    // their whole hundreds.
    uint64_t ticks = uint64_t(now.tv_sec + DAYS_1601_TO_1970 * 86400) * TICKS_PER_SECOND +
                     uint64_t(now.tv_nsec / 100);
    time->dwLowDateTime = DWORD(ticks);
    time->dwHighDateTime = DWORD(ticks >> 32);
}

BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION *, const SYSTEMTIME *local,
                                     SYSTEMTIME *utc)
{
    *utc = *local;
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME *time, FILETIME *fileTime)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int year = time->wYear, month = time->wMonth, day = time->wDay;
    // The month is tested before it indexes the table, so the order of these conditions matters.
    // February gains a day in leap years: 2000-02-29 passes and 1900-02-29 is refused. The weekday
    // is not looked at, and on failure fileTime stays as it was.
    if (year < 1601 || year > 30827 || month < 1 || month > 12 || day < 1 ||
        day > days[month - 1] + (month == 2 && IsLeap(year)) || time->wHour > 23 ||
        time->wMinute > 59 || time->wSecond > 59 || time->wMilliseconds > 999) {
        lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    int64_t sinceEpoch = DaysFromCivil(year, month, day) + DAYS_1601_TO_1970;
    int64_t seconds = sinceEpoch * 86400 + time->wHour * 3600 + time->wMinute * 60 + time->wSecond;
    uint64_t ticks = uint64_t(seconds) * TICKS_PER_SECOND + time->wMilliseconds * 10000ull;
    fileTime->dwLowDateTime = DWORD(ticks);
    fileTime->dwHighDateTime = DWORD(ticks >> 32);
    return TRUE;
}

void *VirtualAlloc(void *address, SIZE_T size, DWORD type, DWORD)
{
    if (!address) {
        // A plain reservation gets no access rights, so touching it before a commit faults.
        int protection = (type & MEM_COMMIT) ? PROT_READ | PROT_WRITE : PROT_NONE;
        void *block =
            mmap(nullptr, size, protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (block == MAP_FAILED) {
            lastError = ERROR_NOT_ENOUGH_MEMORY;
            return nullptr;
        }
        std::lock_guard<std::mutex> hold(reservationsLock);
        reservations[block] = size;
        return block;
    }
    // Committing inside a reservation: the range becomes usable, zero-filled
    // as the system gives it.
    uintptr_t page = uintptr_t(address) & ~uintptr_t(4095);
    // mprotect wants a page-aligned start, so the start moves down and the length grows by the
    // same amount: address 0x12345 with size 0x100 becomes 0x12000 with 0x445. Pages already
    // committed keep their contents.
    size_t length = size + (uintptr_t(address) - page);
    if (mprotect((void *)page, length, PROT_READ | PROT_WRITE) != 0) {
        lastError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    return address;
}

BOOL VirtualFree(void *address, SIZE_T size, DWORD type)
{
    // Decommitting drops the contents, so that a later commit reads zeros, and removes access
    // again. The block stays in the map and can be committed anew.
    if (type & MEM_DECOMMIT)
        return madvise(address, size, MADV_DONTNEED) == 0 &&
               mprotect(address, size, PROT_NONE) == 0;
    std::lock_guard<std::mutex> hold(reservationsLock);
    auto found = reservations.find(address);
    // A release needs the exact base that VirtualAlloc returned; the size argument plays no part.
    if (found == reservations.end()) {
        lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    munmap(address, found->second);
    reservations.erase(found);
    return TRUE;
}

HANDLE CreateFileW(const wchar_t *, DWORD, DWORD, SECURITY_ATTRIBUTES *, DWORD, DWORD, HANDLE)
{
    NotImplemented();
    return INVALID_HANDLE_VALUE;
}

BOOL ReadFile(HANDLE, void *, DWORD, DWORD *, OVERLAPPED *)
{
    return NotImplemented();
}

BOOL WriteFile(HANDLE, const void *, DWORD, DWORD *, OVERLAPPED *)
{
    return NotImplemented();
}

BOOL GetFileSizeEx(HANDLE, LARGE_INTEGER *)
{
    return NotImplemented();
}

BOOL SetFilePointerEx(HANDLE, LARGE_INTEGER, LARGE_INTEGER *, DWORD)
{
    return NotImplemented();
}

BOOL SetEndOfFile(HANDLE)
{
    return NotImplemented();
}

BOOL CloseHandle(HANDLE)
{
    return NotImplemented();
}

BOOL FindClose(HANDLE)
{
    return NotImplemented();
}

BOOL DeleteFileW(const wchar_t *)
{
    return NotImplemented();
}

DWORD GetFileAttributesW(const wchar_t *)
{
    NotImplemented();
    return INVALID_FILE_ATTRIBUTES;
}

BOOL MoveFileExW(const wchar_t *, const wchar_t *, DWORD)
{
    return NotImplemented();
}

// Paths as the callers pass them are already full; the system's removal of
// "." and ".." steps is left out. A relative path cannot be resolved here.
DWORD GetFullPathNameW(const wchar_t *path, DWORD size, wchar_t *buffer, wchar_t **filePart)
{
    bool full =
        (path[0] == L'\\' && path[1] == L'\\') || (path[0] && path[1] == L':' && path[2] == L'\\');
    if (!full)
        return NotImplemented();
    size_t length = wcslen(path);
    // Too small a buffer returns the size needed with the terminator, success the length without
    // it: "C:\a" returns 5 for a size of 4, and 4 for a size of 5. A result below size therefore
    // means success.
    if (length + 1 > size)
        return DWORD(length + 1);
    wmemmove(buffer, path, length + 1);
    if (filePart) {
        wchar_t *slash = wcsrchr(buffer, L'\\');
        *filePart = slash && slash[1] ? slash + 1 : nullptr;
    }
    return DWORD(length);
}

HANDLE CreateMutexW(SECURITY_ATTRIBUTES *, BOOL, const wchar_t *)
{
    NotImplemented();
    return nullptr;
}

DWORD WaitForSingleObject(HANDLE, DWORD)
{
    NotImplemented();
    // This is the Win32 WAIT_FAILED value. Passing on FALSE would read as WAIT_OBJECT_0, a mutex
    // successfully taken.
    return 0xFFFFFFFFu;
}

BOOL ReleaseMutex(HANDLE)
{
    return NotImplemented();
}

int _wcsnicmp(const wchar_t *a, const wchar_t *b, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        wint_t x = towlower(wint_t(a[i])), y = towlower(wint_t(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
        // The two units are equal at this point, so a zero in one means that both texts have
        // ended.
        if (!a[i])
            return 0;
    }
    return 0;
}

int _wcsicmp(const wchar_t *a, const wchar_t *b)
{
    return _wcsnicmp(a, b, SIZE_MAX);
}

int _stricmp(const char *a, const char *b)
{
    return strcasecmp(a, b);
}

// Debug output goes nowhere in the host build.
void DebugA(const char *, ...) {}
void DebugW(const wchar_t *, ...) {}
void DebugU8(const char *, ...) {}
void SetDebugConsole(HANDLE) {}
