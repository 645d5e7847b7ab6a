// Fuzz target: the project configuration file reader. The first byte chooses whether the input
// is taken as a whole file or as file content whose checksum is appended, so that the field
// parser is reached and not only the checksum test.
#include "fuzz_catalogue.h"
#include "project/project_image.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace {

QByteArray withCrc(QByteArray content)
{
    const quint32 crc = ProjectImage::calcConfigCrc(content);
    for (int i = 0; i < 4; ++i)
        content.append(char((crc >> (8 * i)) & 0xFF));
    return content;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray body(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    const QByteArray file = (data[0] & 1) ? withCrc(body) : body;

    ProjectImage pj(QStringLiteral("before"));
    QString error;
    const bool ok = pj.checkAndLoadFromConfigBytes(file, fuzzCatalogue(), &error);
    if (!ok) {
        // A refused file changes nothing but gives a chip to a project without one, and says why.
        if (pj.project_name != QLatin1String("before") || !pj.chip || error.isEmpty())
            __builtin_trap();
        return 0;
    }
    // Every value of a loaded project lies in its range.
    if (pj.dld_mode < DLD_VEXA_CHIP || pj.dld_mode > DLD_CHIP_ONLY || pj.encode_sel < 0 || pj.encode_sel > 1
        || pj.chip_version < 0 || pj.chip_version > 1 || pj.roll_step < 0 || pj.roll_step > 255
        || pj.offline_times < 0 || pj.offline_times > OFFLINE_MAX_TIMES || pj.rst_time_sel < 0
        || pj.rst_time_sel > RST_TIME_SEL_NUM || (pj.offline_en && pj.offline_password.isEmpty())
        || pj.getProgramSize() == 0 || !pj.program_file.isDataExist() || pj.roll_len != pj.roll_data.size())
        __builtin_trap();
    if (pj.roll_en && (pj.roll_len > pj.getRollMaxLen() || !pj.setRollAddr(pj.roll_addr).ok))
        __builtin_trap();
    // What was loaded saves and loads again to the same content.
    QByteArray saved;
    if (!pj.toConfigBytes(&saved))
        __builtin_trap();
    ProjectImage again;
    if (!again.checkAndLoadFromConfigBytes(withCrc(saved), fuzzCatalogue()))
        __builtin_trap();
    QByteArray saved_again;
    if (!again.toConfigBytes(&saved_again) || saved_again != saved)
        __builtin_trap();
    (void)pj.getRollDataStr();
    (void)pj.getOption();
    return 0;
}
