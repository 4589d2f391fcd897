// Intrusive hash table of a fixed number of buckets (never rehashed), its
// entry base, and the two table-driven byte hashes that make the ids.
#pragma once
#include <windows.h>

#include <cstdint>
#include <new>

uint32_t HashBytes32(const void *bytes, size_t length);
uint64_t HashBytes64(const void *bytes, size_t length);

// A node of a bucket ring plus the id it was filed under. Both links are null
// while the object is in no table.
template <class IdT = unsigned> class THashObjT {
public:
    THashObjT *prev = nullptr;
    THashObjT *next = nullptr;
    IdT hashId = 0;

    THashObjT() = default;
    THashObjT(const THashObjT &) = delete;
    THashObjT &operator=(const THashObjT &) = delete;

    // Filed objects may be deleted: they leave their ring first. A bucket
    // sentinel links to itself and has nothing to leave.
    virtual ~THashObjT()
    {
        if (prev && prev != this)
            Unlink();
    }
    // Puts the object right after `head`; false when it is already linked.
    virtual bool Link(THashObjT *head)
    {
        if (prev)
            return false;
        next = head->next;
        prev = head;
        head->next->prev = this;
        head->next = this;
        return true;
    }
    virtual bool Unlink()
    {
        if (!prev)
            return false;
        prev->next = next;
        next->prev = prev;
        prev = next = nullptr;
        return true;
    }
};

template <class IdT = unsigned> class THashTblT {
public:
    typedef THashObjT<IdT> Obj;

    Obj *buckets = nullptr;
    int bucketCount = 0;
    int entryCount = 0;
    bool ownsEntries = true;

    THashTblT() = default;
    explicit THashTblT(int n) { Init(n); }
    THashTblT(const THashTblT &) = delete;
    THashTblT &operator=(const THashTblT &) = delete;

    // Whether the filed object matches the search key.
    virtual bool IsSameKey(Obj *obj, const void *key) = 0;

    virtual ~THashTblT() { Clear(); }

    virtual bool Init(int n)
    {
        bucketCount = n;
        entryCount = 0;
        buckets = n > 0 ? new (std::nothrow) Obj[n] : nullptr;
        if (!buckets)
            return false;
        for (int i = 0; i < n; i++)
            buckets[i].prev = buckets[i].next = &buckets[i];
        return true;
    }
    virtual void Clear()
    {
        if (!buckets)
            return;
        for (int i = 0; ownsEntries && i < bucketCount && entryCount > 0; i++) {
            Obj *sentinel = &buckets[i];
            while (sentinel->next != sentinel) {
                delete sentinel->next; // its destructor unlinks it
                entryCount--;
            }
        }
        // Entries the table does not own stay alive but must not point into
        // the freed sentinels.
        for (int i = 0; i < bucketCount; i++) {
            Obj *sentinel = &buckets[i];
            while (sentinel->next != sentinel)
                sentinel->next->Unlink();
            sentinel->prev = sentinel->next = nullptr;
        }
        delete[] buckets;
        buckets = nullptr;
        entryCount = 0;
    }
    // Filing an object that is already filed does nothing and returns false;
    // its id stays the one its bucket was chosen by.
    virtual bool Insert(Obj *obj, IdT id)
    {
        if (!buckets || obj->prev)
            return false;
        obj->hashId = id;
        if (!obj->Link(&buckets[BucketOf(id)]))
            return false;
        entryCount++;
        return true;
    }
    // False when the object is in no table.
    virtual bool Remove(Obj *obj)
    {
        if (!obj->Unlink())
            return false;
        entryCount--;
        return true;
    }
    virtual void Reset()
    {
        int n = bucketCount;
        Clear();
        Init(n);
    }
    // The most recently filed object with this id and key, or null.
    virtual Obj *Find(const void *key, IdT id)
    {
        if (!buckets)
            return nullptr;
        Obj *sentinel = &buckets[BucketOf(id)];
        for (Obj *obj = sentinel->next; obj != sentinel; obj = obj->next) {
            if (obj->hashId == id && IsSameKey(obj, key))
                return obj;
        }
        return nullptr;
    }
    virtual int Count() { return entryCount; }

private:
    size_t BucketOf(IdT id) const { return (size_t)(id % (IdT)bucketCount); }
};

typedef THashObjT<unsigned> THashObj;
typedef THashTblT<unsigned> THashTbl;
