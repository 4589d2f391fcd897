// The ten delete workers: single files handed over by the delete thread (and by
// sync mode's removal of destination extras) wait in a queue of nodes, each
// with its own copy of the path, and are deleted in parallel; the walker waits
// for the queue to run empty after every directory.
#include <cwchar>

#include "engine/CopyEngine.h"
#include "foundation/Paths.h"

namespace {

// Every wait of the pool is timed so that an abort is seen soon.
constexpr DWORD WORKER_WAIT_MS = 500;
// A node's path: the longest path the system accepts, plus a name.
constexpr size_t NODE_PATH_CHARS = size_t(LONG_PATH_SIZE) + MAX_PATH;
constexpr uint64_t NODE_PATH_BYTES = NODE_PATH_CHARS * sizeof(wchar_t);

} // namespace

bool TCopyEngine::AllocDeletePool()
{
    ReleaseDeletePool();
    int count = info.maxOpenFiles > 0 ? info.maxOpenFiles : 1;
    deleteNodes = static_cast<DeleteNode *>(calloc(size_t(count), sizeof(DeleteNode)));
    // Only reserved here: a node's path memory is committed when the node is
    // first taken, so runs that queue nothing cost no memory.
    deletePathBuf.SetExcludeFromDump(true);
    if (!deleteNodes || !deletePathBuf.Reserve(0, uint64_t(count) * NODE_PATH_BYTES)) {
        ReleaseDeletePool();
        return false;
    }
    deleteNodeCount = count;
    // Nodes leave the free stack in address order until one comes back, so
    // the committed part of the path memory grows from its start.
    for (int i = count - 1; i >= 0; i--) {
        DeleteNode *node = &deleteNodes[i];
        node->path =
            reinterpret_cast<wchar_t *>(deletePathBuf.Base()) + size_t(i) * NODE_PATH_CHARS;
        node->next = deleteFree;
        deleteFree = node;
    }
    deleteFreeCount = count;
    deleteQueueHead = deleteQueueTail = nullptr;
    deleteCond.Activate();
    return true;
}

void TCopyEngine::ReleaseDeletePool()
{
    // A worker that could not be joined may still hold a node; the destructor
    // ends it before it releases the pool.
    if (deleteWorkersRunning > 0)
        return;
    free(deleteNodes);
    deleteNodes = nullptr;
    deletePathBuf.Release();
    deleteFree = deleteQueueHead = deleteQueueTail = nullptr;
    deleteNodeCount = deleteFreeCount = 0;
}

DWORD WINAPI TCopyEngine::DeleteWorkerMain(void *engine)
{
    static_cast<TCopyEngine *>(engine)->DeleteWorker();
    return 0;
}

void TCopyEngine::StartDeleteWorkers()
{
    deleteCond.Lock();
    deleteRun = true;
    deleteCond.Unlock();
    for (OwnedHandle &worker : deleteWorkers) {
        deleteCond.Lock();
        deleteWorkersRunning++;
        deleteCond.Unlock();
        worker.Reset(CreateThread(nullptr, 0, DeleteWorkerMain, this, 0, nullptr));
        if (!worker.Valid()) {
            // Fewer workers only make the run slower.
            deleteCond.Lock();
            deleteWorkersRunning--;
            deleteCond.Unlock();
            break;
        }
    }
}

bool TCopyEngine::StopDeleteWorkers()
{
    WaitDeleteQueue();
    deleteCond.Lock();
    deleteRun = false;
    deleteCond.Notify();
    deleteCond.Unlock();
    for (OwnedHandle &worker : deleteWorkers) {
        if (!JoinThread(worker, "del"))
            return false;
        worker.Close();
    }
    return true;
}

void TCopyEngine::TerminateDeleteWorkers()
{
    for (OwnedHandle &worker : deleteWorkers) {
        if (worker.Valid() && WaitForSingleObject(worker.Get(), 0) != WAIT_OBJECT_0)
            TerminateThread(worker.Get(), 1);
        worker.Close();
    }
    deleteWorkersRunning = 0;
}

bool TCopyEngine::DeleteWorkersReady()
{
    deleteCond.Lock();
    bool ready = deleteRun && deleteWorkersRunning > 0 && deleteNodeCount > 0;
    deleteCond.Unlock();
    return ready;
}

bool TCopyEngine::WorkersTakeDeletions() const
{
    return deleteRun && deleteWorkersRunning > 0 && !IsAborting();
}

bool TCopyEngine::QueueDelete(wchar_t *path, int pathLen, const wchar_t *name, DWORD attributes,
                              int64_t size)
{
    const size_t nameLen = wcslen(name);
    const uint64_t pathBytes = (size_t(pathLen) + nameLen + 1) * sizeof(wchar_t);
    deleteCond.Lock();
    while (!deleteFree && WorkersTakeDeletions())
        deleteCond.Wait(WORKER_WAIT_MS);
    DeleteNode *node = WorkersTakeDeletions() ? deleteFree : nullptr;
    if (node) {
        uint64_t nodeEnd = uint64_t(node - deleteNodes) * NODE_PATH_BYTES + pathBytes;
        if (nodeEnd > deletePathBuf.Committed() &&
            !deletePathBuf.Commit(nodeEnd - deletePathBuf.Committed()))
            node = nullptr;
    }
    if (node) {
        deleteFree = node->next;
        deleteFreeCount--;
    }
    deleteCond.Unlock();
    if (!node) {
        // No node for it (the memory ran short, or the workers are gone while
        // the run goes on): the caller's thread deletes the file itself.
        return !IsAborting() && DeleteOneFile(path, pathLen, name, attributes, size);
    }
    wmemcpy(node->path, path, size_t(pathLen));
    wmemcpy(node->path + pathLen, name, nameLen + 1);
    node->name = node->path + pathLen;
    node->dirLen = pathLen;
    node->attributes = attributes;
    node->size = size;
    node->next = nullptr;

    deleteCond.Lock();
    if (deleteQueueTail)
        deleteQueueTail->next = node;
    else
        deleteQueueHead = node;
    deleteQueueTail = node;
    deleteCond.Notify();
    deleteCond.Unlock();
    return true;
}

void TCopyEngine::WaitDeleteQueue()
{
    deleteCond.Lock();
    while (deleteFreeCount < deleteNodeCount && WorkersTakeDeletions())
        deleteCond.Wait(WORKER_WAIT_MS);
    deleteCond.Unlock();
}

void TCopyEngine::DeleteWorker()
{
    deleteCond.Lock();
    while (deleteRun && !IsAborting()) {
        DeleteNode *node = deleteQueueHead;
        if (!node) {
            deleteCond.Wait(WORKER_WAIT_MS);
            continue;
        }
        deleteQueueHead = node->next;
        if (!deleteQueueHead)
            deleteQueueTail = nullptr;
        deleteCond.Unlock();
        DeleteOneFile(node->path, node->dirLen, node->name, node->attributes, node->size);
        deleteCond.Lock();
        node->next = deleteFree;
        deleteFree = node;
        deleteFreeCount++;
        deleteCond.Notify();
    }
    deleteWorkersRunning--;
    deleteCond.Notify();
    deleteCond.Unlock();
}
