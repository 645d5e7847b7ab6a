/*
 * Turns unit records into CSV lines and appends them to a record file. open() reads the start of
 * an existing file and takes the layout from its header; append() then writes rows in that layout,
 * so one file keeps one set of columns, while an empty file gets the full one. csvLine() and the
 * small text helpers are static and need no open file, so other code can build the same text from
 * them.
 */
#include "ledger/record_csv.h"

#include "platform/platform.h"

#include <QFile>
#include <QStringList>

const QString RecordCsv::HEADER_WITHOUT_TRACE =
    QStringLiteral("time,station,programmer,programmer_path,operator,project,chip,mode,roll_data,pg_crc,result,reason,seconds");
const QString RecordCsv::HEADER =
    RecordCsv::HEADER_WITHOUT_TRACE + QStringLiteral(",tool_version,firmware,chip_id,job,work_order,lot,site_cycles,serial_text");
const QString RecordCsv::HEADER_WITHOUT_PATH =
    QStringLiteral("time,station,programmer,operator,project,chip,mode,roll_data,pg_crc,result,reason,seconds");

namespace {

// The first line of a file is `header`, whole.
bool beginsWith(const QByteArray& first, const QString& header)
{
    const QByteArray want = header.toUtf8();
    // The byte after the header counts too, because HEADER starts with the whole of
    // HEADER_WITHOUT_TRACE: in a full file the next byte is a comma, so the shorter header does
    // not match it.
    return first.startsWith(want) && (first.size() == want.size() || first.at(want.size()) == '\n' ||
                                      first.mid(want.size(), 2) == "\r\n");
}

} // namespace

QString RecordCsv::csvField(const QString& text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')) &&
        !text.contains(QLatin1Char('\r')))
        return text;
    // Quotes inside are doubled before the outer ones go on: a"b becomes "a""b".
    return QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

RecordCsv::RecordCsv() = default;
RecordCsv::~RecordCsv() = default;

QString RecordCsv::timeText(const QDateTime& time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

QString RecordCsv::cyclesText(qint64 site_cycles)
{
    return site_cycles > 0 ? QString::number(site_cycles) : QString();
}

QString RecordCsv::csvLine(const UnitRecord& r, Layout layout)
{
    QStringList fields{timeText(r.time), csvField(r.station), csvField(r.programmer)};
    if (layout != Layout::WithoutPath)
        fields << csvField(r.programmer_path);
    fields << csvField(r.op) << csvField(r.project) << csvField(r.chip) << QString::number(r.mode)
           << csvField(r.serial_form.isEmpty() || r.roll_data.isEmpty() ? r.roll_data
                                                                         : QStringLiteral("%1 (%2)").arg(r.serial_form, r.roll_data))
           << pgCrcText(r.pg_crc) << unitResultWord(r.result) << csvField(r.reason)
           << QString::number(r.seconds, 'f', 3);
    if (layout == Layout::Full)
        fields << csvField(r.tool_version) << csvField(r.firmware) << csvField(r.chip_id) << csvField(r.job)
               << csvField(r.work_order) << csvField(r.lot) << cyclesText(r.site_cycles) << csvField(r.serial_text);
    return fields.join(QLatin1Char(','));
}

bool RecordCsv::open(const QString& path, QString* error)
{
    // The former file is let go first and m_file is set again at the very end, so after a failed
    // open() isOpen() is false and append() refuses.
    m_file.reset();
    m_path = path;
    std::string why;
    std::unique_ptr<platform::AppendFile> f = platform::openAppendFile(QFile::encodeName(path).toStdString(), &why);
    if (!f) {
        *error = QStringLiteral("cannot open the record %1: %2").arg(path, QString::fromLocal8Bit(why.c_str()));
        return false;
    }
    const long long size = f->size();
    m_layout = Layout::Full;
    if (size > 0) {
        // Two bytes more than the longest header are read, so that beginsWith() can see the line
        // end behind it, be it \n or \r\n.
        const std::string head = f->readAt(0, std::size_t(HEADER.toUtf8().size()) + 2);
        const QByteArray first = QByteArray::fromStdString(head);
        if (beginsWith(first, HEADER_WITHOUT_PATH)) {
            m_layout = Layout::WithoutPath;
        } else if (beginsWith(first, HEADER_WITHOUT_TRACE)) {
            m_layout = Layout::WithoutTrace;
        } else if (!beginsWith(first, HEADER)) {
            *error = QStringLiteral("%1 is not a production record of this tool (its first line is not \"%2\"); "
                                    "name a new file")
                         .arg(path, HEADER);
            return false;
        }
    }
    m_file = std::move(f);
    return true;
}

bool RecordCsv::append(const UnitRecord& row, QString* error)
{
    if (!m_file) {
        *error = QStringLiteral("the record %1 is not open").arg(m_path);
        return false;
    }
    std::string data;
    // The size is asked anew for each row: it decides whether the header must come first or a
    // missing line end must be made up, so that the row starts on a line of its own.
    const long long size = m_file->size();
    if (size <= 0)
        data = HEADER.toStdString() + '\n';
    else if (m_file->readAt(size - 1, 1) != "\n")
        data = "\n";  // finish a line cut short before
    // The header or the made-up line end goes out in the same append as the row.
    data += csvLine(row, m_layout).toUtf8().toStdString() + '\n';
    if (!m_file->append(data)) {
        *error = QStringLiteral("cannot write the record %1").arg(m_path);
        return false;
    }
    return true;
}
