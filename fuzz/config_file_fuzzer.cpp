// Fuzz target: the project configuration file reader. The first byte chooses whether the input
// is taken as a whole file or as file content whose checksum is appended, so that the field
// parser is reached and not only the checksum test.
#include "chip/chip_type.h"
#include "project/project_image.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace {

const ChipType& catalogue()
{
    static ChipType* chips = [] {
        auto* c = new ChipType;
        c->loadChip();
        return c;
    }();
    return *chips;
}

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
    const bool ok = pj.checkAndLoadFromConfigBytes(file, catalogue());
    if (!ok) {
        // A refused file changes nothing but gives a chip to a project without one.
        if (pj.project_name != QLatin1String("before") || !pj.chip)
            __builtin_trap();
        return 0;
    }
    // What was loaded saves and loads again to the same content. A field that does not fit is
    // skipped, so a loaded project may lack its program (a size larger than the bytes left) or
    // have the offline limit on without a password (a file cut before the password); such a
    // project saves, but its file is refused, as any file without program or password.
    const bool storable = pj.getProgramSize() > 0 && !(pj.offline_en && pj.offline_password.isEmpty());
    QByteArray saved;
    if (!pj.toConfigBytes(&saved))
        __builtin_trap();
    ProjectImage again;
    const bool reloaded = again.checkAndLoadFromConfigBytes(withCrc(saved), catalogue());
    if (reloaded != storable)
        __builtin_trap();
    if (!reloaded)
        return 0;
    QByteArray saved_again;
    if (!again.toConfigBytes(&saved_again) || saved_again != saved)
        __builtin_trap();
    (void)pj.getRollDataStr();
    (void)pj.getOption();
    return 0;
}
