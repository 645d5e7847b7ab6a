#include "arguments.h"

#include <QCoreApplication>
#include <QTextCodec>

namespace {

constexpr int UTF8_MIB = 106;

// UTF-8 that keeps bytes which are no UTF-8: such a byte b becomes the lone surrogate
// U+DC00 + b (b is 0x80 to 0xFF) and encodes back to b. Sequences that are not strict UTF-8
// (overlong forms, encoded surrogates, code points above U+10FFFF) are taken byte by byte, so
// decoding and encoding again always gives the original bytes.
class ByteKeepingUtf8Codec final : public QTextCodec {
public:
    QByteArray name() const override { return QByteArrayLiteral("UTF-8, bytes kept"); }
    int mibEnum() const override { return -UTF8_MIB; }

protected:
    QString convertToUnicode(const char* in, int length, ConverterState*) const override
    {
        QString out;
        out.reserve(length);
        const auto* p = reinterpret_cast<const uchar*>(in);
        int i = 0;
        while (i < length) {
            const uchar b = p[i];
            if (b < 0x80) {
                out.append(QChar(b));
                ++i;
                continue;
            }
            int more = 0;
            uint cp = 0;
            uint min = 0;
            if (b >= 0xC2 && b <= 0xDF) {
                more = 1;
                cp = b & 0x1Fu;
                min = 0x80;
            } else if (b >= 0xE0 && b <= 0xEF) {
                more = 2;
                cp = b & 0x0Fu;
                min = 0x800;
            } else if (b >= 0xF0 && b <= 0xF4) {
                more = 3;
                cp = b & 0x07u;
                min = 0x10000;
            }
            bool valid = more > 0 && i + more < length;
            for (int k = 1; valid && k <= more; ++k) {
                const uchar c = p[i + k];
                valid = (c & 0xC0) == 0x80;
                cp = (cp << 6) | (c & 0x3Fu);
            }
            valid = valid && cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
            if (!valid) {
                out.append(QChar(ushort(0xDC00 + b)));
                ++i;
                continue;
            }
            if (cp > 0xFFFF) {
                out.append(QChar(QChar::highSurrogate(cp)));
                out.append(QChar(QChar::lowSurrogate(cp)));
            } else {
                out.append(QChar(ushort(cp)));
            }
            i += more + 1;
        }
        return out;
    }

    QByteArray convertFromUnicode(const QChar* in, int length, ConverterState* state) const override
    {
        QByteArray out;
        out.reserve(length);
        for (int i = 0; i < length; ++i) {
            const ushort u = in[i].unicode();
            if (u < 0x80) {
                out.append(char(u));
            } else if (u < 0x800) {
                out.append(char(0xC0 | (u >> 6)));
                out.append(char(0x80 | (u & 0x3F)));
            } else if (QChar::isHighSurrogate(u) && i + 1 < length && in[i + 1].isLowSurrogate()) {
                const uint cp = QChar::surrogateToUcs4(u, in[i + 1].unicode());
                ++i;
                out.append(char(0xF0 | (cp >> 18)));
                out.append(char(0x80 | ((cp >> 12) & 0x3F)));
                out.append(char(0x80 | ((cp >> 6) & 0x3F)));
                out.append(char(0x80 | (cp & 0x3F)));
            } else if (u >= 0xDC80 && u <= 0xDCFF) {
                out.append(char(u - 0xDC00));  // a byte kept from a file name
            } else if (QChar::isSurrogate(u)) {
                out.append('?');
                if (state)
                    ++state->invalidChars;
            } else {
                out.append(char(0xE0 | (u >> 12)));
                out.append(char(0x80 | ((u >> 6) & 0x3F)));
                out.append(char(0x80 | (u & 0x3F)));
            }
        }
        return out;
    }
};

bool keepsBytes()
{
    return QTextCodec::codecForLocale()->mibEnum() == -UTF8_MIB;
}

} // namespace

QStringList decodeArguments()
{
    // Qt takes file names (and, outside Win32, the arguments) in the locale's text; for UTF-8 it
    // would turn a byte that is no UTF-8 into U+FFFD, and the file could not be opened again.
    // Win32 hands over arguments and file names as UTF-16 and has a locale other than UTF-8.
    if (QTextCodec::codecForLocale()->mibEnum() == UTF8_MIB)
        QTextCodec::setCodecForLocale(new ByteKeepingUtf8Codec);  // owned by Qt's codec list
    // Decoded now, with the codec just chosen.
    return QCoreApplication::arguments().mid(1);
}

QByteArray outputText(const QString& text)
{
    return keepsBytes() ? text.toLocal8Bit() : text.toUtf8();
}
