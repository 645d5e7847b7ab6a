// Sub-commands of trv470x-cli. Each group of commands lives in its own file and returns its table.
#pragma once

#include "vexa/vexa_bytes.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <vector>

class LanguageControl;
class VexaDevice;
struct CheckVexaResult;
struct ToolConfig;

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
    // Under --json: prints one object of a series at once (one per item). The final object is
    // then printed only when something was put into it.
    void printObject(const QJsonObject& obj);
    // The output is a series of objects, one per item, and may hold none: no final object is
    // printed unless something is put into it.
    void series() { m_streamed = true; }
    // Prints the JSON object (under --json); called once by main().
    void finish();

private:
    bool m_json;
    bool m_streamed = false;
    QJsonObject m_obj;
};

// Whether everything printed so far reached standard output. False, with the reason in `why`,
// once a write failed (its reader went away, the disk is full): the caller stops producing
// results nobody receives. The failure is then said only once, here.
bool standardOutputWritten(QString* why);
// Whether standardOutputWritten() has told of a failure.
bool standardOutputFailureTold();

struct CliCommand {
    const char* name;   // first word on the command line, e.g. "check"
    const char* usage;  // one line: arguments and a short description
    int (*run)(const QStringList& args, CliOutput& out);  // args after the command name
};

// Programmer commands: devices, check, read, offline, delete.
std::vector<CliCommand> linkCommands();
// Project-file commands: hex-info, project-info, project new.
std::vector<CliCommand> projectCommands();
// Programmer firmware commands: firmware update, firmware export.
std::vector<CliCommand> firmwareCommands();
// The tool's own update and release signing: update, release.
std::vector<CliCommand> updateCommands();
// The unlock password of the hidden chip-function page: unlock-password.
std::vector<CliCommand> unlockCommands();
// "project new" (the arguments after "new").
int runProjectNew(const QStringList& args, CliOutput& out);
// Production: download.
std::vector<CliCommand> downloadCommands();
// The serial store: serials, record.
std::vector<CliCommand> ledgerCommands();
// The store's users and audit trail: users, audit.
std::vector<CliCommand> userCommands();

// A program checksum into a JSON object: `key` in hexadecimal as the record writes it
// ("0x000063C4"), and `key`_value as a number.
void insertChecksum(QJsonObject& obj, const QString& key, quint32 crc);

// Sets "ok": false, reports `text` and returns the exit status.
int cliBadUsage(CliOutput& out, const QString& text);
int cliFailed(CliOutput& out, const QString& text);
// A whole decimal number in [lo, hi], or -1.
long long cliNumber(const QString& text, long long lo, long long hi);

// Parameter of the check command: bit 7 English texts, bits 0 to 6 the chip communication rate.
constexpr int CHECK_ENGLISH = 0x80;
// Opens the first candidate that answers the check command (application-mode firmware and other
// generations answer it, a bootloader does not); `check` receives its answer.
bool openProgrammer(VexaDevice& vexa, int check_param, CheckVexaResult* check = nullptr);
// `--device ID` of a command that talks to one programmer, taken out of `args` ("" when not
// given). False, with `error`, when the option lacks its ID or is given twice.
bool takeDeviceOption(QStringList& args, QString* device, QString* error);
// As openProgrammer(), on the programmer `device` only (its ID as the command devices shows it;
// "" takes the first that answers). False with `why`: none answers, that one is not on the bus,
// or another program holds it.
bool openProgrammerOn(VexaDevice& vexa, const QString& device, int check_param, CheckVexaResult* check,
                      QString* why);
// Why the programmer `device` ("" any) could not be opened, as openProgrammerOn() says it.
QString programmerMissing(const QString& device);
// The string table in English, for the texts of the engines.
const LanguageControl& cliLanguage();
// The tool settings file of the working folder, read once for the run (at the first use; the main
// thread's), handed to the core wherever a command needs a setting.
const ToolConfig& cliToolConfig();
// The offline password from the first line of standard input (never from the command line), as
// the 8 bytes sent to the programmer.
bool readPassword(VexaBytes& key, QString& error);
