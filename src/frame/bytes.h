// Bytes from outside (NVRAM, firmware tables, configuration space, driver blocks) read and
// written only where they are: one bounded reader over a span, and the little- and big-endian
// loads and stores that every parser of bytes uses.
#pragma once

#include <endian.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "frame/types.h"

// Whether length bytes at offset lie inside size bytes. Compared without adding offset and
// length, so that no value of either can wrap round to a small sum.
constexpr bool RangeInside(std::uint64_t size, std::uint64_t offset, std::uint64_t length) {
    return offset <= size && length <= size - offset;
}

// Loads and stores at a pointer the caller has checked; memcpy keeps them free of alignment and
// aliasing assumptions.
inline u16 LoadLe16(const u8* p) {
    u16 v;
    std::memcpy(&v, p, sizeof v);
    return le16toh(v);
}
inline u32 LoadLe32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, sizeof v);
    return le32toh(v);
}
inline u16 LoadBe16(const u8* p) {
    u16 v;
    std::memcpy(&v, p, sizeof v);
    return be16toh(v);
}
inline u32 LoadBe32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, sizeof v);
    return be32toh(v);
}
inline void StoreLe32(u8* p, u32 value) {
    const u32 v = htole32(value);
    std::memcpy(p, &v, sizeof v);
}
inline void StoreBe32(u8* p, u32 value) {
    const u32 v = htobe32(value);
    std::memcpy(p, &v, sizeof v);
}

// The four bytes of a word in the opposite order.
constexpr u32 ByteSwap32(u32 value) { return __builtin_bswap32(value); }

// A read-only view of outside bytes: every access is checked against the size first, and an
// access that does not fit reads nothing.
class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(std::span<const u8> bytes) : bytes_(bytes) {}
    ByteReader(const u8* data, std::size_t size) : bytes_(data, size) {}

    std::size_t size() const { return bytes_.size(); }
    const u8* data() const { return bytes_.data(); }
    bool Fits(std::size_t offset, std::size_t length) const {
        return RangeInside(bytes_.size(), offset, length);
    }
    // The bytes at offset, or an empty reader when they do not all lie inside.
    ByteReader Sub(std::size_t offset, std::size_t length) const {
        return Fits(offset, length) ? ByteReader(bytes_.subspan(offset, length)) : ByteReader();
    }

    // Each load answers false, and leaves value alone, when the bytes are not all inside.
    bool U8(std::size_t offset, u8* value) const { return Load(offset, 1, value, Byte); }
    bool Le16(std::size_t offset, u16* value) const { return Load(offset, 2, value, LoadLe16); }
    bool Le32(std::size_t offset, u32* value) const { return Load(offset, 4, value, LoadLe32); }
    bool Be16(std::size_t offset, u16* value) const { return Load(offset, 2, value, LoadBe16); }
    bool Be32(std::size_t offset, u32* value) const { return Load(offset, 4, value, LoadBe32); }

    // The same loads answering 0 for bytes that are not all inside, for parsers that check the
    // extent of a structure once before they read its fields.
    u8 U8At(std::size_t offset) const { return At<u8>(offset, 1, Byte); }
    u16 Le16At(std::size_t offset) const { return At<u16>(offset, 2, LoadLe16); }
    u32 Le32At(std::size_t offset) const { return At<u32>(offset, 4, LoadLe32); }
    u16 Be16At(std::size_t offset) const { return At<u16>(offset, 2, LoadBe16); }
    u32 Be32At(std::size_t offset) const { return At<u32>(offset, 4, LoadBe32); }

    // A little-endian word where a byte past the end reads as zero (a word that starts inside but runs
    // that starts inside but runs past the end keeps the bytes it has).
    u32 Le32OrZeros(std::size_t offset) const {
        u8 word[4] = {};
        for (std::size_t i = 0; i < 4; ++i) {
            if (Fits(offset, i + 1)) word[i] = bytes_[offset + i];
        }
        return LoadLe32(word);
    }

private:
    static u8 Byte(const u8* p) { return *p; }
    template <class T, class F>
    bool Load(std::size_t offset, std::size_t length, T* value, F load) const {
        if (!Fits(offset, length)) return false;
        *value = load(bytes_.data() + offset);
        return true;
    }
    template <class T, class F>
    T At(std::size_t offset, std::size_t length, F load) const {
        T value = 0;
        (void)Load(offset, length, &value, load);
        return value;
    }
    std::span<const u8> bytes_;
};
