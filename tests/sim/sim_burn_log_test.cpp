// The burn log: a line for every rolling code a chip takes, however it was burned, and whole
// lines from several processes writing to one file at once.
#include "burn_log.h"
#include "vexasim_control.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/wait.h>
#include <unistd.h>

using namespace vexasim;

namespace {

// The programmer's current project: one small program, rolling code 0x0100 at word 0x7FC (step 1).
void storeRollingProject()
{
    StoredProject pj;
    pj.number = 1;
    pj.name = "log";
    pj.finished = true;
    pj.option = 0x14;  // chip version 1, rolling code on
    pj.config = {0x66, 0x12, 0x00};  // factory ID 4710
    pj.programs = {std::vector<uint8_t>(64, 0x12)};
    pj.program_addrs = {0};
    pj.roll.present = true;
    pj.roll.addr = 0x7FC;
    pj.roll.step = 1;
    pj.roll.code = {0x00, 0x01};
    putProject(pj);
}

// Offline burns of `n` chips, a new chip for each.
int offlineBurns(int n)
{
    int ok = 0;
    for (int i = 0; i < n; ++i) {
        insertChip(4710);
        ok += offlineBurn() ? 1 : 0;
    }
    return ok;
}

} // namespace

TEST(SimBurnLog, EachRollingCodeAChipTakesIsOneWholeLineFromEveryProcess)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("burns.log"));
    burnlog::Scope scope(path);
    reset();
    setBurnBlockMs(0);
    storeRollingProject();
    ASSERT_EQ(offlineBurns(1), 1);
    QList<burnlog::Entry> burns = burnlog::read(path);
    ASSERT_EQ(burns.size(), 1);
    EXPECT_EQ(burns[0].how, QStringLiteral("offline"));
    EXPECT_EQ(burns[0].area, 0);
    EXPECT_EQ(burns[0].addr, 0x7FC);
    EXPECT_EQ(burns[0].code, QStringLiteral("0001"));
    EXPECT_EQ(burns[0].pid, qint64(::getpid()));
    EXPECT_EQ(burns[0].programmer.toStdString(), deviceSerial(firstProgrammer()));
    EXPECT_TRUE(burns[0].time.endsWith(QLatin1Char('Z')));

    // A chip whose rolling-code words are used already takes nothing: no line.
    ChipState used = chip();
    insertChipState(used);
    EXPECT_FALSE(offlineBurn());
    EXPECT_EQ(burnlog::read(path).size(), 1);

    // Two processes burning at once: every line whole, each process's codes in its own order.
    constexpr int kEach = 150;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(offlineBurns(kEach) == kEach ? 0 : 1);
    EXPECT_EQ(offlineBurns(kEach), kEach);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    burns = burnlog::read(path);
    ASSERT_EQ(burns.size(), 1 + 2 * kEach);
    int from_child = 0;
    for (const burnlog::Entry& e : burns) {
        EXPECT_EQ(e.area, 0);
        EXPECT_EQ(e.code.size(), 4) << e.code.toStdString();
        if (e.pid == qint64(child))
            ++from_child;
    }
    EXPECT_EQ(from_child, kEach);
    // Both processes went on from the same copy of the programmer: each code came twice, which
    // is what the log is there to count.
    EXPECT_EQ(burnlog::duplicates(burns), kEach);
}
