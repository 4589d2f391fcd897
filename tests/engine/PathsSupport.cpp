// Prepared volume and drive answers for the path and drive tests.
#include "PathsSupport.h"

#include <cstring>
#include <cwchar>

namespace {

// Folds a root to the form used as a map key, so "c:\" and "C:\" meet in one entry. CharUpperBuffW
// works in place on the counted characters.
std::wstring Upper(const wchar_t *text)
{
    std::wstring upper(text);
    CharUpperBuffW(upper.data(), DWORD(upper.size()));
    return upper;
}

} // namespace

std::wstring UpperRootOf(const std::wstring &path)
{
    wchar_t root[VOLUME_ROOT_CHARS];
    DriveTable::VolumeRootOf(path.c_str(), root, VOLUME_ROOT_CHARS);
    return Upper(root);
}

VolumeAnswer FakeVolumes::For(const wchar_t *root) const
{
    // find rather than operator[] keeps the lookup from adding entries, so a test lists just the
    // volumes that differ from the default answer.
    auto found = answers.find(Upper(root));
    return found == answers.end() ? VolumeAnswer() : found->second;
}

UINT FakeVolumes::DriveType(const wchar_t *root)
{
    return For(root).driveType;
}

bool FakeVolumes::VolumeInformation(const wchar_t *root, DWORD *flags, wchar_t *fsName,
                                    DWORD fsNameChars)
{
    // Counted before the answer is looked up, so a refused question counts as well.
    infoQuestions[Upper(root)]++;
    VolumeAnswer answer = For(root);
    if (!answer.infoOk) {
        SetLastError(ERROR_UNRECOGNIZED_VOLUME);
        return false;
    }
    *flags = answer.flags;
    // wcsncpy writes no terminator when the name fills its count, so the last element is set by
    // hand. With 5 characters "NTFS" fits whole; with 4 it becomes "NTF". fsNameChars must be at
    // least 1.
    wcsncpy(fsName, answer.fsName, fsNameChars - 1);
    fsName[fsNameChars - 1] = 0;
    return true;
}

bool FakeVolumes::MakesHardLinks(const wchar_t *folder)
{
    linkProbes.push_back(folder);
    return makesHardLinks;
}

bool FakeVolumes::DiskGeometry(const wchar_t *root, DWORD *sectorsPerCluster, DWORD *bytesPerSector)
{
    VolumeAnswer answer = For(root);
    if (!answer.geometryOk) {
        SetLastError(ERROR_NOT_READY);
        return false;
    }
    *sectorsPerCluster = answer.sectorsPerCluster;
    *bytesPerSector = answer.bytesPerSector;
    return true;
}

const DriveAnswer *FakeDrives::For(const wchar_t *root) const
{
    // The first character alone picks the entry, so "c:\" finds the answer stored under 'C'.
    wchar_t letter = root[0];
    CharUpperBuffW(&letter, 1);
    auto found = answers.find(letter);
    return found == answers.end() ? nullptr : &found->second;
}

UINT FakeDrives::DriveType(const wchar_t *root)
{
    const DriveAnswer *answer = For(root);
    return answer ? answer->driveType : DRIVE_FIXED;
}

bool FakeDrives::UniversalName(const wchar_t *root, wchar_t *out, size_t outChars)
{
    const DriveAnswer *answer = For(root);
    // The >= keeps one place for the terminator that wcscpy adds: a name of 10 characters needs
    // outChars of 11.
    if (!answer || !answer->universalName || wcslen(answer->universalName) >= outChars)
        return false;
    wcscpy(out, answer->universalName);
    return true;
}

bool FakeDrives::FirstExtentDisk(const wchar_t *root, DWORD *diskNumber)
{
    const DriveAnswer *answer = For(root);
    // Disk 0 is a valid number, so just negative values mean that there are no extents.
    if (!answer || answer->disk < 0)
        return false;
    *diskNumber = DWORD(answer->disk);
    return true;
}

bool FakeDrives::DiskHasNoSeekPenalty(DWORD diskNumber)
{
    // Answers are kept by letter, not by disk, so the disk number is searched for. Several letters
    // may share a disk, and one of them with noSeekPenalty is enough.
    for (const auto &entry : answers) {
        if (entry.second.disk == int(diskNumber) && entry.second.noSeekPenalty)
            return true;
    }
    return false;
}

bool FakeDrives::MountedDeviceRecord(wchar_t, BYTE *, DWORD, DWORD *)
{
    return false;
}

bool Registration::Setup(const JobSpec &spec)
{
    job = DefaultJob(spec.mode);
    job.flags |= spec.flags;
    job.hNotifyWnd = window.Handle();
    strncpy(job.driveMap, spec.driveMap, sizeof(job.driveMap) - 1);
    job.netDrvMode = spec.netDrvMode;
    job.minSectorSize = spec.minSectorSize;
    // Zero leaves the value from DefaultJob in place here, whereas netDrvMode and minSectorSize
    // above are copied even when zero.
    if (spec.bufSize)
        job.bufSize = spec.bufSize;
    if (spec.maxOvlSize)
        job.maxOvlSize = spec.maxOvlSize;
    if (spec.maxOvlNum)
        job.maxOvlNum = spec.maxOvlNum;
    PathList sources, destination, includes, excludes;
    for (const std::wstring &source : spec.sources)
        sources.AddPath(source.c_str());
    destination.AddPath(spec.destination.c_str());
    for (const std::wstring &pattern : spec.includes)
        includes.AddPath(pattern.c_str());
    for (const std::wstring &pattern : spec.excludes)
        excludes.AddPath(pattern.c_str());
    // The include and exclude lists go no further in these two modes, so filter rules have to be
    // tested with another mode.
    if (spec.mode == MODE_SYNC || spec.mode == MODE_MOVE)
        return paths.PreparePaths(job, sources, destination);
    // The engine gets the address of job, so a test can read back from it what registration wrote
    // there.
    return engine.SetupJob(sources, destination, &job, includes, excludes);
}
