// The project: the chip, the name, the download mode and switches, the program, the rolling
// code, the offline-download limits and the reset-time choice, with the rules of each field.
// It yields the values that the command layers send, and is saved to and restored from a
// project configuration file and the settings store.
//
// Catalogue and settings lookups take the catalogue (ChipType) and the settings store
// (FaceConfig) as parameters, so a project works without the window.
#pragma once

#include "chip/chip_ctrl.h"
#include "chip/chip_row.h"
#include "project/program_file.h"
#include "project/project_define.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVector>

#include <optional>

class ChipType;
class FaceConfig;
class LanguageControl;

// (ok, accepted text) of the name rule.
struct ProjectNameCheck {
    bool ok = false;
    QString text;
};

// (ok[, suggestion]) of a validating setter: a refused value is not stored; `suggestion` is a
// value that would be accepted, when there is one.
struct ValueCheck {
    bool ok = false;
    std::optional<qint64> suggestion;
};

// (ok[, suggestion]) of the password setter.
struct TextCheck {
    bool ok = false;
    std::optional<QString> suggestion;
};

// (ok[, program words]) of the placement check.
struct ProgramAllowResult {
    bool ok = false;
    std::optional<quint32> words;
};

// (ok[, word index, word value]) of the data check; index and value only when it fails.
struct ProgramDatasResult {
    bool ok = true;
    int index = -1;
    quint64 value = 0;
};

// One entry of the programmer's program table.
struct ProgramTableEntry {
    quint32 pg_addr = 0;  // base address, in words
    quint32 pg_size = 0;  // program length, in bytes
    quint32 pg_crc = 0;   // program checksum
    quint32 crc32 = 0;    // always 0
};

// (ok[, new list]) of the width conversion.
struct ListDataResult {
    bool ok = false;
    QVector<quint64> list;
};

// (ok, text to show) of the rolling value read from text.
struct RollTextResult {
    bool ok = false;
    QString text;
};

// String-table key and English text of a checkProjectImage result.
struct ProjectCheckMessage {
    const char* key = "";
    const char* text = "";
};

class ProjectImage {
public:
    // Results of checkProjectImage.
    static constexpr int CHECK_OK = 1;
    static constexpr int CHECK_PG_FILE_ERR = -1;
    static constexpr int CHECK_NO_SEL_ITEM = -2;
    static constexpr int CHECK_NO_PG_FILE = -3;
    static constexpr int CHECK_OFFK_EMPTY = -4;
    static constexpr int CHECK_ROLL_PG_OVERLAP = -5;

    explicit ProjectImage(const QString& name = QString());

    // ---- fields, with their initial values ----
    std::optional<ChipRow> chip;  // copy of one catalogue row, or none
    ChipCtrl chip_ctrl;           // accessor over `chip`
    QString project_name;
    int dld_mode = DLD_VEXA_CHIP;
    ProgramFile program_file;
    bool reset_chip = false;
    int chip_version = CHIP_3051;
    int encode_sel = UN_ENCODE_MEM;
    bool roll_en = false;
    int roll_area = PROGRAM_AREA;
    qint64 roll_addr = 2044;         // in units of the area's word
    qint64 roll_len = 3;             // in units
    QVector<quint64> roll_data{0, 0, 0};  // most significant unit first
    qint64 roll_step = 1;
    bool offline_en = false;
    qint64 offline_times = 100;
    QString offline_password;
    bool rst_time_sel_en = false;
    int rst_time_sel = 0;

    // ---- identity and program ----
    void clear();
    bool copy(const ProjectImage& other);

    // Stores a copy of the row (or none) and binds chip_ctrl to it; chip_version is unchanged.
    void setChip(const std::optional<ChipRow>& row);
    bool isNameChip(const QString& name) const;
    // Looks the name up in the catalogue ("" gives the first row, an unknown name none), binds
    // it and takes its chip version.
    void setNameOfChip(const ChipType& chips, const QString& name);

    static ProjectNameCheck checkProjectName(const QString& text);
    bool setProjectName(const QString& text);
    QByteArray getProjectNameBytes() const;
    bool setProjectBytesName(const QByteArray& bytes);

    ValueCheck setProgramAddr(qint64 addr);
    quint32 getProgramSize() const;
    ProgramAllowResult checkProgramAllow();
    ProgramDatasResult checkProgramDatas();
    bool reloadProgram();
    ProgramTableEntry getProgramImage() const;
    QList<QByteArray> getProjectProgramDatas() const;

    // ---- rolling code ----
    QList<int> getChipMemAreaList() const;
    bool setRollArea(int area);
    ValueCheck setRollAddr(qint64 addr);
    ValueCheck setRollDataLen(qint64 count);
    static ListDataResult changeListData(const QVector<quint64>& list, int width, int new_width,
                                         const QString& byteorder);
    QString getRollDataStr() const;
    int getRollMaxLen() const;
    QByteArray getRollDataListValue() const;
    RollTextResult setRollCodeDatas(const QString& text);
    ValueCheck setRollStep(qint64 step);
    void setRollCodeDataAdd();
    bool checkRollDataAndProgramOverlap() const;

    // ---- offline limits, reset time, option byte ----
    bool setOfflineTimes(qint64 count);
    TextCheck setOfflinePassword(const QString& text);
    bool setOfflinePasswordBytes(const QByteArray& bytes);
    QByteArray getOfflinePasswordBytes() const;
    bool isOfflinePasswordSet() const { return !offline_password.isEmpty(); }
    // A value that is not a boolean is refused.
    bool setRstTimeSelEn(const QVariant& value);
    bool getRstTimeSelEn() const { return rst_time_sel_en; }
    // An index that is not a whole number from 0 to RST_TIME_SEL_NUM is refused.
    bool setRstTimeSel(const QVariant& value);
    int getRstTimeSel() const { return rst_time_sel; }
    // Text of a reset-time index ("16 ms", ...); empty outside 0..7.
    static QString rstTimeSelText(int index);
    quint8 getOption(bool only_chip = false) const;

    // Whole-project check before a download or a save: 1, or -1 to -5 (CHECK_...).
    int checkProjectImage();
    static ProjectCheckMessage checkProjectImageMessage(int code);
    // The message of a check's result in the language of `language`; an overlap of the rolling
    // code and the program names both ranges.
    QString checkProjectImageText(int code, const LanguageControl& language) const;

    // ---- project configuration file and settings restore ----
    // Largest configuration file read: a program of the largest size plus generous room for the
    // other fields.
    static constexpr qint64 CONFIG_FILE_MAX = PROGRAM_MAX_BYTES + 1024 * 1024;
    // Builds the file content (without the checksum); false when the project cannot be stored.
    bool toConfigBytes(QByteArray* out) const;
    // Writes the project and its checksum; the old file stays untouched unless all succeeds.
    // Only a regular file or a new name is written (a pipe or device is refused). A file that
    // holds an offline password is readable by its owner only. The reason of a failure goes to
    // `error` when given.
    bool saveToConfigFile(const QString& path, QString* error = nullptr) const;
    // Appends the checksum of the file's content to the file (atomically replaced).
    static bool saveConfigCrc(const QString& path);
    static bool checkConfigCrc(const QString& path);
    static bool checkConfigCrcBytes(const QByteArray& file);
    static quint32 calcConfigCrc(const QByteArray& content);
    // Checks and parses the file; on success the project takes the file's content. A file with
    // a value outside its range fails; `error` (when given) then names the field and the fault.
    bool checkAndLoadFromConfigFile(const QString& path, const ChipType& chips, QString* error = nullptr);
    // The same on a whole file held in memory (content followed by the checksum).
    bool checkAndLoadFromConfigBytes(const QByteArray& file, const ChipType& chips, QString* error = nullptr);
    // Restores the project from the settings store (start-up).
    bool loadConfigFromFile(const FaceConfig& cfg, const ChipType& chips);

    // Width of a rolling-code unit of `area`: program word width, or EEPROM width (0 read as 1
    // when `eeprom_zero_as_one`).
    int rollUnitWidth(int area, bool eeprom_zero_as_one = true) const;
    // Start and size of the rolling code's area.
    qint64 rollAreaStart() const;
    qint64 rollAreaSize() const;

private:
    bool parseConfigContent(const QByteArray& content, const ChipType& chips, QString* error);
    bool programChecksAfterLoad();
};
