// Sync mode's removal of destination extras: what a destination directory holds
// and no source entry matched goes, unless the filters spare it. On one drive
// the reader removes extras itself; on two drives it hands each one to the
// writer, which removes it on its own thread. Files go through the delete
// workers, directories with their whole tree.
#include <cwchar>

#include "engine/CopyEngine.h"

bool TCopyEngine::RemovesDstExtras(bool needCompare) const
{
    // Duplicates are made inside the source itself: nothing there is an extra.
    return info.mode == MODE_SYNC && needCompare && !sameDirRename;
}

void TCopyEngine::RemoveDstExtras(int targetPos, int filterState)
{
    // The filters put each name where the listing pattern stands.
    wchar_t pattern[MAX_PATH + 1];
    wcsncpy(pattern, targetPath + targetPos, MAX_PATH);
    pattern[MAX_PATH] = 0;
    bool queued = false;
    for (uint32_t i = 0; i < dstListing.Count() && !IsAborting(); i++) {
        FileStat *extra = dstListing.Entry(i);
        // A destination that keeps names apart by case may hold a second name
        // for a source entry: it is that entry's under the destination's
        // rules, not an extra, and is not removed.
        if (extra->matched || srcNames.Find(extra->name))
            continue;
        int verdict = filters.MatchFilters(targetPath, targetPos, extra->attributes, extra->name,
                                           int64_t(extra->writeTime), extra->size, filterState);
        if (verdict != FILTER_IN) {
            counters->filterDstSkips++;
            continue;
        }
        if (!isSameDrive) {
            // The writer's directory requests must reach it first, so that it
            // stands in the extra's directory when the deletion arrives.
            if (!FlushMkdirQueue() || !PostRequest(REQ_DELETE, nullptr, extra))
                break;
            continue;
        }
        // The writer sets the directory's times after the removal, so it
        // must enter a directory it would otherwise have left alone.
        if (!FlushMkdirQueue())
            break;
        queued |= RemoveExtra(targetPath, targetPos, extra);
    }
    if (queued)
        WaitDeleteQueue();
    wcscpy(targetPath + targetPos, pattern);
}

bool TCopyEngine::RemoveExtra(wchar_t *path, int pathLen, const FileStat *extra)
{
    if (extra->attributes & FILE_ATTRIBUTE_DIRECTORY) {
        DelDir(path, pathLen, extra->name, extra->attributes, FILTER_IN);
        return false;
    }
    if (isExec && DeleteWorkersReady())
        return QueueDelete(path, pathLen, extra->name, extra->attributes, extra->size);
    DeleteOneFile(path, pathLen, extra->name, extra->attributes, extra->size);
    return false;
}

void TCopyEngine::DeleteDstExtra(int pathLen)
{
    // The request stays the writer's current one until the deletion is done,
    // so its record can be used in place. Queued deletions are awaited before
    // the directory holding them takes its times, and at the end of the run,
    // before the counters are final.
    writerDeletesQueued |= RemoveExtra(dstPath, pathLen, &writerCurrent->stat);
}

void TCopyEngine::AwaitWriterDeletes()
{
    if (writerDeletesQueued)
        WaitDeleteQueue();
    writerDeletesQueued = false;
}
