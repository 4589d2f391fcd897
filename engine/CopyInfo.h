// The job record the run controller hands to the copy engine, its enumerations
// and flag bits, the engine's run counters and the progress snapshot it returns.
#pragma once
#include <windows.h>

#include <cstdint>

// Holds the plain data that the two sides of a run exchange, plus one inline test for links. A
// CopyInfo carries the settings in, with its choices stored as raw integers that take the
// enumerators and bit constants defined here. Progress comes back as a ProgressInfo holding two
// sets of RunCounters and pointers to text buffers with their locks. Errors that need a decision
// travel as an ErrorQuestion, whose answer field is the return path. The records have no
// constructors or default values, so whoever creates one must initialise it.
enum CopyMode : uint32_t {
    MODE_COPY = 0,
    MODE_SYNC = 1,
    MODE_MOVE = 2,
    MODE_DELETE = 4,
    // Modes are plain numbers, not bits, so compare them with ==. The value 5 contains the bits of
    // MODE_DELETE (4) and MODE_SYNC (1), so a test such as mode & MODE_DELETE would also accept a
    // test run.
    MODE_TEST = 5,
};

enum OverwriteKind : uint32_t {
    // Zero cannot be detected with &, so this choice needs an equality test. It is also what a
    // zero-filled CopyInfo selects.
    OVW_NOEXIST = 0,
    OVW_SIZEDATE = 1,
    OVW_NEWER = 2,
    OVW_ALWAYS = 4,
};

// Behaviour flags of CopyInfo::flags.
constexpr uint64_t FLAG_CREATE_ON_READ_ERR = 0x1;
constexpr uint64_t FLAG_READ_OSBUF = 0x2;
constexpr uint64_t FLAG_WRITE_OSBUF = 0x4;
constexpr uint64_t FLAG_PRE_SEARCH = 0x8;
constexpr uint64_t FLAG_SAMEDIR_RENAME = 0x10;
constexpr uint64_t FLAG_SKIP_EMPTYDIR = 0x20;
constexpr uint64_t FLAG_FIX_SAMEDRIVE = 0x40;
constexpr uint64_t FLAG_FIX_DIFFDRIVE = 0x80;
constexpr uint64_t FLAG_AUTOSLOW_IO = 0x100;
constexpr uint64_t FLAG_WITH_ACL = 0x200;
constexpr uint64_t FLAG_WITH_ALTSTREAM = 0x400;
constexpr uint64_t FLAG_OVERWRITE_DEL = 0x800;
constexpr uint64_t FLAG_NSA_DEL = 0x1000;
constexpr uint64_t FLAG_WIPE_CRYPTRAND = 0x2000;
constexpr uint64_t FLAG_FOLLOW_REPARSE = 0x4000;
constexpr uint64_t FLAG_COMPARE_CTIME = 0x8000;
constexpr uint64_t FLAG_SERIAL_MOVE = 0x10000;
constexpr uint64_t FLAG_SERIAL_VERIFY_MOVE = 0x20000;
constexpr uint64_t FLAG_LINK_DEST = 0x40000;
constexpr uint64_t FLAG_RECREATE = 0x80000;
constexpr uint64_t FLAG_DELDIR_WITH_FILTER = 0x100000;
constexpr uint64_t FLAG_NETDST_NO_OVL = 0x200000;
constexpr uint64_t FLAG_NO_LARGE_FETCH = 0x400000;
constexpr uint64_t FLAG_WRITESHARE_OPEN = 0x800000;
constexpr uint64_t FLAG_FILE_LOG = 0x1000000;
constexpr uint64_t FLAG_LISTING = 0x2000000;
constexpr uint64_t FLAG_REPORT_ACL_ERR = 0x20000000;
constexpr uint64_t FLAG_REPORT_STREAM_ERR = 0x40000000;
// This is bit 32, the reason the flag word and its constants are 64 bits wide. Passing the flags
// through a uint32_t would silently drop it.
constexpr uint64_t FLAG_NO_SACL = 0x100000000;

// Digest and verification bits of CopyInfo::verifyFlags.
constexpr uint32_t HASH_MD5 = 0x1;
constexpr uint32_t HASH_SHA1 = 0x2;
constexpr uint32_t HASH_SHA256 = 0x4;
constexpr uint32_t HASH_XXHASH = 0x20;
// Shares one word with the digest bits, so test with a mask: HASH_SHA256 together with VERIFY_ON
// gives 0x1004, which equals neither constant.
constexpr uint32_t VERIFY_ON = 0x1000;
constexpr uint32_t VERIFY_REMOVE = 0x2000;
constexpr uint32_t VERIFY_INFO = 0x4000;

// Bits of CopyInfo::errMode.
constexpr uint32_t ERRMODE_NONSTOP = 0x1;       // go on without asking
constexpr uint32_t ERRMODE_STOP_ON_ERROR = 0x2; // never ask; an error stops the run

// Bits of CopyInfo::fileLogFlags.
constexpr uint32_t FILELOG_DATE = 0x1;
constexpr uint32_t FILELOG_SIZE = 0x2;

// Bits of CopyInfo::debugFlags.
constexpr uint32_t DEBUG_COMPARE = 0x1;
constexpr uint32_t DEBUG_OVL_TRACE = 0x2;

// An aggregate without member initialisers: CopyInfo info{} zeroes it, while a bare local
// declaration leaves the fields indeterminate. Positional initialisers depend on the field order.
// The window handle makes the layout differ between 32-bit and 64-bit builds.
struct CopyInfo {
    uint32_t errMode;
    uint32_t mode;
    uint32_t overWrite;
    uint64_t flags;
    uint32_t verifyFlags;
    uint32_t dlsvt;
    int64_t timeDiffGrace;
    uint32_t fileLogFlags;
    uint32_t debugFlags;
    uint64_t bufSize;
    int32_t maxOpenFiles;
    uint64_t maxOvlSize;
    uint32_t maxOvlNum;
    uint64_t maxAttrSize;
    uint64_t maxDirSize;
    uint64_t maxMoveSize;
    uint64_t maxDigestListSize;
    int32_t minSectorSize;
    uint64_t nonBufMinNtfs;
    uint64_t nonBufMinFat;
    uint32_t maxLinkHash;
    uint64_t allowContFsize;
    HWND hNotifyWnd;
    uint32_t uNotifyMsg;
    uint32_t lcid;
    int64_t fromDate;
    int64_t toDate;
    int64_t minSize;
    int64_t maxSize;
    char driveMap[64];
    uint32_t maxRunNum;
    uint32_t netDrvMode;
    uint32_t aclReset;
    int32_t sameDirRename;
};

// Item counts are 32-bit and byte totals 64-bit, since a few large files can pass 2 GB. The fields
// are plain integers, so sharing them between threads needs synchronisation from outside the
// struct.
struct RunCounters {
    int32_t readDirs;
    int32_t readFiles;
    int32_t extReadOk;
    int64_t readBytes;
    int32_t writeDirs;
    int32_t writeFiles;
    int32_t linkFiles;
    int32_t streamFiles;
    int64_t writeBytes;
    int32_t verifyFiles;
    int64_t verifyBytes;
    int32_t deleteDirs;
    int32_t deleteFiles;
    int64_t deleteBytes;
    int32_t skipFiles;
    int64_t skipBytes;
    int32_t filterSrcSkips;
    int32_t filterDelSkips;
    int32_t filterDstSkips;
    int32_t errFiles, errDirs;
    int64_t errBytes;
    int32_t errRDirs, errRFiles;
    int64_t errRBytes;
    int32_t errWDirs, errWFiles;
    int64_t errWBytes;
    int32_t errDDirs, errDFiles;
    int64_t errDBytes;
    int64_t errStreamRBytes;
    int32_t errStreamRFiles;
    int64_t errStreamWBytes;
    int32_t errStreamWFiles;
    int32_t openRetries;
    int32_t userAborts;
};

class VBuf;

// Longest destination path GetInfo copies, terminator included.
constexpr int PROGRESS_PATH_SIZE = 2081;

struct ProgressInfo {
    uint32_t isPreSearch;
    RunCounters preTotal;
    RunCounters total;
    int32_t tickCount;
    int32_t execTickCount;
    uint32_t isSameDrive;
    uint32_t errMode;
    uint32_t waitLv;
    // Copying the snapshot copies only this pointer, not the text. Hold the lock named by the next
    // field while using the buffer; listBuf is paired with listBufLock in the same way.
    VBuf *errBuf;
    CRITICAL_SECTION *errBufLock;
    VBuf *listBuf;
    CRITICAL_SECTION *listBufLock;
    wchar_t curPath[PROGRESS_PATH_SIZE]; // filled only when GetInfo is asked for it
};

// Kinds of the engine's notice (wParam of CopyInfo::uNotifyMsg).
constexpr WPARAM NOTICE_END = 0;
constexpr WPARAM NOTICE_ERROR_QUESTION = 1;
constexpr WPARAM NOTICE_DRAIN_FILELOG = 3;

// Answers to an error question.
constexpr int32_t ANSWER_STOP = 0;
constexpr int32_t ANSWER_ALWAYS_CONTINUE = 1;
constexpr int32_t ANSWER_CONTINUE = 2;

// Sent by pointer with NOTICE_ERROR_QUESTION; the controller writes `answer`.
struct ErrorQuestion {
    const wchar_t *message;
    uint32_t canContinue;
    const wchar_t *path;
    uint32_t errorCode;
    int32_t answer;
};

// ReportError flags.
constexpr uint32_t REPORT_STOP = 0x1;
constexpr uint32_t REPORT_NO_SYSERR = 0x2;
constexpr uint32_t REPORT_MODIFIED = 0x4;

// File-log marks (WriteFileLog).
constexpr uint32_t MARK_FILE = 0x1;
constexpr uint32_t MARK_DIR = 0x2;
constexpr uint32_t MARK_HARDLINK = 0x4;
constexpr uint32_t MARK_LINK = 0x8;
constexpr uint32_t MARK_CASE = 0x10;
constexpr uint32_t MARK_DELETE = 0x20;
// Marks from here up sit above the low 16 bits, so they combine with the item kinds: a failed file
// is 0x10001.
constexpr uint32_t MARK_ERROR = 0x10000;
constexpr uint32_t MARK_RAW = 0x20000;
constexpr uint32_t MARK_COMPARE = 0x40000;

// Volume description bits (FsInfo).
constexpr uint32_t FS_NTFS = 0x1;
constexpr uint32_t FS_FAT = 0x2;
constexpr uint32_t FS_REFS = 0x4;
constexpr uint32_t FS_OTHER = 0x8;
constexpr uint32_t FS_NET = 0x10;
constexpr uint32_t FS_SSD = 0x20;
constexpr uint32_t FS_WEBDAV = 0x40;
// From here the bits describe abilities rather than the kind of volume, and both sorts combine:
// FS_NTFS with FS_NET and FS_ACL gives 0x111.
constexpr uint32_t FS_ACL = 0x100;
constexpr uint32_t FS_STREAM = 0x200;
constexpr uint32_t FS_REPARSE = 0x400;
constexpr uint32_t FS_HARDLINK = 0x800;

// A link is copied as the link itself unless the job follows links.
inline bool CopiedAsLink(uint32_t attributes, uint64_t flags)
{
    // Attributes 0x410 (directory plus reparse point) give true with flags 0 and false with flags
    // 0x4000. The reparse tag is not examined, so any kind of reparse point counts.
    // INVALID_FILE_ATTRIBUTES has all bits set and would pass as a link, so callers must rule out
    // a failed attribute query first.
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !(flags & FLAG_FOLLOW_REPARSE);
}
