#include "settings/face_config_defaults.h"

const FaceConfigTable& faceConfigDefaults()
{
    static const FaceConfigTable table = {
        {QStringLiteral("language_mode"), 0},     // 0 Chinese, 1 English
        {QStringLiteral("config_mode"), 0},       // 0 edited project, 1 project configuration file
        {QStringLiteral("pg_addr"), 0},           // program base address
        {QStringLiteral("pj_dld_mode"), 0},       // 0 programmer then chip, 1 programmer, 2 chip
        {QStringLiteral("reset_chip"), false},    // reset the chip after the download
        {QStringLiteral("pg_encode"), 0},         // 0 plain, 1 encrypted
        {QStringLiteral("config0_en"), false},    // config area 0 (page out of use)
        {QStringLiteral("config0_addr"), 0},
        {QStringLiteral("config0_size"), 2},
        {QStringLiteral("config1_en"), false},    // config area 1 (page out of use)
        {QStringLiteral("config1_addr"), 0},
        {QStringLiteral("config1_size"), 2},
        {QStringLiteral("rolling_code_en"), false},
        {QStringLiteral("rolling_code_area"), 0}, // 0 program area, 1 EEPROM
        {QStringLiteral("rolling_code_addr"), 0},
        {QStringLiteral("rolling_code_size"), 3},
        {QStringLiteral("rolling_code_step"), 1},
        {QStringLiteral("offline_en"), false},
        {QStringLiteral("offline_times"), 100},
        {QStringLiteral("project_id"), 0},        // project chosen in the programmer project panel
        {QStringLiteral("set_offline_times"), 100},
        {QStringLiteral("current_chip"), QStringLiteral("")},
        {QStringLiteral("config_file"), QStringLiteral("")},
        {QStringLiteral("job_running"), false},   // a configuration file loaded as a locked job
        {QStringLiteral("job_passed"), 0},        // chips of the job that passed
        {QStringLiteral("job_failed"), 0},        // and that failed
        {QStringLiteral("job_target"), 0},        // chips after which the job stops burning by itself (0: none)
        {QStringLiteral("job_auto"), false},      // the job burns each newly inserted chip by itself
        {QStringLiteral("project_name"), QStringLiteral("TRV470x Project")},
        {QStringLiteral("program_file"), QStringLiteral("")},
        {QStringLiteral("config0_data"), QStringLiteral("0000 0000")},
        {QStringLiteral("config1_data"), QStringLiteral("0000 0000")},
        {QStringLiteral("rolling_code_data"), QStringLiteral("0000 0000 0000")},
        {QStringLiteral("rst_time_sel_en"), false},
        {QStringLiteral("rst_time_sel"), 0},
        {QStringLiteral("con_rate"), 0},          // programmer communication rate index 0..7
    };
    return table;
}
