// Test entry: a QApplication on the offscreen platform so that GUI and event-loop tests can run
// headless. Each test process gets a private runtime folder, so the device claims of test
// processes that CTest runs side by side (on the same simulated device paths) never collide;
// child processes started by a test inherit it. The serial store of the burns a test makes is a
// file in that folder too (TRV_STORE), never the user's own store.
#include <QApplication>
#include <QDir>
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QString own_runtime_dir;
    if (qEnvironmentVariableIsEmpty("TRV_TEST_KEEP_RUNTIME_DIR")) {
        std::string tmpl = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/trv-test-XXXXXX";
        if (char* dir = mkdtemp(tmpl.data())) {
            qputenv("XDG_RUNTIME_DIR", dir);
            own_runtime_dir = QString::fromLocal8Bit(dir);
            qputenv("TRV_TEST_KEEP_RUNTIME_DIR", "1");  // children share the parent's folder
            if (qEnvironmentVariableIsEmpty("TRV_STORE"))
                qputenv("TRV_STORE", QByteArray("sqlite://") + QByteArray(dir) + "/production.sqlite3");
        }
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    if (!own_runtime_dir.isEmpty())
        QDir(own_runtime_dir).removeRecursively();
    return rc;
}
