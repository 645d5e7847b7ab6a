/*
 * Converts between integers, text and the byte vectors used on the link, with the lowest byte
 * first.
 */
#include "vexa/vexa_bytes.h"

namespace vexa_bytes {

void appendLe(VexaBytes& out, std::uint32_t value, int width)
{
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xFFu));
}

// Starts at the highest byte and shifts it up as lower ones follow, so 34 12 gives 0x1234. There
// is no bounds check here; an offset too large reads outside the vector.
std::uint32_t readLe(const VexaBytes& in, std::size_t offset, int width)
{
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | in[offset + static_cast<std::size_t>(i)];
    return value;
}

VexaBytes tail(const VexaBytes& in, std::size_t offset)
{
    if (offset >= in.size())
        return {};
    return VexaBytes(in.begin() + static_cast<std::ptrdiff_t>(offset), in.end());
}

VexaBytes fromString(const std::string& text)
{
    return VexaBytes(text.begin(), text.end());
}

std::string toHex(const VexaBytes& in)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(in.size() * 2);
    for (std::uint8_t b : in) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

} // namespace vexa_bytes
