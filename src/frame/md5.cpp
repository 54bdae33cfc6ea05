// MD5 message digest as RFC 1321 defines it: 512-bit blocks, four rounds of sixteen steps,
// little-endian words, length in bits appended after the padding.
#include "frame/md5.h"

#include <array>
#include <cstring>

#include "frame/bytes.h"

namespace {

using std::uint32_t;
using std::uint8_t;

// Per-step shift amounts, four per round.
constexpr std::array<int, 16> kShift = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

// T[i] = floor(2^32 * |sin(i + 1)|), the table of RFC 1321 section 3.4.
constexpr std::array<uint32_t, 64> kT = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

// n must lie between 1 and 31, since shifting a 32-bit value by 32 is undefined. The entries of
// kShift run from 4 to 23.
constexpr uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Mixes one 64-byte block into state. Each call starts from the state the previous one left, so
// blocks must be passed in message order.
void Transform(std::array<uint32_t, 4>& state, const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLe32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int k;
        switch (i / 16) {
            case 0: f = (b & c) | (~b & d); k = i; break;
            // Each round visits all sixteen words in its own order. Round two starts 1, 6, 11 (i =
            // 16 gives 81 % 16 = 1), round three 5, 8, 11 and round four 0, 7, 14.
            case 1: f = (b & d) | (c & ~d); k = (5 * i + 1) % 16; break;
            case 2: f = b ^ c ^ d; k = (3 * i + 5) % 16; break;
            default: f = c ^ (b | ~d); k = (7 * i) % 16; break;
        }
        // The shift index combines the round with the step's place in a group of four: i = 21
        // gives 1 * 4 + 1 = 5, a shift of 9. The sums wrap modulo 2^32, as MD5 requires. The
        // result is held in next because the old b still has to move to c.
        uint32_t next = b + Rotl(a + f + x[k] + kT[i], kShift[(i / 16) * 4 + i % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void Md5Digest(const std::uint8_t* data, std::size_t len, std::uint8_t digest[16]) {
    std::array<uint32_t, 4> state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    // For len = 150, whole is 128: two blocks are read straight from data and 22 bytes are left
    // for the tail.
    std::size_t whole = len - len % 64;
    for (std::size_t off = 0; off < whole; off += 64) Transform(state, data + off);

    // The tail, the 0x80 marker, zeros up to 56 mod 64 and the 64-bit bit count: one or two blocks.
    uint8_t tail[128] = {};
    std::size_t rest = len - whole;
    // With len 0, data may be null, and memcpy must not be given a null pointer even for no bytes.
    if (rest != 0) std::memcpy(tail, data + whole, rest);
    tail[rest] = 0x80;
    // The marker and the bit count need 9 bytes. A rest of 55 just fills one block (55 + 1 + 8 =
    // 64), while 56 needs a second.
    std::size_t tail_len = rest < 56 ? 64 : 128;
    // Widening before the multiplication keeps the bit count from overflowing where size_t has 32
    // bits.
    std::uint64_t bits = static_cast<std::uint64_t>(len) * 8u;
    for (int i = 0; i < 8; ++i) tail[tail_len - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
    for (std::size_t off = 0; off < tail_len; off += 64) Transform(state, tail + off);

    for (int i = 0; i < 4; ++i) StoreLe32(digest + 4 * i, state[i]);
}
