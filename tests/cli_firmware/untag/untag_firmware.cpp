// Makes a firmware file as the programmer's maker ships it from one of this tool's: the same
// bytes without our version tag ("VXAVER" and its fields, through the application's length,
// become 0xFF). Usage: untag_firmware IN OUT
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string tag = "VXAVER";
    const auto at = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end());
    if (at == bytes.end() || bytes.end() - at < 10)
        return 1;
    const auto models = static_cast<unsigned char>(at[9]);
    const auto end = std::min(bytes.end(), at + 10 + 2 * models + 4);
    std::fill(at, end, '\xff');
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return out ? 0 : 1;
}
