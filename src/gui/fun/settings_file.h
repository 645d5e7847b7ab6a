// The tool's settings file: in the working folder, under the name the version carries.
#pragma once

#include <QString>

namespace settings_file {

// Its absolute path in the current working folder.
QString path();

} // namespace settings_file
