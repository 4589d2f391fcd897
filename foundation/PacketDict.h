// The packet dictionary: an ordered dictionary of byte-string values with the
// length-prefixed "IP2:" text form in which the publisher ships update
// descriptions and installer payloads, plus the two byte holders it hands out.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A growable heap byte buffer. Set keeps one zero byte after the contents, so
// text held in it can be read as a terminated string.
class DynBuf {
public:
    DynBuf() = default;
    ~DynBuf();
    DynBuf(DynBuf &&other) noexcept;
    DynBuf &operator=(DynBuf &&other) noexcept;
    DynBuf(const DynBuf &) = delete;
    DynBuf &operator=(const DynBuf &) = delete;

    // Makes room for at least `capacity` bytes, keeping the contents; false
    // (with the buffer unchanged) when memory runs out.
    bool Reserve(size_t capacity);
    // Replaces the contents with a copy of `len` bytes.
    bool Set(const void *bytes, size_t len);
    void Clear() { len = 0; }
    void Free();

    BYTE *Buf() const { return data; }
    size_t Len() const { return len; }
    size_t Capacity() const { return capacity; }
    // For writers that filled Buf() themselves; `n` must not pass Capacity().
    void SetLen(size_t n) { len = n; }

private:
    BYTE *data = nullptr;
    size_t capacity = 0;
    size_t len = 0;
};

// A terminated UTF-8 string on the heap with its length measured once.
class U8str {
public:
    U8str() = default;
    explicit U8str(const char *text, int textLen = -1);
    ~U8str();
    U8str(U8str &&other) noexcept;
    U8str &operator=(U8str &&other) noexcept;
    U8str(const U8str &) = delete;
    U8str &operator=(const U8str &) = delete;

    // Replaces the text with a copy of `textLen` bytes (-1: up to the
    // terminator) and a terminator; false, leaving an empty string, when
    // memory runs out.
    bool Init(const char *text, int textLen = -1);
    // Never null: an empty string reads as "".
    const char *Str() const { return data ? data : ""; }
    // Bytes up to the first zero byte, measured on the first call.
    int Len() const;

private:
    char *data = nullptr;
    mutable int32_t len = -1;
};

class PacketDict {
public:
    explicit PacketDict(const void *bytes = nullptr, size_t len = 0);
    PacketDict(const PacketDict &) = delete;
    PacketDict &operator=(const PacketDict &) = delete;

    void Clear();
    // Clears, then parses one packet from the start of `bytes`; returns the
    // bytes the packet occupies, or 0 on failure (entries parsed before the
    // failure stay, so a 0 result leaves the dictionary unusable).
    size_t Unpack(const void *bytes, size_t len);
    // Room a packet of the first `n` entries needs, one terminating zero included.
    size_t PackedSize(size_t n = SIZE_MAX) const;
    // Writes the packet of the first `n` entries and a zero byte; returns the
    // packet length without the zero, or 0 when `size` is below PackedSize(n).
    size_t Pack(void *buf, size_t size, size_t n = SIZE_MAX) const;
    size_t Count() const { return order.size(); }
    // The key at `index` in packing order; null past the end.
    const char *KeyAt(size_t index) const;

    // Stores a copy of the bytes under the key (`keyLen` 0: terminated key). A
    // key already present keeps its place. False, storing nothing, for a key
    // that is empty or holds a colon or a zero byte: it could not be read back.
    bool SetBytes(const char *key, const void *bytes, size_t len, size_t keyLen = 0);
    bool SetStr(const char *key, const char *text);
    // Stores the integer form: an optional "-", then the magnitude in hex.
    bool SetInt(const char *key, int64_t value);
    // Stores the body of `dict` (no "IP2:" header, no ":Z") as a nested dictionary.
    bool SetDict(const char *key, const PacketDict &dict);
    // Stores the items in list form: each "length:bytes", separated by ":".
    bool SetStrList(const char *key, const std::vector<std::string> &items);
    // Removes the key; false when it is missing.
    bool DelKey(const char *key);

    // All getters return false and leave the output alone when the key is missing.
    bool GetBytes(const char *key, DynBuf &out) const;
    bool GetStr(const char *key, U8str &out) const;
    // False for an empty value, a lone "-" or a non-hex digit among the last
    // 16 digits, which are the only ones that count.
    bool GetInt(const char *key, int64_t &out) const;
    // Clears `out`, then parses the value as a nested body; true for an empty
    // value or when the whole value parses.
    bool GetDict(const char *key, PacketDict &out) const;
    // Clear the list and append one element per item; false at a malformed
    // item, with the items before it kept.
    bool GetBytesList(const char *key, std::vector<DynBuf> &out) const;
    bool GetStrList(const char *key, std::vector<U8str> &out) const;

private:
    struct Entry {
        std::string key;
        std::shared_ptr<DynBuf> value;
    };

    const DynBuf *Find(const char *key) const;
    size_t BodyLength(size_t n) const;
    size_t WriteBody(char *out, size_t n) const;
    bool ParseBody(const BYTE *body, size_t len);

    std::vector<Entry> order;
    std::map<std::string, std::shared_ptr<DynBuf>> values;
};
