// Fuzz target: the Intel HEX reader (check and load of an in-memory HEX text).
#include "project/program_file.h"
#include "project/project_define.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    const HexCheckResult check = ProgramFile::checkHexText(text);

    ProgramFile pf;
    pf.pg_addr = 7;
    const HexLoadResult load = pf.loadHexText(text);

    // The load passes exactly when the check does, and yields what the check measured.
    if (check.ok != load.ok)
        __builtin_trap();
    if (load.ok) {
        if (load.start_addr != check.start_addr || pf.pg_size != check.size
            || pf.pg_data.size() != int(pf.pg_size) || pf.pg_size > quint32(PROGRAM_MAX_BYTES) || pf.pg_addr != 7)
            __builtin_trap();
        pf.setProgramCrc();
    } else if (pf.isDataExist() || pf.pg_addr != 0 || !pf.pg_data.isEmpty()) {
        __builtin_trap();  // a failed load leaves the object cleared
    }
    // A refused text always says what is wrong, and a line only where the text has one.
    const int lines_at_most = text.count('\n') + text.count('\r') + 1;
    if (load.ok != (load.error == HexError::None) || load.error_line < 0 || load.error_line > lines_at_most)
        __builtin_trap();
    return 0;
}
