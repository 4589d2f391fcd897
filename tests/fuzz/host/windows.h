// The few Win32 types and calls that the buffer-only sources (patterns,
// command-line and list splitting, ini text, packets, paths) use, declared for
// a native Linux build of them, so that they can run under the fuzzer and the
// sanitizers. wchar_t stays the host's 32-bit type: the fuzz targets feed only
// 16-bit units, which is all these sources ever see on Windows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cwchar>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int BOOL;
typedef unsigned int UINT;
typedef wchar_t WCHAR;
typedef char CHAR;
typedef void *HANDLE;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef wchar_t *LPWSTR;
typedef const wchar_t *LPCWSTR;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef DWORD *LPDWORD;
typedef size_t SIZE_T;
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef intptr_t LPARAM;
typedef uintptr_t WPARAM;
typedef void *HWND;
typedef void *HINSTANCE;
typedef void *HMODULE;

#define TRUE 1
#define FALSE 0
#define WINAPI
#define MAX_PATH 260
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

#define ERROR_SUCCESS 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_PARAMETER 87
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_CALL_NOT_IMPLEMENTED 120
#define ERROR_NO_UNICODE_TRANSLATION 1113

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 1
#define FILE_SHARE_WRITE 2
#define FILE_SHARE_DELETE 4
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define FILE_ATTRIBUTE_READONLY 0x1
#define FILE_ATTRIBUTE_HIDDEN 0x2
#define FILE_ATTRIBUTE_SYSTEM 0x4
#define FILE_ATTRIBUTE_DIRECTORY 0x10
#define FILE_ATTRIBUTE_ARCHIVE 0x20
#define FILE_ATTRIBUTE_NORMAL 0x80
#define FILE_ATTRIBUTE_REPARSE_POINT 0x400
#define FILE_BEGIN 0
#define MOVEFILE_REPLACE_EXISTING 1
#define MOVEFILE_COPY_ALLOWED 2
#define WAIT_OBJECT_0 0
#define WAIT_ABANDONED 0x80
#define INFINITE 0xFFFFFFFFu
#define MEM_COMMIT 0x1000
#define MEM_RESERVE 0x2000
#define MEM_DECOMMIT 0x4000
#define MEM_RELEASE 0x8000
#define PAGE_NOACCESS 0x01
#define PAGE_READWRITE 0x04
#define CP_ACP 0
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 8
#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3
#define LCMAP_UPPERCASE 0x200
#define LOCALE_NAME_INVARIANT L""
#define ARRAYSIZE(a) (sizeof(a) / sizeof((a)[0]))
#define IS_HIGH_SURROGATE(c) ((c) >= 0xD800 && (c) <= 0xDBFF)
#define IS_LOW_SURROGATE(c) ((c) >= 0xDC00 && (c) <= 0xDFFF)

typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    };
    LONGLONG QuadPart;
} LARGE_INTEGER;

typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;

typedef struct _SYSTEMTIME {
    WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
} SYSTEMTIME;

typedef struct _TIME_ZONE_INFORMATION TIME_ZONE_INFORMATION;
typedef struct _SECURITY_ATTRIBUTES SECURITY_ATTRIBUTES;
typedef struct _OVERLAPPED OVERLAPPED;
// Only named by records these sources never lock.
typedef struct _CRITICAL_SECTION {
    void *opaque[5];
} CRITICAL_SECTION;

// The runtime's case-insensitive comparisons.
int _wcsnicmp(const wchar_t *a, const wchar_t *b, size_t count);
int _wcsicmp(const wchar_t *a, const wchar_t *b);
int _stricmp(const char *a, const char *b);

DWORD GetLastError();
void SetLastError(DWORD error);

// Text: the case mapping of the C library stands in for the system's.
DWORD CharUpperBuffW(wchar_t *text, DWORD length);
DWORD CharLowerBuffW(wchar_t *text, DWORD length);
int CompareStringOrdinal(const wchar_t *a, int aLength, const wchar_t *b, int bLength,
                         BOOL ignoreCase);
int LCMapStringEx(const wchar_t *locale, DWORD flags, const wchar_t *src, int srcLength,
                  wchar_t *dst, int dstLength, void *, void *, LPARAM);
int MultiByteToWideChar(UINT codePage, DWORD flags, const char *src, int srcLength, wchar_t *dst,
                        int dstLength);
int WideCharToMultiByte(UINT codePage, DWORD flags, const wchar_t *src, int srcLength, char *dst,
                        int dstLength, const char *defaultChar, BOOL *usedDefault);
UINT GetACP();
BOOL IsDBCSLeadByteEx(UINT codePage, BYTE c);

// Times: UTC throughout; the host build has no time zones.
void GetSystemTimeAsFileTime(FILETIME *time);
BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION *zone, const SYSTEMTIME *local,
                                     SYSTEMTIME *utc);
BOOL SystemTimeToFileTime(const SYSTEMTIME *time, FILETIME *fileTime);

// Memory: reserved address space, committed on demand, as the virtual-memory
// buffers expect.
void *VirtualAlloc(void *address, SIZE_T size, DWORD type, DWORD protect);
BOOL VirtualFree(void *address, SIZE_T size, DWORD type);

// Files, mutexes and debug output: the fuzz targets work on buffers only, so
// these exist for the linker and fail with ERROR_CALL_NOT_IMPLEMENTED.
HANDLE CreateFileW(const wchar_t *path, DWORD access, DWORD share, SECURITY_ATTRIBUTES *security,
                   DWORD disposition, DWORD flags, HANDLE templateFile);
BOOL ReadFile(HANDLE file, void *buffer, DWORD length, DWORD *done, OVERLAPPED *overlapped);
BOOL WriteFile(HANDLE file, const void *buffer, DWORD length, DWORD *done, OVERLAPPED *overlapped);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER *size);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER *position, DWORD method);
BOOL SetEndOfFile(HANDLE file);
BOOL CloseHandle(HANDLE handle);
BOOL FindClose(HANDLE find);
BOOL DeleteFileW(const wchar_t *path);
DWORD GetFileAttributesW(const wchar_t *path);
BOOL MoveFileExW(const wchar_t *from, const wchar_t *to, DWORD flags);
DWORD GetFullPathNameW(const wchar_t *path, DWORD size, wchar_t *buffer, wchar_t **filePart);
HANDLE CreateMutexW(SECURITY_ATTRIBUTES *security, BOOL initialOwner, const wchar_t *name);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL ReleaseMutex(HANDLE mutex);
void OutputDebugStringA(const char *text);
void OutputDebugStringW(const wchar_t *text);
