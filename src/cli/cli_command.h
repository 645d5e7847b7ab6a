// Sub-commands of trv470x-cli. Each group of commands lives in its own file and returns its table.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <vector>

// Exit statuses shared by every sub-command. A run whose standard output cannot be written
// ends with CLI_FAILED whatever its command reported.
enum CliExit : int {
    CLI_OK = 0,          // success
    CLI_FAILED = 1,      // the device, the file or the operation failed
    CLI_BAD_USAGE = 2,   // unknown command, missing or bad argument
};

// Where a sub-command writes its result: plain text lines, or one JSON object under --json.
class CliOutput {
public:
    explicit CliOutput(bool json);
    bool json() const { return m_json; }
    // Plain-text line (ignored under --json).
    void line(const QString& text);
    // Error text: on stderr in text mode; under --json it is also kept as "error" in the object.
    void error(const QString& text);
    // JSON object that is printed at the end under --json.
    QJsonObject& object() { return m_obj; }
    // Prints the JSON object (under --json); called once by main().
    void finish();

private:
    bool m_json;
    QJsonObject m_obj;
};

struct CliCommand {
    const char* name;   // first word on the command line, e.g. "check"
    const char* usage;  // one line: arguments and a short description
    int (*run)(const QStringList& args, CliOutput& out);  // args after the command name
};

// Programmer commands: devices, check, read, offline, delete.
std::vector<CliCommand> linkCommands();
// Project-file commands: hex-info, project-info.
std::vector<CliCommand> projectCommands();
