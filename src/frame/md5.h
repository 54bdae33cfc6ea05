// MD5 message digest (RFC 1321).
#pragma once

#include <cstddef>
#include <cstdint>

void Md5Digest(const std::uint8_t* data, std::size_t len, std::uint8_t digest[16]);
