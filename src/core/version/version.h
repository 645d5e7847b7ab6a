// The tool's version record: its name, version number, the update query and the programmer
// firmware version that this build carries.
#pragma once

#include <QString>

#include <array>

class Version {
public:
    Version() = default;

    // Tool name without version; also the stem of the settings file name.
    const QString name = QStringLiteral("TRV470x Download Tool");
    // Name of the settings file in the current working folder.
    const QString config_file_name = QStringLiteral("TRV470x Download Tool.temp");
    // major*10,000,000 + minor*1,000,000 + middle*1,000 + last; last == 0 marks a stable version.
    const int version = 23000;
    // Window title and about-box headline.
    const QString tool_name = QStringLiteral("TRV470x Download Tool V0.0.023");
    // The update query; where the server is comes from the tool's settings, see updateHttpUrl().
    const int update_http_port = 8383;
    const QString update_http_path = QStringLiteral("/software/version.php");
    const QString update_http_query = QStringLiteral("api=1&name=trv470xDownload&ini=1");
    // Programmer firmware version carried by the tool, compared element by element.
    const std::array<int, 4> vexa_version{{2, 26, 4710, 4711}};
    // Release date shown in the about box.
    const QString tool_build_time = QStringLiteral("2025-11-20 10:31:57");

    // "major.minor.mmm" and ".lll" when last > 0; -1 means this tool's own version.
    QString calcVersionStr(int ver = -1) const;
    // name + " V" + calcVersionStr(ver) + fmt.
    QString getName(int ver = -1, const QString& fmt = QString()) const;
    // The version query on `server`: a host name ("updates.example.com") or scheme, host and
    // optional port and path prefix ("https://example.com:8443/trv"). The scheme defaults to
    // http and the port to 8383; the fixed path and query are appended:
    // "http://<host>:8383/software/version.php?api=1&name=trv470xDownload&ini=1".
    // Empty when `server` is empty, not http(s), has no host, or carries a query or fragment.
    QString updateHttpUrl(const QString& server) const;
};

// A programmer's versions as approvals and the record name them: "hardware 2, firmware 26".
QString programmerFirmwareText(int hardware, int software);
