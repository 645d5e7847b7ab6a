// Mode 0 burns the programmer's own copy of the rolling code: right before its burn starts the
// download reads that copy back, and a copy that is not this burn's serial (or cannot be read)
// stops the download before the programmer is told to burn.
#include "download_fixture.h"

#include "burn_log.h"

#include <QTemporaryDir>

#include <functional>

using namespace dldtest;
using simsetup::fault;

namespace {

// Mode 0 with a rolling code: a first chip burns 0010 (the programmer's copy moves on to 0011),
// a new chip waits, and the next burn is to take 0020 (another station took the serials between).
void burnOneThenReserveAnother(ProjectImage& pj, const std::function<DownloadResult(ProjectImage&)>& download)
{
    makeProject(pj, DLD_VEXA_CHIP);
    pj.roll_en = true;
    ASSERT_TRUE(pj.setRollCodeDatas(QStringLiteral("0000 0000 0010")).ok);
    ASSERT_TRUE(download(pj).ok);
    vexasim::insertChip(4710);
    ASSERT_TRUE(pj.setRollCodeDatas(QStringLiteral("0000 0000 0020")).ok);
}

} // namespace

TEST_F(EngineTest, TheProgrammerBurnsOnlyWhenItHoldsTheReservedSerial)
{
    struct Case {
        const char* name;
        vexasim::Fault f;
        QString reason;
    };
    // The programmer acknowledges the new rolling code and keeps the one it had.
    vexasim::Fault kept = fault(vexasim::FaultKind::IgnoredCommand, 0x37);
    const Case cases[] = {
        {"the programmer kept its own copy", kept,
         QStringLiteral("rolling code check: the programmer's rolling code 0000 0000 0011 differs from the reserved "
                        "serial 0000 0000 0020")},
        {"the copy cannot be read", fault(vexasim::FaultKind::NoReply, 0x37, 1),
         QStringLiteral("rolling code check: no answer from the programmer")},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString log_path = dir.filePath(QString::fromLatin1(c.name));
        burnlog::Scope burn_log(log_path);
        vexasim::reset();
        vexa.close();
        ASSERT_EQ(vexa.findAndOpenDevice(), 1);
        ProjectImage pj;
        burnOneThenReserveAnother(pj, [this](ProjectImage& p) { return download(p); });
        vexasim::armFault(c.f);
        const DownloadResult r = download(pj);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.chip_write, DownloadResult::ChipWrite::None);
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(log.plain().mid(log.plain().size() - 2).value(0), QStringLiteral(": => Cause: ") + c.reason);
        EXPECT_EQ(vexasim::received(0x40), 1u);  // the first chip's start only
        EXPECT_EQ(vexasim::chip().burn_count, 0);
        const QList<burnlog::Entry> burns = burnlog::read(log_path);
        ASSERT_EQ(burns.size(), 1);
        EXPECT_EQ(burns[0].how, QStringLiteral("vexa"));
        EXPECT_EQ(burns[0].code, QStringLiteral("000000001000"));
    }
}

TEST_F(EngineTest, TheReasonForADifferentCopyIsInTheOperatorsLanguage)
{
    ProjectImage pj;
    burnOneThenReserveAnother(pj, [this](ProjectImage& p) { return download(p); });
    DownloadEngine zh_engine(vexa, testcommon::chinese(), guard);
    vexasim::armFault(fault(vexasim::FaultKind::IgnoredCommand, 0x37));
    ASSERT_TRUE(zh_engine.startDownload());
    const DownloadResult r = zh_engine.downloadRun(pj);
    EXPECT_EQ(r.reason_text,
              QStringLiteral("核对 VEXA 滚码：VEXA 中的滚码 0000 0000 0011 与预留的序列号 0000 0000 0020 不同"));
}
