#include "project/program_file.h"

#include "fun/regular_file.h"
#include "language/language_control.h"
#include "project/project_define.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace {

// Longest record that can pass: length byte, two address bytes, type, 255 data bytes, checksum.
constexpr int HEX_RECORD_MAX = 260;
// Largest HEX text read. A 16 MiB program written as one-byte records needs about 240 MB.
constexpr qint64 HEX_TEXT_READ_MAX = 256LL * 1024 * 1024;

struct HexDigits {
    qint8 v[256];
    constexpr HexDigits() : v()
    {
        for (int i = 0; i < 256; ++i)
            v[i] = -1;
        for (int i = 0; i < 10; ++i)
            v['0' + i] = qint8(i);
        for (int i = 0; i < 6; ++i) {
            v['a' + i] = qint8(10 + i);
            v['A' + i] = qint8(10 + i);
        }
    }
};
constexpr HexDigits HEX_DIGITS;

inline bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Where a HEX text failed: what is wrong and the line (from 1; 0 for the text as a whole).
struct HexFault {
    HexError error = HexError::None;
    int line = 0;
};

// Walks every record of a HEX text with the record rules. For each data record calls
// on_data(absolute address, data, length). Returns false on the first record that fails, with
// its fault in *fault when given. Lines end with LF, CR LF or CR.
template <typename OnData>
bool walkHexRecords(const char* p, const char* end, bool check_crc, OnData&& on_data, HexFault* fault = nullptr)
{
    quint8 rec[HEX_RECORD_MAX];
    quint64 base = 0;
    int line = 0;
    bool after_cr = false;
    auto fail = [&](HexError error) {
        if (fault)
            *fault = {error, line};
        return false;
    };
    // A UTF-8 byte-order mark, as some editors write it, may open the text.
    if (end - p >= 3 && quint8(p[0]) == 0xEF && quint8(p[1]) == 0xBB && quint8(p[2]) == 0xBF)
        p += 3;
    while (p < end) {
        if (after_cr && *p == '\n') {  // the LF of a CR LF
            after_cr = false;
            ++p;
            continue;
        }
        ++line;
        const char* eol = p;
        while (eol < end && *eol != '\n' && *eol != '\r')
            ++eol;
        after_cr = eol < end && *eol == '\r';
        const char* b = p;
        const char* e = eol;
        p = (eol < end) ? eol + 1 : end;
        while (b < e && isBlank(*b))
            ++b;
        while (e > b && isBlank(e[-1]))
            --e;
        if (b == e)
            continue;
        while (b < e && *b == ':')
            ++b;

        int n = 0;
        while (b < e) {
            if (isBlank(*b)) {  // blanks may stand between digit pairs
                ++b;
                continue;
            }
            const int hi = HEX_DIGITS.v[quint8(*b)];
            if (hi < 0)
                return fail(HexError::BadDigit);
            if (b + 1 >= e)
                return fail(HexError::OddDigits);
            const int lo = HEX_DIGITS.v[quint8(b[1])];
            if (lo < 0)
                return fail(isBlank(b[1]) ? HexError::OddDigits : HexError::BadDigit);
            if (n >= HEX_RECORD_MAX)
                return fail(HexError::RecordTooLong);
            rec[n++] = quint8((hi << 4) | lo);
            b += 2;
        }

        if (n < 5)
            return fail(HexError::RecordTooShort);
        if (check_crc && !ProgramFile::checkHexLineCrc(rec, n))
            return fail(HexError::BadChecksum);
        if (rec[0] != n - 5)
            return fail(n - 5 > 255 ? HexError::RecordTooLong : HexError::LengthMismatch);
        const quint32 rec_addr = (quint32(rec[1]) << 8) | rec[2];
        const quint8 type = rec[3];
        const int len = rec[0];
        switch (type) {
        case 0:
            on_data(base + rec_addr, rec + 4, len);
            break;
        case 2:
            if (len != 2)
                return fail(HexError::BadExtendedAddress);
            base = ((quint64(rec[4]) << 8) | rec[5]) * 16;
            break;
        case 4:
            if (len != 2)
                return fail(HexError::BadExtendedAddress);
            base = ((quint64(rec[4]) << 8) | rec[5]) * 65536;
            break;
        default:  // end of file and every other type: ignored, reading goes on
            break;
        }
    }
    return true;
}

// Measures a HEX text: lowest data address and highest end. ok only when every record passes and
// at least one data record exists and the span fits a program.
struct HexSpan {
    bool ok = false;
    quint64 low = 0;
    quint64 high = 0;
    HexFault fault;
};

HexSpan measureHex(const char* p, const char* end)
{
    HexSpan span;
    bool has_data = false;
    quint64 low = ~quint64(0);
    quint64 high = 0;
    const bool ok = walkHexRecords(
        p, end, true,
        [&](quint64 addr, const quint8*, int len) {
            // An empty data record takes part in the span but brings no data of its own.
            if (len > 0)
                has_data = true;
            if (addr < low)
                low = addr;
            if (addr + quint64(len) > high)
                high = addr + quint64(len);
        },
        &span.fault);
    if (!ok)
        return span;
    // The lowest start must be a 32-bit address, and the image must fit the programmer.
    if (!has_data) {
        span.fault.error = HexError::NoData;
        return span;
    }
    if (low > 0xFFFFFFFFu) {
        span.fault.error = HexError::AddressTooHigh;
        return span;
    }
    if (high - low > quint64(PROGRAM_MAX_BYTES)) {
        span.fault.error = HexError::SpanTooLarge;
        return span;
    }
    span.ok = true;
    span.low = low;
    span.high = high;
    return span;
}

// Size and modification time of a file, to tell whether it changed while it was read.
struct FileStamp {
    bool ok = false;
    qint64 size = 0;
    qint64 mtime_ms = 0;
    bool operator==(const FileStamp& o) const { return ok && o.ok && size == o.size && mtime_ms == o.mtime_ms; }
};

FileStamp fileStamp(const QString& path)
{
    QFileInfo fi(path);
    fi.setCaching(false);
    FileStamp st;
    const QDateTime t = fi.lastModified();
    st.ok = fi.exists() && t.isValid();
    st.size = fi.size();
    st.mtime_ms = t.toMSecsSinceEpoch();
    return st;
}

// Reads a whole file of at most `max` bytes into memory. The file is read once, and each reader
// works on that copy, so no memory mapping can fault when a build cuts the file while it is read.
// A file whose size or time changes during the read fails: it was being rewritten.
bool readWholeFileOnce(const QString& path, qint64 max, QByteArray* out)
{
    const FileStamp before = fileStamp(path);
    QFile file(path);
    // A pipe or device named as the program is refused, never read.
    if (!before.ok || before.size > max || !openRegularFile(file))
        return false;
    // Read in place into one buffer (one byte more than the file should hold, to see growth).
    QByteArray data(int(qMin(before.size, max) + 1), Qt::Uninitialized);
    qint64 have = 0;
    for (;;) {
        if (have == data.size()) {
            if (have > max)
                return false;
            data.resize(int(qMin<qint64>(qMax<qint64>(2 * have, 4096), max + 1)));
        }
        const qint64 n = file.read(data.data() + have, data.size() - have);
        if (n < 0 || file.error() != QFileDevice::NoError)
            return false;
        if (n == 0)
            break;
        have += n;
    }
    if (have > max)
        return false;
    data.truncate(int(have));
    if (!(fileStamp(path) == before))
        return false;
    *out = data;
    return true;
}

} // namespace

void ProgramFile::clear()
{
    file_name.clear();
    file_mtime = 0;
    file_fmt.clear();
    pg_addr = 0;
    pg_size = 0;
    pg_crc = 0;
    pg_data.clear();
}

bool ProgramFile::copy(const ProgramFile& other)
{
    if (&other == this)
        return true;
    file_name = other.file_name;
    file_mtime = other.file_mtime;
    file_fmt = other.file_fmt;
    pg_addr = other.pg_addr;
    pg_size = other.pg_size;
    pg_crc = other.pg_crc;
    pg_data = other.pg_data;
    return true;
}

bool ProgramFile::checkHexLineCrc(const quint8* bytes, int n)
{
    if (n < 1)
        return false;
    quint32 sum = 0;
    for (int i = 0; i < n - 1; ++i)
        sum += bytes[i];
    return quint8(0x100 - (sum & 0xFF)) == bytes[n - 1];
}

bool ProgramFile::checkHexLineCrc(const QByteArray& line)
{
    return checkHexLineCrc(reinterpret_cast<const quint8*>(line.constData()), line.size());
}

HexCheckResult ProgramFile::checkHexText(const QByteArray& text)
{
    HexCheckResult r;
    const HexSpan span = measureHex(text.constData(), text.constData() + text.size());
    if (span.ok) {
        r.ok = true;
        r.start_addr = quint32(span.low);
        r.size = quint32(span.high - span.low);
    }
    return r;
}

HexCheckResult ProgramFile::checkHexFile(const QString& path)
{
    QByteArray text;
    if (!readWholeFileOnce(path, HEX_TEXT_READ_MAX, &text))
        return HexCheckResult();
    return checkHexText(text);
}

namespace {

// Second pass: copies each data record to its place; later records overwrite earlier ones.
bool fillHexImage(const char* p, const char* end, const HexSpan& span, QByteArray& image)
{
    image = QByteArray(int(span.high - span.low), '\0');
    char* dst = image.data();
    const quint64 low = span.low;
    const quint64 size = span.high - span.low;
    bool inside = true;
    const bool ok = walkHexRecords(p, end, false, [&](quint64 addr, const quint8* data, int len) {
        if (addr < low || addr - low + quint64(len) > size) {
            inside = false;  // cannot happen after a passing check of the same text
            return;
        }
        if (len > 0)
            std::memcpy(dst + (addr - low), data, size_t(len));
    });
    return ok && inside;
}

} // namespace

HexLoadResult ProgramFile::loadHexText(const QByteArray& text)
{
    HexLoadResult r;
    const char* b = text.constData();
    const char* e = b + text.size();
    const HexSpan span = measureHex(b, e);
    QByteArray image;
    if (!span.ok || !fillHexImage(b, e, span, image)) {
        clear();
        r.error = span.ok ? HexError::Unreadable : span.fault.error;
        r.error_line = span.ok ? 0 : span.fault.line;
        return r;
    }
    file_name.clear();
    file_mtime = 0;
    file_fmt.clear();
    pg_data = image;
    pg_size = quint32(image.size());
    r.ok = true;
    r.start_addr = quint32(span.low);
    return r;
}

HexLoadResult ProgramFile::loadHexFile(const QString& path)
{
    QByteArray text;
    if (!readWholeFileOnce(path, HEX_TEXT_READ_MAX, &text)) {
        clear();
        HexLoadResult r;
        r.error = HexError::Unreadable;
        return r;
    }
    const HexLoadResult r = loadHexText(text);
    if (r.ok)
        setFileName(path);
    return r;
}

bool ProgramFile::loadBinfile(const QString& path)
{
    // A file larger than any program is refused before it is read.
    QByteArray datas;
    if (!readWholeFileOnce(path, PROGRAM_MAX_BYTES, &datas)) {
        clear();
        return false;
    }
    pg_data = datas;
    pg_size = quint32(datas.size());
    setFileName(path);
    return true;
}

ProgramLoadResult ProgramFile::loadProgramFile(const QString& path)
{
    ProgramLoadResult r;
    if (fileExtension(path) == QLatin1String(".hex")) {
        const HexLoadResult h = loadHexFile(path);
        r.ok = h.ok;
        if (h.ok)
            r.start_addr = h.start_addr;
        r.hex_error = h.error;
        r.hex_error_line = h.error_line;
    } else {
        r.ok = loadBinfile(path);
    }
    return r;
}

QString ProgramFile::hexErrorText(HexError error, int line, const LanguageControl& language)
{
    const char* key = nullptr;
    switch (error) {
    case HexError::None: return QString();
    case HexError::Unreadable: key = "HEX_ERR_READ"; break;
    case HexError::BadDigit: key = "HEX_ERR_DIGIT"; break;
    case HexError::OddDigits: key = "HEX_ERR_ODD"; break;
    case HexError::RecordTooLong: key = "HEX_ERR_LONG"; break;
    case HexError::BadChecksum: key = "HEX_ERR_CHECKSUM"; break;
    case HexError::RecordTooShort: key = "HEX_ERR_SHORT"; break;
    case HexError::LengthMismatch: key = "HEX_ERR_LENGTH"; break;
    case HexError::BadExtendedAddress: key = "HEX_ERR_EXT_ADDR"; break;
    case HexError::NoData: key = "HEX_ERR_NO_DATA"; break;
    case HexError::AddressTooHigh: key = "HEX_ERR_ADDR"; break;
    case HexError::SpanTooLarge: key = "HEX_ERR_SPAN"; break;
    }
    const QString what = language.getStr(key);
    if (line <= 0)
        return what;
    return language.getStr("HEX_ERR_LINE").replace(QLatin1String("%d"), QString::number(line)).replace(
        QLatin1String("%s"), what);
}

QString ProgramFile::fileExtension(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    int first = 0;
    while (first < name.size() && name.at(first) == QLatin1Char('.'))
        ++first;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < first)
        return QString();
    return name.mid(dot).toLower();
}

double ProgramFile::fileModTime(const QString& path, bool* ok)
{
    QFileInfo fi(path);
    fi.setCaching(false);
    const QDateTime t = fi.lastModified();
    *ok = fi.exists() && t.isValid();
    return *ok ? double(t.toMSecsSinceEpoch()) / 1000.0 : 0.0;
}

bool ProgramFile::setFileName(const QString& path)
{
    bool ok = false;
    const double mtime = fileModTime(path, &ok);
    if (!ok) {
        file_name.clear();
        file_mtime = 0;
        file_fmt.clear();
        return false;
    }
    file_mtime = mtime;
    file_fmt = fileExtension(path);
    const QString rel = QDir::current().relativeFilePath(path);
    file_name = rel.isEmpty() ? path : rel;
    return true;
}

QString ProgramFile::getAbsFileName() const
{
    if (file_name.isEmpty())
        return file_name;
    const QString abs = QDir::cleanPath(QDir::current().absoluteFilePath(file_name));
    return abs.isEmpty() ? file_name : abs;
}

QString ProgramFile::getRelFileName() const
{
    if (file_name.isEmpty())
        return file_name;
    const QString rel = QDir::current().relativeFilePath(file_name);
    return rel.isEmpty() ? file_name : rel;
}

bool ProgramFile::setProgramAddr(qint64 addr)
{
    if (addr < 0 || addr > 0xFFFFFFFFLL)
        return false;
    pg_addr = quint32(addr);
    return true;
}

void ProgramFile::setProgramCrc(std::optional<qint64> crc)
{
    if (!crc || *crc < 0)
        pg_crc = program_crc.calcProgramCrc(pg_data);
    else
        pg_crc = quint32(*crc);
}

ProgramReloadResult ProgramFile::reloadProgramFile()
{
    ProgramReloadResult r;
    if (!isLoadFile())
        return r;
    const QString abs = getAbsFileName();
    bool ok = false;
    const double mtime = fileModTime(abs, &ok);
    if (!ok) {
        clear();
        return r;
    }
    if (mtime == file_mtime && isDataExist()) {
        r.ok = true;
        r.reread = false;
        return r;
    }
    const quint32 addr = pg_addr;
    if (!loadProgramFile(abs).ok) {
        clear();
        return r;
    }
    pg_addr = addr;
    r.ok = true;
    r.reread = true;
    return r;
}

QByteArray ProgramFile::encodeDatas(const QByteArray& datas, quint8 key)
{
    QByteArray out(datas.size(), '\0');
    quint8 encode_key = key;
    const int n = datas.size();
    for (int i = 0; i < n; ++i) {
        out[i] = char(quint8(datas.at(i)) ^ encode_key);
        // Step of the key register: once its lowest bit is 1 it becomes 0 and stays there.
        if (encode_key & 1)
            encode_key = quint8((encode_key >> 1) & 0x80);
        else
            encode_key = quint8(encode_key >> 1);
    }
    return out;
}

QByteArray ProgramFile::getEncodeDatas() const
{
    return encodeDatas(pg_data, PROJECT_CONFIG_ENCODE_KEY);
}

void ProgramFile::setDatasDecode(const QByteArray& datas)
{
    pg_data = encodeDatas(datas, PROJECT_CONFIG_ENCODE_KEY);
    setProgramCrc();
}
