// Byte strings of the programmer link and the little-endian helpers every command family uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One packet, one report or one block of data on the programmer link.
using VexaBytes = std::vector<std::uint8_t>;

namespace vexa_bytes {

// Appends the low `width` bytes of `value`, least significant first.
void appendLe(VexaBytes& out, std::uint32_t value, int width);

// Reads `width` bytes at `offset`, least significant first. The caller checks the bounds.
std::uint32_t readLe(const VexaBytes& in, std::size_t offset, int width);

// The bytes from `offset` to the end (empty when `offset` is past the end).
VexaBytes tail(const VexaBytes& in, std::size_t offset);

// A copy of the raw bytes of a text.
VexaBytes fromString(const std::string& text);

// Upper-case hex digits without separators, e.g. "0A1B".
std::string toHex(const VexaBytes& in);

} // namespace vexa_bytes
