// Packing and parsing of the "IP2:" packet form and the typed getters over its
// untyped values; DynBuf and U8str, the holders the getters copy into.
#include "foundation/PacketDict.h"

#include "foundation/Text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

DynBuf::~DynBuf()
{
    free(data);
}

DynBuf::DynBuf(DynBuf &&other) noexcept : data(other.data), capacity(other.capacity), len(other.len)
{
    other.data = nullptr;
    other.capacity = other.len = 0;
}

DynBuf &DynBuf::operator=(DynBuf &&other) noexcept
{
    if (this != &other) {
        free(data);
        data = other.data;
        capacity = other.capacity;
        len = other.len;
        other.data = nullptr;
        other.capacity = other.len = 0;
    }
    return *this;
}

// Grows to exactly `wanted` and never shrinks. When realloc fails the old block stays valid, so a
// failed Set keeps the previous value.
bool DynBuf::Reserve(size_t wanted)
{
    if (wanted <= capacity)
        return true;
    BYTE *grown = (BYTE *)realloc(data, wanted);
    if (!grown)
        return false;
    data = grown;
    capacity = wanted;
    return true;
}

// The extra byte holds a zero outside the counted length, so even an empty value has a non-null
// buffer. SIZE_MAX is refused because n + 1 would wrap to 0.
bool DynBuf::Set(const void *bytes, size_t n)
{
    if (n == SIZE_MAX || !Reserve(n + 1))
        return false;
    if (n)
        memmove(data, bytes, n);
    data[n] = 0;
    len = n;
    return true;
}

void DynBuf::Free()
{
    free(data);
    data = nullptr;
    capacity = len = 0;
}

U8str::U8str(const char *text, int textLen)
{
    Init(text, textLen);
}

U8str::~U8str()
{
    free(data);
}

U8str::U8str(U8str &&other) noexcept : data(other.data), len(other.len)
{
    other.data = nullptr;
    other.len = -1;
}

U8str &U8str::operator=(U8str &&other) noexcept
{
    if (this != &other) {
        free(data);
        data = other.data;
        len = other.len;
        other.data = nullptr;
        other.len = -1;
    }
    return *this;
}

// The copy is taken before the old text is freed, so `text` may point into this string. If memory
// runs out, the old text is lost too.
bool U8str::Init(const char *text, int textLen)
{
    size_t n = textLen < 0 ? strlen(text) : (size_t)textLen;
    char *copy = (char *)malloc(n + 1);
    free(data);
    data = copy;
    len = -1;
    if (!copy)
        return false;
    memcpy(copy, text, n);
    copy[n] = 0;
    return true;
}

int U8str::Len() const
{
    if (len < 0)
        len = (int32_t)strlen(Str());
    return len;
}

namespace {
// Length fields are unsigned 32-bit numbers, so at most 8 digits count.
constexpr size_t MAX_LENGTH_DIGITS = 8;
// Only the last 16 digits of an integer value count (8 bytes).
constexpr size_t INT_BYTES = 8;

size_t HexDigitCount(uint64_t value)
{
    size_t digits = 1;
    while (value >>= 4)
        digits++;
    return digits;
}

// Lower-case hex without leading zeros; returns the digits written.
size_t WriteHex(char *out, uint64_t value)
{
    size_t digits = HexDigitCount(value);
    for (size_t i = digits; i > 0; i--, value >>= 4)
        out[i - 1] = "0123456789abcdef"[value & 0xF];
    return digits;
}

// ":" · hex length · ":", the separator pair around every value length.
size_t WriteLengthField(char *out, size_t len)
{
    // A length of 26 becomes ":1a:" and the result is 4. No zero byte is added.
    out[0] = ':';
    size_t digits = WriteHex(out + 1, len);
    out[digits + 1] = ':';
    return digits + 2;
}

// Reads a length field. Every byte must be a hex digit: a stray character
// inside a length would otherwise shift every later field of the packet.
bool ReadLength(const BYTE *text, size_t textLen, size_t &value)
{
    // Leading zeros are dropped before the digits are counted, but the last digit stays, so "000"
    // reads as 0.
    while (textLen > 1 && *text == '0') {
        text++;
        textLen--;
    }
    if (textLen == 0 || textLen > MAX_LENGTH_DIGITS)
        return false;
    value = 0;
    for (size_t i = 0; i < textLen; i++) {
        int digit = HexDigitValue(text[i]);
        if (digit < 0)
            return false;
        value = value << 4 | (size_t)digit;
    }
    return true;
}

const BYTE *FindColon(const BYTE *from, const BYTE *end)
{
    return (const BYTE *)memchr(from, ':', (size_t)(end - from));
}

// Reads "length:" at `pos` and checks that that many bytes follow within
// `end`; on success `pos` points at the first byte of the field.
bool ReadLengthPrefix(const BYTE *&pos, const BYTE *end, size_t &fieldLen,
                      bool zeroOnlyAsSingleDigit = false)
{
    const BYTE *colon = FindColon(pos, end);
    if (!colon || colon == pos)
        return false;
    size_t digits = (size_t)(colon - pos);
    if (!ReadLength(pos, digits, fieldLen))
        return false;
    // List items take this stricter form: "0:" is accepted and "00:" is not.
    if (zeroOnlyAsSingleDigit && fieldLen == 0 && digits != 1)
        return false;
    pos = colon + 1;
    return fieldLen <= (size_t)(end - pos);
}

// After an item ends: done at `end`, else a ":" must follow.
bool SkipSeparator(const BYTE *&pos, const BYTE *end, bool &done)
{
    // A separator with nothing behind it passes here but fails in the caller's next round, where
    // no further ":" is found; the body "a:1:x:" is thus refused.
    done = pos == end;
    if (done)
        return true;
    if (*pos != ':')
        return false;
    pos++;
    return true;
}

// A ":" would end the key early when the packet is read back, and a zero byte would put the key
// out of reach of lookups that take a C string.
bool IsStorableKey(const char *key, size_t keyLen)
{
    return keyLen > 0 && !memchr(key, ':', keyLen) && !memchr(key, 0, keyLen);
}

// Walks the items of a list value, handing each to `take`.
template <class Take> bool ParseList(const DynBuf &value, Take take)
{
    // An empty value is an empty list and succeeds. On failure the items already handed out stay
    // with the receiver.
    const BYTE *pos = value.Buf();
    const BYTE *end = pos + value.Len();
    for (bool done = value.Len() == 0; !done;) {
        size_t itemLen = 0;
        if (!ReadLengthPrefix(pos, end, itemLen, true))
            return false;
        if (!take(pos, itemLen))
            return false;
        pos += itemLen;
        if (!SkipSeparator(pos, end, done))
            return false;
    }
    return true;
}
} // namespace

PacketDict::PacketDict(const void *bytes, size_t len)
{
    if (bytes)
        Unpack(bytes, len);
}

void PacketDict::Clear()
{
    order.clear();
    values.clear();
}

// Returns the number of bytes the packet occupies, or 0 when it is malformed; bytes after the
// trailer are ignored. For "IP2:5:a:1:x:Z" the body is the 5 bytes "a:1:x" and the result is 13.
// When the body fails to parse, entries read before that point stay in the dictionary.
size_t PacketDict::Unpack(const void *bytes, size_t len)
{
    static const char header[] = "IP2:";
    const size_t headerLen = sizeof(header) - 1;
    // The shortest packet is "IP2:0::Z".
    const size_t minPacketLen = 8;

    Clear();
    const BYTE *start = (const BYTE *)bytes;
    if (len < minPacketLen || memcmp(start, header, headerLen) != 0)
        return 0;
    const BYTE *end = start + len;
    const BYTE *body = start + headerLen;
    size_t bodyLen = 0;
    if (!ReadLengthPrefix(body, end, bodyLen))
        return 0;
    const BYTE *trailer = body + bodyLen;
    if ((size_t)(end - trailer) < 2 || trailer[0] != ':' || trailer[1] != 'Z')
        return 0;
    if (!ParseBody(body, bodyLen))
        return 0;
    return (size_t)(trailer + 2 - start);
}

bool PacketDict::ParseBody(const BYTE *body, size_t len)
{
    const BYTE *pos = body;
    const BYTE *end = body + len;
    for (bool done = len == 0; !done;) {
        const BYTE *keyEnd = FindColon(pos, end);
        if (!keyEnd || keyEnd == pos)
            return false;
        const BYTE *value = keyEnd + 1;
        size_t valueLen = 0;
        if (!ReadLengthPrefix(value, end, valueLen))
            return false;
        // The key has no zero byte after it in the packet, so its length is passed. A repeated key
        // overwrites the earlier value at the earlier position.
        if (!SetBytes((const char *)pos, value, valueLen, (size_t)(keyEnd - pos)))
            return false;
        pos = value + valueLen;
        if (!SkipSeparator(pos, end, done))
            return false;
    }
    return true;
}

// Must agree byte for byte with WriteBody, which writes without a bounds check. The entries a =
// "x" and b = "hello" take 5 and 9 bytes, with one separator 15 in all. `n` is clamped, so
// SIZE_MAX means all entries.
size_t PacketDict::BodyLength(size_t n) const
{
    n = std::min(n, order.size());
    size_t total = n >= 2 ? n - 1 : 0;
    for (size_t i = 0; i < n; i++) {
        size_t valueLen = order[i].value->Len();
        total += order[i].key.size() + valueLen + HexDigitCount(valueLen) + 2;
    }
    return total;
}

size_t PacketDict::PackedSize(size_t n) const
{
    size_t bodyLen = BodyLength(n);
    // The 8 are "IP2", the two colons around the length, ":Z" and a closing zero byte.
    return bodyLen + HexDigitCount(bodyLen) + 8;
}

size_t PacketDict::WriteBody(char *out, size_t n) const
{
    char *pos = out;
    n = std::min(n, order.size());
    for (size_t i = 0; i < n; i++) {
        const Entry &entry = order[i];
        if (i > 0)
            *pos++ = ':';
        memcpy(pos, entry.key.data(), entry.key.size());
        pos += entry.key.size();
        pos += WriteLengthField(pos, entry.value->Len());
        if (entry.value->Len())
            memcpy(pos, entry.value->Buf(), entry.value->Len());
        pos += entry.value->Len();
    }
    return (size_t)(pos - out);
}

// A buffer smaller than PackedSize is left untouched and the result is 0. Otherwise the result
// leaves out the closing zero byte.
size_t PacketDict::Pack(void *buf, size_t size, size_t n) const
{
    if (size < PackedSize(n))
        return 0;
    char *out = (char *)buf;
    memcpy(out, "IP2", 3);
    char *pos = out + 3;
    pos += WriteLengthField(pos, BodyLength(n));
    pos += WriteBody(pos, n);
    memcpy(pos, ":Z", 3);
    return (size_t)(pos + 2 - out);
}

bool PacketDict::SetBytes(const char *key, const void *bytes, size_t len, size_t keyLen)
{
    if (keyLen == 0)
        keyLen = strlen(key);
    if (!IsStorableKey(key, keyLen))
        return false;
    std::string keyText(key, keyLen);
    auto found = values.find(keyText);
    // `order` and `values` share one buffer per key, so changing it here also changes what Pack
    // writes, and the key keeps its position.
    if (found != values.end())
        return found->second->Set(bytes, len);
    auto value = std::make_shared<DynBuf>();
    if (!value->Set(bytes, len))
        return false;
    order.push_back({keyText, value});
    values.emplace(std::move(keyText), std::move(value));
    return true;
}

bool PacketDict::SetStr(const char *key, const char *text)
{
    return SetBytes(key, text, strlen(text));
}

bool PacketDict::SetInt(const char *key, int64_t value)
{
    char text[24];
    size_t len = 0;
    if (value < 0)
        text[len++] = '-';
    // The magnitude is formed in unsigned arithmetic because the lowest int64_t has no positive
    // counterpart: it becomes "-8000000000000000", and -255 becomes "-ff".
    len += WriteHex(text + len, value < 0 ? 0 - (uint64_t)value : (uint64_t)value);
    return SetBytes(key, text, len);
}

// A nested dictionary is stored as a bare body, without the "IP2" frame, which is what GetDict
// parses. The body is built aside first, so `dict` may be this same dictionary.
bool PacketDict::SetDict(const char *key, const PacketDict &dict)
{
    DynBuf body;
    // At least one byte is reserved, so that WriteBody gets a real pointer for an empty
    // dictionary.
    if (!body.Reserve(std::max<size_t>(dict.BodyLength(SIZE_MAX), 1)))
        return false;
    size_t len = dict.WriteBody((char *)body.Buf(), SIZE_MAX);
    return SetBytes(key, body.Buf(), len);
}

bool PacketDict::SetStrList(const char *key, const std::vector<std::string> &items)
{
    // The items "a" and "bc" become "1:a:2:bc". A single empty string becomes "0:", which keeps it
    // distinct from an empty list.
    std::string value;
    char field[24];
    for (size_t i = 0; i < items.size(); i++) {
        size_t fieldLen = WriteLengthField(field, items[i].size());
        // The list form has a ":" only between items, none before the first.
        value.append(i > 0 ? field : field + 1, i > 0 ? fieldLen : fieldLen - 1);
        value += items[i];
    }
    return SetBytes(key, value.data(), value.size());
}

bool PacketDict::DelKey(const char *key)
{
    auto found = values.find(key);
    if (found == values.end())
        return false;
    values.erase(found);
    // The entry must leave `order` as well, or Pack would still write it. Keys are unique, so the
    // first match ends the search.
    for (auto entry = order.begin(); entry != order.end(); ++entry) {
        if (entry->key == key) {
            order.erase(entry);
            break;
        }
    }
    return true;
}

const char *PacketDict::KeyAt(size_t index) const
{
    return index < order.size() ? order[index].key.c_str() : nullptr;
}

const DynBuf *PacketDict::Find(const char *key) const
{
    auto found = values.find(key);
    return found == values.end() ? nullptr : found->second.get();
}

bool PacketDict::GetBytes(const char *key, DynBuf &out) const
{
    const DynBuf *value = Find(key);
    return value && out.Set(value->Buf(), value->Len());
}

bool PacketDict::GetStr(const char *key, U8str &out) const
{
    const DynBuf *value = Find(key);
    // Init takes an int and reads a negative one as a request to measure the text, so larger
    // values are refused.
    if (!value || value->Len() > INT32_MAX)
        return false;
    return out.Init((const char *)value->Buf(), (int)value->Len());
}

bool PacketDict::GetInt(const char *key, int64_t &out) const
{
    const DynBuf *value = Find(key);
    if (!value || value->Len() == 0)
        return false;
    const BYTE *digits = value->Buf();
    size_t count = value->Len();
    bool negative = digits[0] == '-';
    if (negative) {
        digits++;
        count--;
    }
    if (count == 0)
        return false;
    // Works from the last digit backwards, two digits to a byte: "1a2" gives 0xa2 and then 0x01,
    // 418 in all. A bad digit among those read returns before `out` is written.
    uint64_t magnitude = 0;
    size_t end = count;
    for (size_t byte = 0; byte < INT_BYTES && end > 0; byte++, end -= std::min<size_t>(end, 2)) {
        int low = HexDigitValue(digits[end - 1]);
        int high = end >= 2 ? HexDigitValue(digits[end - 2]) : 0;
        if (low < 0 || high < 0)
            return false;
        magnitude |= (uint64_t)(high << 4 | low) << (8 * byte);
    }
    out = (int64_t)(negative ? 0 - magnitude : magnitude);
    return true;
}

bool PacketDict::GetDict(const char *key, PacketDict &out) const
{
    const DynBuf *value = Find(key);
    if (!value)
        return false;
    // `out` must be another dictionary, as clearing it would free the value about to be parsed.
    out.Clear();
    return out.ParseBody(value->Buf(), value->Len());
}

bool PacketDict::GetBytesList(const char *key, std::vector<DynBuf> &out) const
{
    const DynBuf *value = Find(key);
    if (!value)
        return false;
    // An absent key leaves `out` untouched; from here on its old items are gone, even if the list
    // turns out malformed.
    out.clear();
    return ParseList(*value, [&out](const BYTE *item, size_t len) {
        out.emplace_back();
        return out.back().Set(item, len);
    });
}

bool PacketDict::GetStrList(const char *key, std::vector<U8str> &out) const
{
    const DynBuf *value = Find(key);
    if (!value)
        return false;
    out.clear();
    return ParseList(*value, [&out](const BYTE *item, size_t len) {
        if (len > INT32_MAX)
            return false;
        out.emplace_back();
        return out.back().Init((const char *)item, (int)len);
    });
}
