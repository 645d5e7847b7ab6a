// The update client against a real HTTP server on the loopback interface: the version query
// with its description, the streamed download, and every way a server can fail it.
#include "update/update_version.h"

#include "loopback_http_server.h"
#include "qt_printers.h"
#include "test_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace {

// Drives the update client through complete HTTP exchanges with a server in the same process. The
// fixture gives each test a fresh temporary folder and a started server; a test installs routes,
// calls getServerVersion or downloadServerVersion, then checks the returned fields, the files left
// in the folder and, where a server stalls, the elapsed time. A route has to be installed before
// the client call that needs it, and it stays until replaced or removed, so the table loops
// overwrite the same path on every pass. The last test needs no server, as it checks two static
// functions on address text.
constexpr int IDLE_MS = 300;
// A failing request must end within its time-out; this bound only catches a hang.
constexpr qint64 HANG_MS = 5000;
const QString VERSION_PATH = QStringLiteral("/software/version.php");

class UpdateClientTest : public ::testing::Test {
protected:
    // The folder is resolved to its canonical path because tests compare r.path with m_dir as
    // text. A relative save folder is resolved against the working directory, which the system may
    // report with symbolic links followed, so an unresolved temp path could differ for the same
    // folder.
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        m_dir = QFileInfo(m_tmp.path()).canonicalFilePath();
        ASSERT_TRUE(m_server.start());
    }

    // Routes are registered under the bare path while the request carries a query string, so the
    // server matches without the query but records the request with it.
    QString versionQuery() const { return m_server.url(VERSION_PATH + "?api=1&name=trv470xDownload&ini=1"); }
    // Starts from a new HttpRoute, so a stall, header or false length set on this path earlier in
    // the test does not leak into the new answer.
    void answer(const QByteArray& body, int status = 200)
    {
        HttpRoute r;
        r.status = status;
        r.body = body;
        m_server.setRoute(VERSION_PATH, r);
    }
    static HttpRoute bodyRoute(const QByteArray& body)
    {
        HttpRoute r;
        r.body = body;
        return r;
    }
    // Hidden files are listed too, so a leftover temporary file with a dot name would also be
    // noticed. Subfolders are not listed.
    QStringList filesInDir() const { return QDir(m_dir).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir m_tmp;
    QString m_dir;
    LoopbackHttpServer m_server;
    // Both time-outs lie well below HANG_MS, so a request that ends by time-out still passes the
    // 5000 ms bound with room to spare.
    const UpdateVersion m_client{UpdateTimeouts{IDLE_MS, 2000}};
};

TEST_F(UpdateClientTest, VersionQueryReadsTheAnswerAndTheDescriptionBesideTheArchive)
{
    struct Case {
        const char* name;
        QByteArray answer;
        int status;
        bool with_desc;
        bool ok;
        // A failed query is expected to give -1 here together with an empty url and an empty
        // description, so no half-read answer reaches the caller.
        int version;
        QString url;
        QString description;
    };
    // The full address including this server's host. The relative case has to resolve to exactly
    // this text, and desc.md is expected in the same /files/ folder.
    const QString archive = m_server.url("/files/trv-0.0.024.zip");
    const QByteArray good = "version=24000\nfileurl=" + archive.toUtf8() + "\n";
    // Non-ASCII characters make a wrong decoding of the description visible, which plain ASCII
    // text would hide.
    const QString desc = QString::fromUtf8(u8"* 修复: faster downloads\n");
    const Case cases[] = {
        {"newer with description", good, 200, true, true, 24000, archive, desc},
        {"no desc.md", good, 200, false, true, 24000, archive, QString()},
        {"relative address", "version=23001\nfileurl=/files/trv-0.0.024.zip", 200, true, true, 23001, archive, desc},
        {"status 404", good, 404, true, false, -1, QString(), QString()},
        {"status 500", good, 500, true, false, -1, QString(), QString()},
        {"version not a number", "version=24k\nfileurl=" + archive.toUtf8(), 200, true, false, -1, QString(), QString()},
        {"no fileurl", "version=24000\n", 200, true, false, -1, QString(), QString()},
        {"file address", "version=24000\nfileurl=file:///etc/passwd", 200, true, false, -1, QString(), QString()},
        {"ftp address", "version=24000\nfileurl=ftp://127.0.0.1/a.zip", 200, true, false, -1, QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.answer, c.status);
        // Routes outlive a pass of the loop, so the case without a description must remove desc.md
        // explicitly; otherwise it would be served the one from the case before.
        if (c.with_desc)
            m_server.setRoute(QStringLiteral("/files/desc.md"), bodyRoute(desc.toUtf8()));
        else
            m_server.removeRoute(QStringLiteral("/files/desc.md"));
        const ServerVersion v = m_client.getServerVersion(versionQuery());
        EXPECT_EQ(v.ok, c.ok);
        EXPECT_EQ(v.version, c.version);
        EXPECT_EQ(v.url, c.url);
        EXPECT_EQ(v.description, c.description);
    }
    // These look through the requests gathered over the whole table, so they show that each
    // address was asked for at some point, not how often or by which case.
    EXPECT_TRUE(m_server.requests().contains(QStringLiteral("/software/version.php?api=1&name=trv470xDownload&ini=1")));
    EXPECT_TRUE(m_server.requests().contains(QStringLiteral("/files/desc.md")));
}

TEST_F(UpdateClientTest, RedirectIsFollowedAndARelativeAddressIsTakenFromWhereItLed)
{
    HttpRoute moved;
    moved.status = 302;
    // The headers text goes in as raw header lines, so the line brings its own CRLF.
    moved.headers = "Location: " + m_server.url("/v2/version.php").toUtf8() + "\r\n";
    m_server.setRoute(VERSION_PATH, moved);
    // The relative a.zip shows which base is used: from /v2/version.php it becomes /v2/a.zip,
    // whereas from the first address it would be /software/a.zip. No desc.md exists under /v2,
    // which must not turn the answer into a failure.
    m_server.setRoute(QStringLiteral("/v2/version.php"), bodyRoute("version=24000\nfileurl=a.zip\n"));
    const ServerVersion v = m_client.getServerVersion(versionQuery());
    EXPECT_TRUE(v.ok);
    EXPECT_EQ(v.url, m_server.url("/v2/a.zip"));
}

TEST_F(UpdateClientTest, StalledOrBrokenServersFailWithinTheTimeout)
{
    struct Case {
        const char* name;
        HttpRoute route;
    };
    HttpRoute silent;
    silent.stall_before_head = true;
    HttpRoute half = bodyRoute("version=24000\nfileurl=http://127.0.0.1/a.zip\n");
    // Five body bytes, "versi", arrive before the silence, so the wait has to be bounded in the
    // body as well as before the head.
    half.stall_after = 5;
    HttpRoute short_body = bodyRoute("version=24000\nfileurl=http://127.0.0.1/a.zip\n");
    // The body is 45 bytes long and would parse as a good answer, yet 200 are announced. The query
    // must fail on the missing bytes instead of trusting the text that did arrive.
    short_body.declared_length = 200;
    const Case cases[] = {{"silent after the request", silent}, {"stalls in the body", half}, {"shorter than announced", short_body}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.setRoute(VERSION_PATH, c.route);
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(m_client.getServerVersion(versionQuery()).ok);
        EXPECT_LT(t.elapsed(), HANG_MS);
    }

    // A stalled description does not fail the check: it only leaves the description empty.
    answer("version=24000\nfileurl=/files/a.zip\n");
    HttpRoute stalled_desc;
    stalled_desc.stall_before_head = true;
    m_server.setRoute(QStringLiteral("/files/desc.md"), stalled_desc);
    const ServerVersion v = m_client.getServerVersion(versionQuery());
    EXPECT_TRUE(v.ok);
    EXPECT_EQ(v.description, QString());

    // Nobody listening at all.
    LoopbackHttpServer gone;
    ASSERT_TRUE(gone.start());
    const QString closed = gone.url(VERSION_PATH);
    gone.stop();
    EXPECT_FALSE(m_client.getServerVersion(closed).ok);
    // Text without scheme or host must come back as an ordinary failure too.
    EXPECT_FALSE(m_client.getServerVersion(QStringLiteral("not a url")).ok);
}

TEST_F(UpdateClientTest, DownloadStreamsInPiecesOfAtMost1024Bytes)
{
    QByteArray body;
    // The pattern repeats every 251 bytes, and 1024 is 4 * 251 + 20, so neighbouring pieces of
    // 1024 bytes differ. A lost, repeated or swapped piece therefore breaks the comparison with
    // the saved file.
    for (int i = 0; i < 300000; ++i)
        body.append(static_cast<char>(i * 7 % 251));
    m_server.setRoute(QStringLiteral("/files/new.zip"), bodyRoute(body));
    // Each entry is the announced total followed by the bytes received so far.
    std::vector<std::pair<qint64, qint64>> calls;
    const UpdateDownloadResult r = m_client.downloadServerVersion(m_server.url("/files/new.zip"), m_dir,
                                                            [&](qint64 size, qint64 idx) { calls.emplace_back(size, idx); });
    ASSERT_TRUE(r.ok) << qPrintable(r.error);
    EXPECT_EQ(r.path, m_dir + "/new.zip");
    EXPECT_EQ(readAll(r.path), body);
    EXPECT_EQ(filesInDir(), QStringList{"new.zip"});  // no ".part" left
    ASSERT_FALSE(calls.empty());
    qint64 last = 0;
    for (const auto& [size, idx] : calls) {
        EXPECT_EQ(size, body.size());
        // Progress must grow strictly, so a call that brings no new bytes fails here, and the next
        // check bounds the step between two calls.
        EXPECT_GT(idx, last);
        EXPECT_LE(idx - last, UpdateVersion::CHUNK_BYTES);
        last = idx;
    }
    EXPECT_EQ(last, body.size());
    // With pieces of 1024 bytes the integer division gives 300000 / 1024 = 292, a lower bound: the
    // remaining 992 bytes need one more call, and short network reads may add others.
    EXPECT_GE(calls.size(), size_t(body.size() / UpdateVersion::CHUNK_BYTES));

    // A 1024-byte archive arrives as one piece: one call, straight to the whole size.
    calls.clear();
    m_server.setRoute(QStringLiteral("/files/small.zip"), bodyRoute(body.left(1024)));
    ASSERT_TRUE(m_client.downloadServerVersion(m_server.url("/files/small.zip"), m_dir,
                                               [&](qint64 size, qint64 idx) { calls.emplace_back(size, idx); })
                    .ok);
    EXPECT_EQ(calls, (std::vector<std::pair<qint64, qint64>>{{1024, 1024}}));

    // The bytes are saved as sent, even when the server says they are compressed.
    HttpRoute gz = bodyRoute(body.left(5000));
    // The body starts with the bytes 0, 7, 14, which is no gzip header, so a client that tried to
    // unpack it could not return the same 5000 bytes.
    gz.headers = "Content-Encoding: gzip\r\n";
    m_server.setRoute(QStringLiteral("/files/gz.zip"), gz);
    const UpdateDownloadResult raw = m_client.downloadServerVersion(m_server.url("/files/gz.zip"), m_dir);
    ASSERT_TRUE(raw.ok) << qPrintable(raw.error);
    EXPECT_EQ(readAll(raw.path), body.left(5000));
}

TEST_F(UpdateClientTest, DownloadGoesToTheSaveFolderAndReplacesAnOlderArchive)
{
    m_server.setRoute(QStringLiteral("/a/new.zip"), bodyRoute("fresh"));
    QDir(m_dir).mkpath(QStringLiteral("sub"));
    const QString old_cwd = QDir::currentPath();
    // The working directory belongs to the whole process. It is moved here so that the relative
    // folder "sub" and the call without a folder both end inside the temporary folder.
    QDir::setCurrent(m_dir);
    QFile stale(m_dir + "/sub/new.zip");
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("stale archive");
    stale.close();
    // The query is not part of the file name: new.zip?token=1 is saved as new.zip, over the stale
    // file.
    const UpdateDownloadResult r = m_client.downloadServerVersion(m_server.url("/a/new.zip?token=1"), QStringLiteral("sub"));
    const UpdateDownloadResult here = m_client.downloadServerVersion(m_server.url("/a/new.zip"));
    // A save folder that does not exist makes the download fail.
    const UpdateDownloadResult missing_dir = m_client.downloadServerVersion(m_server.url("/a/new.zip"), QStringLiteral("no/such/dir"));
    // Restored before the results are asserted, because a failing ASSERT returns from the test at
    // once and would leave later tests in a folder about to be deleted.
    QDir::setCurrent(old_cwd);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.path, m_dir + "/sub/new.zip");
    EXPECT_EQ(readAll(r.path), QByteArray("fresh"));
    ASSERT_TRUE(here.ok);
    EXPECT_EQ(here.path, m_dir + "/new.zip");
    EXPECT_FALSE(missing_dir.ok);
}

TEST_F(UpdateClientTest, FailedDownloadLeavesNothingAndKeepsAnOlderArchive)
{
    // This file has the name the download would take, so each case below also checks that the old
    // content survives until a new archive is complete.
    QFile old(m_dir + "/new.zip");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("previous archive");
    old.close();

    struct Case {
        const char* name;
        HttpRoute route;
    };
    HttpRoute not_found;
    not_found.status = 404;
    // An error page has a body of its own, which must not be saved as the archive.
    not_found.body = "gone";
    HttpRoute no_length = bodyRoute(QByteArray(5000, 'z'));
    // Without an announced length the client cannot tell a complete archive from a cut one, and
    // the download is expected to be refused.
    no_length.send_length = false;
    HttpRoute short_body = bodyRoute(QByteArray(1000, 'z'));
    short_body.declared_length = 2000;
    HttpRoute stall_mid = bodyRoute(QByteArray(5000, 'z'));
    // 2500 bytes are more than two pieces of 1024, so the transfer is well under way when it
    // stalls and partial data has to be cleaned up.
    stall_mid.stall_after = 2500;
    HttpRoute silent;
    silent.stall_before_head = true;
    const Case cases[] = {
        {"status 404", not_found}, {"no Content-Length", no_length}, {"shorter than its Content-Length", short_body},
        {"stalls in the body", stall_mid}, {"silent after the request", silent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.setRoute(QStringLiteral("/new.zip"), c.route);
        QElapsedTimer t;
        t.start();
        const UpdateDownloadResult r = m_client.downloadServerVersion(m_server.url("/new.zip"), m_dir);
        EXPECT_LT(t.elapsed(), HANG_MS);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.path.isEmpty());
        EXPECT_FALSE(r.error.isEmpty());
        // An exact list, so a leftover partial file under another name fails the case as well.
        EXPECT_EQ(filesInDir(), QStringList{"new.zip"});
        EXPECT_EQ(readAll(m_dir + "/new.zip"), QByteArray("previous archive"));
    }
}

TEST_F(UpdateClientTest, StopFlagEndsAStalledDownloadAtOnce)
{
    HttpRoute stall_mid = bodyRoute(QByteArray(5000, 'z'));
    stall_mid.stall_after = 3000;
    m_server.setRoute(QStringLiteral("/new.zip"), stall_mid);
    // Both time-outs are 60 seconds against a bound of 5, so the test passes only if the stop flag
    // ends the download.
    const UpdateVersion patient(UpdateTimeouts{60000, 60000});
    std::atomic<bool> stop{false};
    // Written by the progress callback and read by the stopper thread, hence atomic.
    std::atomic<qint64> seen{0};
    // Waits until all 3000 bytes the server will send have been reported, so the flag is raised
    // while the client is waiting for more data, not while it is still reading.
    std::thread stopper([&] {
        while (seen.load() < 3000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop = true;
    });
    QElapsedTimer t;
    t.start();
    const UpdateDownloadResult r = patient.downloadServerVersion(m_server.url("/new.zip"), m_dir,
                                                           [&](qint64, qint64 idx) { seen = idx; }, &stop);
    // The thread uses seen and stop by reference, and destroying a std::thread that was not joined
    // ends the program, so no ASSERT may return between its start and this join.
    stopper.join();
    EXPECT_FALSE(r.ok);
    EXPECT_LT(t.elapsed(), HANG_MS);
    EXPECT_TRUE(filesInDir().isEmpty());
}

TEST_F(UpdateClientTest, DownloadLimitsHoldBeforeAndWhileWriting)
{
    // Patient time-outs: only the limits can end these downloads early.
    const UpdateTimeouts patient{60000, 60000};
    const qint64 free = QStorageInfo(m_dir).bytesAvailable();
    ASSERT_GT(free, 0);
    struct Case {
        const char* name;
        HttpRoute route;
        UpdateLimits limits;
        // A fragment of the expected message. It shows that the intended limit ended the download
        // and not another one.
        const char* error;
    };
    HttpRoute huge = bodyRoute(QByteArray(4096, 'z'));
    huge.declared_length = 1000000000000LL;
    huge.stall_after = 4096;  // then silent: an accepted download would wait for ever
    // Copied after the stall was set, so this route goes silent after 4096 bytes too and differs
    // only in the announced size.
    HttpRoute beyond_disk = huge;
    // One GiB above the measured free space, so small changes on the disk between the measurement
    // and the client's own check do not make the archive fit.
    beyond_disk.declared_length = free + 1024LL * 1024 * 1024;
    UpdateLimits no_size_cap;
    // Lifts the size cap far above any real disk, so that the free-space check is the one that
    // refuses the archive.
    no_size_cap.max_archive_bytes = std::numeric_limits<qint64>::max() / 2;
    HttpRoute trickle = bodyRoute(QByteArray(2000, 'z'));
    trickle.trickle_ms = 10;  // about 100 bytes per second, each byte well within the idle time
    UpdateLimits rate;
    // At 1024 bytes per second a 500 ms window calls for 512 bytes, while the trickle brings about
    // 50. Without this limit the 2000 bytes would take some 20 seconds and then succeed.
    rate.min_rate_bytes = 1024;
    rate.rate_window_ms = 500;
    const Case cases[] = {
        {"announced size over the limit (10^12)", huge, UpdateLimits(), "limit"},
        {"announced size over the free space", beyond_disk, no_size_cap, "free"},
        {"a body slower than the minimum rate", trickle, rate, "bytes per second"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.setRoute(QStringLiteral("/new.zip"), c.route);
        // Limits are given at construction, so each case builds its own client.
        const UpdateVersion client(patient, c.limits);
        QElapsedTimer t;
        t.start();
        const UpdateDownloadResult r = client.downloadServerVersion(m_server.url("/new.zip"), m_dir);
        EXPECT_LT(t.elapsed(), HANG_MS);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.contains(QLatin1String(c.error))) << qPrintable(r.error);
        EXPECT_TRUE(filesInDir().isEmpty());
    }
}

TEST(UpdateClientNames, ArchiveNameAndDescriptionAddress)
{
    struct Case {
        const char* url;
        const char* name;
        const char* desc;
    };
    // A slash inside the query does not separate folders: ?token=a/b still gives trv.zip and
    // /dl/desc.md. An empty name means the address offers no acceptable archive, yet the
    // description address is still formed. For /files/.. the dots are not followed upwards, so
    // desc.md stays under /files/.
    const Case cases[] = {
        {"http://h:8383/files/trv.zip", "trv.zip", "http://h:8383/files/desc.md"},
        {"http://h/dl/trv.zip?token=a/b", "trv.zip", "http://h/dl/desc.md"},
        {"http://h/trv.zip", "trv.zip", "http://h/desc.md"},
        {"http://h/files/", "", "http://h/files/desc.md"},
        {"http://h/files/..", "", "http://h/files/desc.md"},
        {"http://h", "", "http://h/desc.md"},
        {"http://h/TRV.ZIP", "TRV.ZIP", "http://h/desc.md"},
        // Only a zip archive, and never under the name of one of the tool's own files.
        {"http://h/setup.exe", "", "http://h/desc.md"},
        {"http://h/production.sqlite3", "", "http://h/desc.md"},
        {"http://h/line.csv", "", "http://h/desc.md"},
        {"http://h/TRV470x%20Download%20Tool.ini", "", "http://h/desc.md"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UpdateVersion::archiveFileName(QString::fromUtf8(c.url)), QString::fromUtf8(c.name)) << c.url;
        EXPECT_EQ(UpdateVersion::descriptionUrl(QString::fromUtf8(c.url)), QString::fromUtf8(c.desc)) << c.url;
    }
}

} // namespace
