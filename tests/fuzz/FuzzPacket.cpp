// The packet dictionary: the input is a packet. Every value is read in each of
// its forms, and a packet that parses is packed again, which must read back to
// the same packet.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/PacketDict.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PacketDict dict;
    size_t used = dict.Unpack(data, size);
    for (size_t i = 0; i < dict.Count(); i++) {
        const char *key = dict.KeyAt(i);
        DynBuf bytes;
        U8str text;
        int64_t number;
        PacketDict nested;
        std::vector<DynBuf> byteList;
        std::vector<U8str> textList;
        dict.GetBytes(key, bytes);
        dict.GetStr(key, text);
        dict.GetInt(key, number);
        if (dict.GetDict(key, nested))
            nested.PackedSize();
        dict.GetBytesList(key, byteList);
        dict.GetStrList(key, textList);
    }
    if (!used)
        return 0;

    std::vector<char> packed(dict.PackedSize());
    size_t length = dict.Pack(packed.data(), packed.size());
    PacketDict again;
    if (!length || again.Unpack(packed.data(), length) != length)
        abort(); // a packet we wrote ourselves must read back
    std::vector<char> repacked(again.PackedSize());
    if (again.Pack(repacked.data(), repacked.size()) != length ||
        memcmp(packed.data(), repacked.data(), length) != 0)
        abort();
    return 0;
}
