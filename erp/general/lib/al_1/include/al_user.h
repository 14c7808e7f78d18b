// The user environment: the ERP root ($KSE), installation name, temporary directory, opening
// files relative to the root, and the process-wide user record filled from resource defaults,
// the resource files lib/defaults/all, lib/defaults/<program>, lib/user/u<user> and the
// environment.
//
// The user name used in file names (lib/user/u<name>, the log stamps) is the record's user_name:
// the login name in lower case, cut to 8 characters. Other components that write files for the
// runtime to find must use the same form.
#pragma once

#include <cstdint>

struct STRM;

// The runtime's trace word (DEBUG_LEVEL, octal; the resource debug_level sets its low 16 bits).
// Bit 0x800 traces the resource loader, 0x400 and 0x80000 the stream opens.
extern uint32_t al_debug_level;

#define AL_COMPANIES 1000

// The user record. One per process; callers read the fields directly.
struct al_user_rec {
    char ghoststart;
    char ghostend;
    char *unixuser;
    char usertype; // 'S': super user, exempt from the terminal and login-window checks
    unsigned char exec_perms;
    char startmenu[17];
    int16_t compnr; // company number
    char company[31];
    char language;      // language letter
    char dateformat[7]; // e.g. "YYMMDD"
    char datesep;
    char timesep;
    char thousep;
    char radixchar;
    int16_t starttime; // login window, hhmm
    int16_t endtime;
    int16_t termauth;                               // 1 when the terminal is authorised
    unsigned char compauth[(AL_COMPANIES + 7) / 8]; // one bit per company number
    unsigned char history;
    char passwd[32];
    int16_t lockdelay;
    char first_dow;
    char pacc[9]; // package combination
    char shell[21];
    int16_t domaincheck;
    char overflow_ch;
    char hide_ch;
    char noref_ch;
    char input_ch;
    int16_t timer;
    unsigned char max_main;
    char locale[15]; // character-set name
    int16_t n_vrc_path;
    char **vrc_path; // n_vrc_path slots, unused ones null
    int32_t bidi;
    char *appl_server;
    char std_program[17];
    char *startprogram;
    char *startprogram_gui;
    char *system_shell;
    char *hostname;
    char *log_mailcmd;
    char *log_errorhook; // hook program of the logger; only from local resource files
    int32_t unicode_l2d;

    char user_name[9]; // lower case, at most 8 characters
    char tty[11];      // terminal name, "CON:"
    char date2[12];    // derived date formats: "YY/MM/DD"
    char date4[12];    // "YYYYMMDD"
    char date4sep[12]; // "YYYY/MM/DD"
};

// The process-wide user record.
al_user_rec *al_user();

// Builds the environment and the user record for the current login user. 0 success; 1 no
// program name or invalid company number; 2 terminal not authorised; 3 outside the login
// window; 4 the login name cannot be read.
int init_user();

// The root with "/" separators ("" while KSE is unset), and as found.
const char *kse_root();
const char *kse_root_raw();
// Forgets the cached root (and the temporary directory), so that the next use reads KSE
// again: for a new logon in the same process that points KSE elsewhere.
void kse_root_reset();

// The installation name: KSE_NAME, else "Kse".
const char *kse_name();

// The temporary directory: KSE_TMP, else <root>/tmp, else the system's; "/" separators
// (form 0) or as found (form non-zero).
const char *kse_tmp_dir();
const char *kse_tmp_dir_for(int form);

// Opens a path relative to the root, falling back to ${KSE_REM}!${KSE}/path; ";" separates
// alternatives. sopen_kse reads as text ("rt").
STRM *sopen_kse(const char *format, ...) __attribute__((format(printf, 1, 2)));
STRM *sopen_kse_mode(const char *mode, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The porting release, "6.1".
const char *al_release_text();

const char *al_getenv(const char *name);
int al_setenv(const char *name, const char *value, int overwrite); // 0 or -1

// Broken-down local time; month counted from 1, year since 1900.
struct al_date {
    int sec, min, hour, mday, mon, year, wday, yday, isdst;
};
const al_date *al_getdate();

// DWORD values under HKEY_LOCAL_MACHINE\SOFTWARE\Kelm\<installation>[\<subkey>]. 1 / 0.
int kse_reg_get_dword(const char *subkey, const char *name, uint32_t *value);
int kse_reg_set_dword(const char *subkey, const char *name, uint32_t value);
int kse_reg_query_value(const char *installation, const char *subkey, const char *name, char *out, int size);

// The user's package combination (the record's pacc).
const char *user_package_comb();
