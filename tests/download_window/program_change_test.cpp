// A program file changed on disk since it was loaded: the download burns the new program, and
// before the burn the program panel shows its size and checksum and the log names the change.
#include "download_window_fixture.h"

#include <QDateTime>

namespace {

// Moves the file's modification time, as a new build would.
void touch(const QString& path, int seconds)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(seconds), QFileDevice::FileModificationTime));
}

} // namespace

class ProgramChangeTest : public DownloadWindowTest {
protected:
    QString panelText()
    {
        QTextDocument doc;
        doc.setHtml(f().pgImageLabel->text());
        return doc.toPlainText();
    }
    QStringList changeLines()
    {
        return pane().filter(QStringLiteral("The program file changed and was loaded again:"));
    }
};

TEST_F(ProgramChangeTest, ALongerBuildIsShownAndLoggedBeforeItIsBurned)
{
    startWindow();
    const QString path = writeHex(QStringLiteral("lamp.hex"), 0, program(16));
    loadProgram(path);
    f().dldModeCBox->setCurrentIndex(DLD_CHIP_ONLY);
    flush();
    const quint32 old_crc = app().cur_project->program_file.pg_crc;
    const QString old_panel = panelText();
    EXPECT_TRUE(old_panel.contains(QStringLiteral("0x10"))) << old_panel.toStdString();
    downloadOnce();
    ASSERT_EQ(resultText(), QStringLiteral("Success!"));
    EXPECT_TRUE(changeLines().isEmpty());

    // A longer build over the same file.
    writeHex(QStringLiteral("lamp.hex"), 0, program(40));
    touch(path, 5);
    vexasim::insertChip(4710);
    downloadOnce();
    ASSERT_EQ(resultText(), QStringLiteral("Success!"));
    const quint32 new_crc = app().cur_project->program_file.pg_crc;
    ASSERT_NE(new_crc, old_crc);
    EXPECT_EQ(app().cur_project->program_file.pg_size, 80u);
    EXPECT_EQ(panelText(), ProgramFaceCtrl::programSizeText(*app().language, 40, 80, new_crc).remove(QRegularExpression("<[^>]*>")));

    // One line, right after the start line, with both sizes and checksums.
    const QStringList lines = changeLines();
    ASSERT_EQ(lines.size(), 1);
    const auto crc = [](quint32 c) { return QStringLiteral("0x") + QStringLiteral("%1").arg(c, 8, 16, QLatin1Char('0')).toUpper(); };
    EXPECT_TRUE(lines.first().contains(QStringLiteral("Program size: 0x10 words (32 bytes) - CRC: ") + crc(old_crc)
                                       + QStringLiteral(" → Program size: 0x28 words (80 bytes) - CRC: ")
                                       + crc(new_crc)))
        << lines.first().toStdString();
    EXPECT_EQ(pane().indexOf(lines.first()), 1);

    // The chip holds the new program.
    const vexasim::ChipState chip = vexasim::chip();
    ASSERT_GE(chip.otp.size(), 80u);
    EXPECT_EQ(chip.otp[78], 40);

    // The next download of the same file says nothing about a change.
    vexasim::insertChip(4710);
    downloadOnce();
    EXPECT_TRUE(changeLines().isEmpty());
}
