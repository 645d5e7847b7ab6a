/*
 * Checks how Version turns a packed number into text, which names it builds from that text, and
 * how it makes the update address from a configured server. The number and address tests run
 * through tables, while the one on the tool's own version pins exact values, so it has to change
 * with each new version.
 */
#include "version/version.h"

#include <gtest/gtest.h>

namespace {

struct VersionCase {
    int version;
    const char* text;
};

TEST(Version, VersionStringsFollowTheFieldLayout)
{
    // Read in decimal from the right, the fields have 3, 3, 1 and 1 digits: 12345678 gives
    // 1.2.345.678. The last field is left out when it is 0, so 23000 gives 0.0.023 and 23001 gives
    // 0.0.023.001.
    const VersionCase cases[] = {
        {23000, "0.0.023"},       {23001, "0.0.023.001"}, {24000, "0.0.024"},
        {1024000, "0.1.024"},     {12345678, "1.2.345.678"}, {0, "0.0.000"},
        {99999999, "9.9.999.999"}, {10000000, "1.0.000"},  {1999, "0.0.001.999"},
        // Digits above the major field are dropped, as the fields are taken modulo their width.
        {123000000, "2.3.000"},
    };
    const Version v;
    for (const VersionCase& c : cases)
        EXPECT_EQ(v.calcVersionStr(c.version), QString::fromLatin1(c.text)) << c.version;
}

TEST(Version, OwnVersionAndName)
{
    const Version v;
    // Without an argument the tool's own version number is used.
    EXPECT_EQ(v.calcVersionStr(), QStringLiteral("0.0.023"));
    EXPECT_EQ(v.getName(), QStringLiteral("TRV470x Download Tool V0.0.023"));
    EXPECT_EQ(v.getName(), v.tool_name);
    EXPECT_EQ(v.getName(23001, QStringLiteral(" (beta)")), QStringLiteral("TRV470x Download Tool V0.0.023.001 (beta)"));
    EXPECT_EQ(v.config_file_name, v.name + QStringLiteral(".temp"));
    EXPECT_EQ(v.vexa_version, (std::array<int, 4>{{2, 26, 4710, 4711}}));
}

TEST(Version, UpdateAddressUsesTheConfiguredHost)
{
    const Version v;
    EXPECT_EQ(v.updateHttpUrl(QStringLiteral("updates.example.com")),
              QStringLiteral("http://updates.example.com:8383/software/version.php?api=1&name=trv470xDownload&ini=1"));
    struct Case {
        const char* server;
        const char* url;  // "" when the server is not usable
    };
    // Blanks around the server are trimmed, a missing scheme becomes http and a missing port 8383.
    // A given port and path are kept, and a slash at the end is not doubled. Other schemes, a
    // missing host, a query or a user name give an empty address.
    const Case cases[] = {
        {" updates.example.com ", "http://updates.example.com:8383/software/version.php?api=1&name=trv470xDownload&ini=1"},
        {"http://127.0.0.1:5555", "http://127.0.0.1:5555/software/version.php?api=1&name=trv470xDownload&ini=1"},
        {"http://127.0.0.1:5555/", "http://127.0.0.1:5555/software/version.php?api=1&name=trv470xDownload&ini=1"},
        {"https://Example.com", "https://example.com:8383/software/version.php?api=1&name=trv470xDownload&ini=1"},
        {"https://example.com:8443/trv/", "https://example.com:8443/trv/software/version.php?api=1&name=trv470xDownload&ini=1"},
        {"[::1]:9000", "http://[::1]:9000/software/version.php?api=1&name=trv470xDownload&ini=1"},
        {"", ""},
        {"   ", ""},
        {"ftp://example.com", ""},
        {"file:///etc/passwd", ""},
        {"http://", ""},
        {"http://example.com/?x=1", ""},
        {"http://user:pw@example.com", ""},
        {"http://exa mple.com", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(v.updateHttpUrl(QString::fromUtf8(c.server)), QString::fromUtf8(c.url)) << c.server;
}

} // namespace
