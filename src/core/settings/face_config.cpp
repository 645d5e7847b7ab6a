#include "settings/face_config.h"

#include "settings/face_config_defaults.h"

#include "fun/atomic_file.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>
#include <QRegularExpression>
#include <QTextCodec>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

namespace {

// Largest settings file read. The file holds 31 short values (about 1 KiB).
constexpr qint64 SETTINGS_FILE_MAX = 1024 * 1024;

int indexOfKey(const QString& key)
{
    // Built once from the defaults. The positions also fit the live table because its rows are
    // never added, removed or reordered.
    static const QHash<QString, int> index = [] {
        QHash<QString, int> h;
        const FaceConfigTable& defaults = faceConfigDefaults();
        for (int i = 0; i < defaults.size(); ++i)
            h.insert(defaults.at(i).first, i);
        return h;
    }();
    return index.value(key, -1);
}

bool isWholeNumber(double d)
{
    return std::isfinite(d) && std::floor(d) == d;
}

// JSON has a single number type, so the variant type is chosen by value: 3 becomes an int,
// 3000000000 a qlonglong and 2.5 stays a double.
QVariant toVariant(const QJsonValue& v)
{
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (isWholeNumber(d)) {
            if (d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max())
                return QVariant(static_cast<int>(d));
            // The limit lies just under 2^63, about 9.223e18; casting a double beyond that to
            // qlonglong is undefined.
            if (std::fabs(d) < 9.2e18)
                return QVariant(static_cast<qlonglong>(d));
        }
        return QVariant(d);
    }
    return v.toVariant();
}

// A decimal integer with an optional sign; blanks around it are allowed.
bool parseDecimal(const QString& text, qlonglong* out)
{
    // The whole text must be one number, so "12 px" and "2.5" fail. A number too large for
    // qlonglong matches but fails in the conversion, and *out then stays untouched.
    static const QRegularExpression re(QStringLiteral("^\\s*([+-]?[0-9]+)\\s*$"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return false;
    bool ok = false;
    const qlonglong v = m.captured(1).toLongLong(&ok, 10);
    if (ok)
        *out = v;
    return ok;
}

// Fractions in JSON numbers are cut towards zero (2.9 gives 2), while text must be a whole number,
// so "2.9" fails. Values beyond the int range fail instead of wrapping, and *out is written only
// on success.
bool jsonToInt(const QJsonValue& v, int* out)
{
    if (v.isBool()) {
        *out = v.toBool() ? 1 : 0;
        return true;
    }
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (!std::isfinite(d) || d < std::numeric_limits<int>::min()
            || d > std::numeric_limits<int>::max())
            return false;
        *out = static_cast<int>(d);
        return true;
    }
    if (v.isString()) {
        qlonglong n = 0;
        if (!parseDecimal(v.toString(), &n) || n < std::numeric_limits<int>::min()
            || n > std::numeric_limits<int>::max())
            return false;
        *out = static_cast<int>(n);
        return true;
    }
    return false;
}

bool jsonToBool(const QJsonValue& v, bool* out)
{
    if (v.isBool()) {
        *out = v.toBool();
        return true;
    }
    if (v.isDouble()) {
        *out = v.toDouble() != 0.0;
        return true;
    }
    if (v.isString()) {
        const QString s = v.toString().trimmed();
        qlonglong n = 0;
        // Numbers in text count as in JSON, so "0" is false and "-3" is true. Apart from those,
        // only the words true and false are known; "yes" fails and lets getBool use the default.
        if (parseDecimal(s, &n)) {
            *out = n != 0;
            return true;
        }
        if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
            *out = true;
            return true;
        }
        if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
            *out = false;
            return true;
        }
    }
    return false;
}

bool jsonToString(const QJsonValue& v, QString* out)
{
    if (v.isString()) {
        *out = v.toString();
        return true;
    }
    if (v.isDouble()) {
        // Whole numbers print without a fraction or exponent, and others use the shortest digits
        // that read back as the same double. Null, arrays and objects have no text form and fail.
        const double d = v.toDouble();
        *out = isWholeNumber(d) && std::fabs(d) < 9.2e18
                   ? QString::number(static_cast<qlonglong>(d))
                   : QString::number(d, 'g', QLocale::FloatingPointShortest);
        return true;
    }
    if (v.isBool()) {
        *out = v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        return true;
    }
    return false;
}

// Fixed for all platforms, so the same settings give the same bytes everywhere.
const char* const kLineEnd = "\r\n";

void appendIndent(QByteArray& out, int level)
{
    out.append(QByteArray(level * 4, ' '));
}

void appendString(QByteArray& out, const QString& s)
{
    static const char hex[] = "0123456789abcdef";
    out.append('"');
    for (const QChar ch : s) {
        const ushort u = ch.unicode();
        switch (u) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        default:
            if (u < 0x20 || u >= 0x7f) {
                // Characters beyond the basic plane arrive here as their two surrogates.
                out.append("\\u");
                out.append(hex[(u >> 12) & 0xf]);
                out.append(hex[(u >> 8) & 0xf]);
                out.append(hex[(u >> 4) & 0xf]);
                out.append(hex[u & 0xf]);
            } else {
                out.append(static_cast<char>(u));
            }
        }
    }
    out.append('"');
}

void appendValue(QByteArray& out, const QJsonValue& v, int level);

// Members are written in list order, which keeps the settings in the order of the defaults; a
// QJsonObject would not preserve it. The level is that of the closing brace, and members sit one
// level deeper. The caller has already written whatever stands before the opening brace.
void appendMembers(QByteArray& out, const QList<QPair<QString, QJsonValue>>& members, int level)
{
    if (members.isEmpty()) {
        out.append("{}");
        return;
    }
    out.append('{');
    out.append(kLineEnd);
    for (int i = 0; i < members.size(); ++i) {
        appendIndent(out, level + 1);
        appendString(out, members.at(i).first);
        out.append(": ");
        appendValue(out, members.at(i).second, level + 1);
        // JSON allows no comma after the last member.
        if (i + 1 < members.size())
            out.append(',');
        out.append(kLineEnd);
    }
    appendIndent(out, level);
    out.append('}');
}

void appendValue(QByteArray& out, const QJsonValue& v, int level)
{
    switch (v.type()) {
    case QJsonValue::Bool:
        out.append(v.toBool() ? "true" : "false");
        break;
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // Whole numbers are written as integers because the 'g' format can switch to an exponent.
        // Infinity and NaN have no JSON form and become null.
        if (isWholeNumber(d) && std::fabs(d) < 9.2e18)
            out.append(QByteArray::number(static_cast<qlonglong>(d)));
        else if (std::isfinite(d))
            out.append(QString::number(d, 'g', QLocale::FloatingPointShortest).toLatin1());
        else
            out.append("null");
        break;
    }
    case QJsonValue::String:
        appendString(out, v.toString());
        break;
    case QJsonValue::Array: {
        const QJsonArray a = v.toArray();
        if (a.isEmpty()) {
            out.append("[]");
            break;
        }
        out.append('[');
        out.append(kLineEnd);
        for (int i = 0; i < a.size(); ++i) {
            appendIndent(out, level + 1);
            appendValue(out, a.at(i), level + 1);
            if (i + 1 < a.size())
                out.append(',');
            out.append(kLineEnd);
        }
        appendIndent(out, level);
        out.append(']');
        break;
    }
    case QJsonValue::Object: {
        const QJsonObject o = v.toObject();
        QList<QPair<QString, QJsonValue>> members;
        for (auto it = o.begin(); it != o.end(); ++it)
            members.append({it.key(), it.value()});
        // Written in the keys' own order: Qt's order of keys holding NUL characters depends on
        // how the object was built, and a file must save the same way each time it is read.
        std::stable_sort(members.begin(), members.end(),
                         [](const QPair<QString, QJsonValue>& a, const QPair<QString, QJsonValue>& b) {
                             return a.first < b.first;
                         });
        appendMembers(out, members, level);
        break;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out.append("null");
        break;
    }
}

bool isValidUtf8(const QByteArray& data)
{
    QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
    // Without the codec nothing can be judged, so the decision is left to the JSON parser.
    if (!utf8)
        return true;
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    utf8->toUnicode(data.constData(), data.size(), &state);
    // remainingChars catches a sequence cut off by the end of the data, such as a lone 0xC3 as the
    // last byte.
    return state.invalidChars == 0 && state.remainingChars == 0;
}

// The older form: one "key = value" per line, in the system's code page. Returns the number of
// lines that named a setting of the table.
int applyOldForm(FaceConfigTable& table, const QByteArray& data)
{
    int known = 0;
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    const QString text = QString::fromLocal8Bit(data);
    const QStringList lines = text.split(lineBreak);
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        const int eq = line.indexOf(QLatin1Char('='));
        // Skips lines without '=' and lines with nothing before it. Only the first '=' splits, so
        // "key = a=b" keeps "a=b" as its value.
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        const int idx = indexOfKey(key);
        if (idx < 0)
            continue;
        // Counted before the value is examined: a known key is enough to recognise the old form,
        // even if its value is unusable.
        ++known;
        QJsonValue& slot = table[idx].second;
        // The old form carries no types, so the present value decides how the text is read. If
        // that is null, an array or an object, the type of the default is used instead.
        QJsonValue::Type type = slot.type();
        if (type != QJsonValue::Double && type != QJsonValue::Bool && type != QJsonValue::String)
            type = faceConfigDefaults().at(idx).second.type();
        if (type == QJsonValue::String) {
            slot = value;
        } else {
            // Number and boolean settings both take a decimal integer and store it as a number;
            // getBool later reads any nonzero number as true. Other text leaves the slot as it
            // was.
            qlonglong n = 0;
            if (parseDecimal(value, &n))
                slot = QJsonValue(static_cast<qint64>(n));
        }
    }
    return known;
}

// Reads settings-file content into the table: the JSON form, else the old form. False when the
// content is neither (a damaged file): not blank, no JSON object, and no line of the old form
// names a setting.
bool applyFileContent(FaceConfigTable& table, const QByteArray& data)
{
    QJsonParseError err{};
    // Bytes that are not valid UTF-8 skip the JSON parser and go to the old form, which is decoded
    // with the system's code page.
    const QJsonDocument doc = isValidUtf8(data) ? QJsonDocument::fromJson(data, &err) : QJsonDocument();
    if (!doc.isNull() && err.error == QJsonParseError::NoError && doc.isObject()) {
        // Only keys present in the file are replaced. The table is not reset first, so missing
        // settings keep their current values, and unknown keys are ignored.
        const QJsonObject obj = doc.object();
        for (auto it = obj.begin(); it != obj.end(); ++it) {
            const int idx = indexOfKey(it.key());
            if (idx >= 0)
                table[idx].second = it.value();
        }
        return true;
    }
    // Blank content counts as readable, so an empty settings file is not treated as damaged.
    return applyOldForm(table, data) > 0 || data.trimmed().isEmpty();
}

// A free name beside `path` that says the file there could not be read.
QString damagedName(const QString& path)
{
    const QString base = path + QStringLiteral(".damaged-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = base;
    // exists() follows links and is false for a broken one, hence the separate link test. A second
    // file kept within the same second gets the suffix "-2".
    for (int n = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n)
        name = base + QLatin1Char('-') + QString::number(n);
    return name;
}

} // namespace

// The table of one FaceConfig object, with the lock every operation on it holds.
struct FaceConfig::Store {
    // Not recursive: a method that holds it must not call another that locks, or the thread blocks
    // itself. The helpers in this namespace and serialize() therefore take no lock.
    std::mutex mutex;
    FaceConfigTable table = faceConfigDefaults();
    // Absolute path of the settings file last loaded when it could not be read; it is kept
    // aside before the first save over it.
    QString damaged_path;
};

FaceConfig::FaceConfig() : m_store(std::make_unique<Store>()) {}

FaceConfig::~FaceConfig() = default;

QStringList FaceConfig::keys()
{
    QStringList out;
    for (const auto& member : faceConfigDefaults())
        out.append(member.first);
    return out;
}

bool FaceConfig::hasKey(const QString& key)
{
    return indexOfKey(key) >= 0;
}

QJsonValue FaceConfig::defaultValue(const QString& key)
{
    const int idx = indexOfKey(key);
    return idx < 0 ? QJsonValue(QJsonValue::Undefined) : faceConfigDefaults().at(idx).second;
}

QVariantList FaceConfig::getConfig(const QStringList& keys) const
{
    Store& s = *m_store;
    std::lock_guard<std::mutex> lock(s.mutex);
    QVariantList out;
    for (const QString& key : keys) {
        const int idx = indexOfKey(key);
        if (idx >= 0)
            out.append(toVariant(s.table.at(idx).second));
    }
    return out;
}

QVariant FaceConfig::getConfig(const QString& key) const
{
    // No lock is taken here because getJsonValue takes it. An unknown key gives Undefined there
    // and an invalid QVariant here.
    const QJsonValue v = getJsonValue(key);
    return v.isUndefined() ? QVariant() : toVariant(v);
}

QJsonValue FaceConfig::getJsonValue(const QString& key) const
{
    const int idx = indexOfKey(key);
    if (idx < 0)
        return QJsonValue(QJsonValue::Undefined);
    Store& s = *m_store;
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.table.at(idx).second;
}

// Tries the stored value, then the default, then 0. A stored "abc" thus yields the default, and an
// unknown key yields 0. The stored value itself is not corrected.
int FaceConfig::getInt(const QString& key) const
{
    int out = 0;
    if (jsonToInt(getJsonValue(key), &out))
        return out;
    out = 0;
    jsonToInt(defaultValue(key), &out);
    return out;
}

// Falls back like getInt, ending with false.
bool FaceConfig::getBool(const QString& key) const
{
    bool out = false;
    if (jsonToBool(getJsonValue(key), &out))
        return out;
    out = false;
    jsonToBool(defaultValue(key), &out);
    return out;
}

// Falls back like getInt, ending with an empty string.
QString FaceConfig::getString(const QString& key) const
{
    QString out;
    if (jsonToString(getJsonValue(key), &out))
        return out;
    out.clear();
    jsonToString(defaultValue(key), &out);
    return out;
}

bool FaceConfig::setConfig(const QList<QPair<QString, QVariant>>& values)
{
    Store& s = *m_store;
    std::lock_guard<std::mutex> lock(s.mutex);
    bool any = false;
    for (const auto& kv : values) {
        const int idx = indexOfKey(kv.first);
        if (idx < 0)
            continue;
        s.table[idx].second = QJsonValue::fromVariant(kv.second);
        any = true;
    }
    return any;
}

bool FaceConfig::setConfig(const QString& key, const QVariant& value)
{
    return setConfig(QList<QPair<QString, QVariant>>{{key, value}});
}

// Takes no lock itself, because toJsonBytes and saveToFile call it with the mutex already held. No
// line break follows the last brace.
QByteArray FaceConfig::serialize(const QList<QPair<QString, QJsonValue>>& members)
{
    QByteArray out;
    appendMembers(out, members, 0);
    return out;
}

QByteArray FaceConfig::toJsonBytes() const
{
    Store& s = *m_store;
    std::lock_guard<std::mutex> lock(s.mutex);
    return serialize(s.table);
}

bool FaceConfig::isDamaged() const
{
    Store& s = *m_store;
    std::lock_guard<std::mutex> lock(s.mutex);
    return !s.damaged_path.isEmpty();
}

QString FaceConfig::keepDamagedFile()
{
    Store& s = *m_store;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.damaged_path.isEmpty())
        return QString();
    const QString path = s.damaged_path;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        s.damaged_path.clear();
        return QString();
    }
    const QString kept = damagedName(path);
    if (!QFile::rename(path, kept))
        return QString();
    std::fprintf(stderr, "settings: %s could not be read; it is kept as %s\n", QFile::encodeName(path).constData(),
                 QFile::encodeName(kept).constData());
    s.damaged_path.clear();
    return kept;
}

bool FaceConfig::saveToFile(const QString& path) const
{
    Store& s = *m_store;
    std::lock_guard<std::mutex> lock(s.mutex);
    const QByteArray bytes = serialize(s.table);
    // A folder, pipe or device standing at the path (or behind a link there) is never replaced.
    const QFileInfo target(path);
    if (target.exists() && !target.isFile())
        return false;
    // A settings file that could not be read is kept beside itself before it is first
    // overwritten, so the project, program path and rolling code it held are not lost.
    if (!s.damaged_path.isEmpty() && target.absoluteFilePath() == s.damaged_path
        && (target.exists() || target.isSymLink())) {
        const QString kept = damagedName(path);
        if (!QFile::rename(path, kept)) {
            std::fprintf(stderr, "settings: %s could not be read and cannot be kept aside; it is not overwritten\n",
                         QFile::encodeName(path).constData());
            return false;
        }
        std::fprintf(stderr, "settings: %s could not be read; it is kept as %s and a new file is written\n",
                     QFile::encodeName(path).constData(), QFile::encodeName(kept).constData());
        s.damaged_path.clear();
    }
    // Written beside the target and renamed over it only when complete, so a failed or
    // interrupted save leaves the previous settings file intact.
    return writeFileAtomically(path, bytes);
}

bool FaceConfig::loadFromFile(const QString& path)
{
    Store& s = *m_store;
    std::lock_guard<std::mutex> lock(s.mutex);
    s.damaged_path.clear();
    // Only a regular file is opened: a pipe would block the reader, a device never end.
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.read(SETTINGS_FILE_MAX + 1);
    if (file.error() != QFileDevice::NoError)
        return false;
    if (data.size() > SETTINGS_FILE_MAX) {
        s.damaged_path = info.absoluteFilePath();
        return false;
    }
    if (!applyFileContent(s.table, data))
        s.damaged_path = info.absoluteFilePath();
    return true;
}

bool FaceConfig::loadFromBytes(const QByteArray& data)
{
    Store& s = *m_store;
    std::lock_guard<std::mutex> lock(s.mutex);
    return applyFileContent(s.table, data);
}

void FaceConfig::resetToDefaults()
{
    Store& s = *m_store;
    std::lock_guard<std::mutex> lock(s.mutex);
    s.table = faceConfigDefaults();
    s.damaged_path.clear();
}
