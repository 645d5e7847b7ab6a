// Fuzz target: the settings loader, both forms (JSON, and the older key = value lines read when
// the content is no JSON object), and the restore of the edit project from what was loaded.
#include "fuzz_catalogue.h"
#include "project/project_image.h"
#include "settings/face_config.h"

#include <QByteArray>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray content = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    // Qt 5.15's JSON parser itself leaks on objects whose member names hold NUL characters; such
    // inputs are left to the unit tests of damaged files.
    if (content.contains('\0') || content.contains("\\u0000"))
        return 0;
    FaceConfig cfg;
    cfg.resetToDefaults();
    (void)cfg.loadFromBytes(content);

    // Whatever was read, the table saves as the settings file's form: pure ASCII, CR LF, all
    // 31 keys in order; and that file reads back to the same table.
    const QByteArray saved = cfg.toJsonBytes();
    for (int i = 0; i < saved.size(); ++i) {
        const char c = saved.at(i);
        if (quint8(c) >= 0x80 || (c == '\n' && (i == 0 || saved.at(i - 1) != '\r')))
            __builtin_trap();
    }
    struct Read {
        int i;
        bool b;
        QString s;
    };
    int at = 0;
    bool nested = false;
    std::vector<Read> before;
    for (const QString& key : FaceConfig::keys()) {
        const QByteArray head = "\"" + key.toLatin1() + "\": ";
        at = saved.indexOf(head, at);
        if (at < 0)
            __builtin_trap();
        const char first = saved.at(at + head.size());
        nested = nested || first == '{' || first == '[';
        before.push_back({cfg.getInt(key), cfg.getBool(key), cfg.getString(key)});
    }
    // Read again, the saved file gives every setting back to its readers. Byte for byte too,
    // unless a value is an object or array kept as it was read: Qt's JSON objects cannot keep
    // member names that differ only after a NUL character apart, so such members of a kept
    // (never used) object may merge.
    FaceConfig again;
    again.resetToDefaults();
    if (!again.loadFromBytes(saved) || (!nested && again.toJsonBytes() != saved))
        __builtin_trap();
    const QStringList keys = FaceConfig::keys();
    for (int i = 0; i < keys.size(); ++i) {
        const Read& r = before.at(size_t(i));
        if (again.getInt(keys.at(i)) != r.i || again.getBool(keys.at(i)) != r.b || again.getString(keys.at(i)) != r.s)
            __builtin_trap();
    }

    // The edit project restored from these settings (without reading a program file) keeps
    // every value in its range.
    cfg.setConfig(QStringLiteral("program_file"), QString());
    ProjectImage pj(QStringLiteral("TRV470x Project"));
    if (!pj.loadConfigFromFile(cfg, fuzzCatalogue()))
        __builtin_trap();
    if (pj.roll_data.size() != pj.roll_len || pj.roll_step < 0 || pj.roll_step > 255 || pj.offline_times < 0
        || pj.offline_times > OFFLINE_MAX_TIMES || pj.rst_time_sel < 0 || pj.rst_time_sel > RST_TIME_SEL_NUM
        || pj.dld_mode < DLD_VEXA_CHIP || pj.dld_mode > DLD_CHIP_ONLY)
        __builtin_trap();
    (void)pj.getRollDataStr();
    (void)pj.getRollDataListValue();
    cfg.resetToDefaults();
    return 0;
}
