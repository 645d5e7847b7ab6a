// Benchmark: the tool's download of an update archive from a server on the loopback interface,
// against curl fetching the same file from the same server in the same run, and the tool's peak
// memory growth while it downloads.
//
//   bench_update_download [SIZE_MB (200)] [RUNS (3)]
//
// The server runs in a child process (this program with --serve FILE), so its buffers do not
// count in the memory figure. Runs alternate between curl and the tool; medians are reported,
// of the wall time and of the CPU time (user + system) each client used, which a busy machine
// disturbs less.
#include "update/update_version.h"

#include "loopback_http_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Resident set size of this process in KiB, from /proc/self/statm.
long rssKiB()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * 4 : 0;
}

// CPU time (user + system) in ms of this process, or of its waited-for children.
double cpuMs(int who)
{
    rusage u{};
    getrusage(who, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int serve(const QString& file)
{
    LoopbackHttpServer server;
    HttpRoute route;
    route.file = file;
    server.setRoute(QStringLiteral("/big.zip"), route);
    if (!server.start())
        return 1;
    std::printf("%u\n", server.port());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

bool writeArchive(const QString& path, qint64 bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (char& c : block) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    for (qint64 done = 0; done < bytes; done += block.size())
        if (f.write(block.constData(), std::min<qint64>(block.size(), bytes - done)) < 0)
            return false;
    return f.flush();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("--serve"))
        return serve(args[2]);

    const qint64 size_mb = args.size() > 1 ? args[1].toLongLong() : 200;
    const int runs = args.size() > 2 ? args[2].toInt() : 3;
    QTemporaryDir tmp;
    const QString source = tmp.filePath(QStringLiteral("big.zip"));
    if (!tmp.isValid() || size_mb <= 0 || runs <= 0 || !writeArchive(source, size_mb << 20)) {
        std::fprintf(stderr, "usage: bench_update_download [SIZE_MB] [RUNS]\n");
        return 2;
    }

    QProcess server;
    server.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve"), source});
    if (!server.waitForReadyRead(10000)) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    const QString url = QStringLiteral("http://127.0.0.1:%1/big.zip").arg(server.readLine().trimmed().toInt());
    QDir().mkpath(tmp.filePath(QStringLiteral("tool")));

    std::vector<double> curl_ms, tool_ms, curl_cpu, tool_cpu;
    long peak_growth_kib = 0;
    for (int run = 0; run < runs; ++run) {
        const QString curl_out = tmp.filePath(QStringLiteral("curl.zip"));
        QElapsedTimer t;
        const double children_before = cpuMs(RUSAGE_CHILDREN);
        t.start();
        const int rc = QProcess::execute(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), curl_out, url});
        curl_ms.push_back(t.nsecsElapsed() / 1e6);
        curl_cpu.push_back(cpuMs(RUSAGE_CHILDREN) - children_before);
        if (rc != 0 || QFileInfo(curl_out).size() != (size_mb << 20)) {
            std::fprintf(stderr, "curl failed (%d)\n", rc);
            return 1;
        }
        QFile::remove(curl_out);

        const long base = rssKiB();
        std::atomic<long> peak{base};
        std::atomic<bool> sampling{true};
        std::thread sampler([&] {
            while (sampling) {
                peak = std::max(peak.load(), rssKiB());
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        const double self_before = cpuMs(RUSAGE_SELF);
        t.restart();
        const UpdateVersion client(ToolConfig::read().update_limits);
        const UpdateDownloadResult r = client.downloadServerVersion(url, tmp.filePath(QStringLiteral("tool")));
        tool_ms.push_back(t.nsecsElapsed() / 1e6);
        sampling = false;
        sampler.join();
        tool_cpu.push_back(cpuMs(RUSAGE_SELF) - self_before);  // includes the memory sampler's few wake-ups
        if (!r.ok || QFileInfo(r.path).size() != (size_mb << 20)) {
            std::fprintf(stderr, "the tool's download failed: %s\n", qPrintable(r.error));
            return 1;
        }
        QFile::remove(r.path);
        peak_growth_kib = std::max(peak_growth_kib, peak.load() - base);
        std::printf("run %d: curl %.1f ms (cpu %.1f ms), tool %.1f ms (cpu %.1f ms), tool memory growth %.1f MB\n", run + 1,
                    curl_ms.back(), curl_cpu.back(), tool_ms.back(), tool_cpu.back(), (peak.load() - base) / 1024.0);
    }
    server.closeWriteChannel();
    server.waitForFinished(5000);

    const double c = median(curl_ms), d = median(tool_ms);
    std::printf("%lld MB archive, %d runs (medians): curl %.1f ms (%.0f MB/s), tool %.1f ms (%.0f MB/s), "
                "tool / curl = %.2f (goal <= 1.3); cpu time curl %.1f ms, tool %.1f ms (%.2f); "
                "peak memory growth %.1f MB (goal < 10 MB)\n",
                size_mb, runs, c, size_mb * 1000.0 / c, d, size_mb * 1000.0 / d, d / c, median(curl_cpu), median(tool_cpu),
                median(tool_cpu) / median(curl_cpu), peak_growth_kib / 1024.0);
    return 0;
}
