/*
 * Turns spooler, printer-setting and imaging codes into log text, wraps three spooler queries and
 * one job command with parameter checks and logging, and splits a received multi-string item into
 * UTF-8 strings. Bit masks go through FlagsText, which lists every entry of a name/mask table that
 * shares a bit with the value. Enumerated codes go through CodeText, which indexes a name array
 * from a base code, while paper sizes and HRESULTs use their own lookups. All tables live in an
 * anonymous namespace and are only read, so the functions share no changing state. On failure the
 * spooler wrappers log the spooler's last error and return false with an empty result.
 */
#include "PrintHelper.h"

#include "NetProtocol.h"
#include "QxLogger.h"
#include "Utf.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

namespace PrintHelper {

namespace {

// One table entry for FlagsText. A mask with several bits names a group, so one set bit can match
// both its own entry and every group entry that covers it.
struct Flag {
    const char* name;
    uint32_t mask;
};

// printf-style formatting into a std::string. Output is limited to what fits the 64-byte stack
// buffer including the NUL, which covers the short hex and decimal formats used here.
template <typename... Args>
std::string Format(const char* fmt, Args... args) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), fmt, args...);
    return buf;
}

// "0x%04x" and, when any flag is set, the names whose bits are set (a group name when any of its bits is).
std::string FlagsText(uint32_t flags, std::span<const Flag> table) {
    std::string s = Format("0x%04x", flags);
    // Zero gets no brackets at all, so PrinterStatusText(0) gives just "0x0000".
    if (flags == 0) return s;
    s += '[';
    bool first = true;
    // Names follow table order, not bit order. For example, PrinterChangeText(0x0101) gives
    // "0x0101[PRINTER_CHANGE_ADD_PRINTER | PRINTER_CHANGE_PRINTER | PRINTER_CHANGE_ADD_JOB |
    // PRINTER_CHANGE_JOB | PRINTER_CHANGE_ALL]", because the group masks 0x000000FF, 0x0000FF00
    // and 0x7F77FFFF also share a bit. Bits that match no entry are shown only in the hex part.
    for (const Flag& f : table) {
        if ((flags & f.mask) == 0) continue;
        if (!first) s += " | ";
        s += f.name;
        first = false;
    }
    s += ']';
    return s;
}

// Formats `code` with `fmt`, then appends the name of entry code - first, or "Unknown" when the
// code falls outside [first, first + count).
std::string CodeText(const char* fmt, uint32_t code, const char* const* names, size_t count, uint32_t first) {
    std::string s = Format(fmt, code);
    s += '[';
    // The code >= first test comes before the unsigned subtraction, so the difference cannot wrap.
    // For example, JobControlText(0) with first 1 gives "0[Unknown]", while JobControlText(3)
    // gives "3[JOB_CONTROL_CANCEL]".
    s += (code >= first && code - first < count) ? names[code - first] : "Unknown";
    s += ']';
    return s;
}

// Indexed by notify field code from 0, so entry order must match the field codes;
// JobNotifyFieldText(0x0a) gives "0x0a[JOB_NOTIFY_FIELD_STATUS]".
const char* const kJobNotifyFields[] = {
    "JOB_NOTIFY_FIELD_PRINTER_NAME", "JOB_NOTIFY_FIELD_MACHINE_NAME", "JOB_NOTIFY_FIELD_PORT_NAME",
    "JOB_NOTIFY_FIELD_USER_NAME", "JOB_NOTIFY_FIELD_NOTIFY_NAME", "JOB_NOTIFY_FIELD_DATATYPE",
    "JOB_NOTIFY_FIELD_PRINT_PROCESSOR", "JOB_NOTIFY_FIELD_PARAMETERS", "JOB_NOTIFY_FIELD_DRIVER_NAME",
    "JOB_NOTIFY_FIELD_DEVMODE", "JOB_NOTIFY_FIELD_STATUS", "JOB_NOTIFY_FIELD_STATUS_STRING",
    "JOB_NOTIFY_FIELD_SECURITY_DESCRIPTOR", "JOB_NOTIFY_FIELD_DOCUMENT", "JOB_NOTIFY_FIELD_PRIORITY",
    "JOB_NOTIFY_FIELD_POSITION", "JOB_NOTIFY_FIELD_SUBMITTED", "JOB_NOTIFY_FIELD_START_TIME",
    "JOB_NOTIFY_FIELD_UNTIL_TIME", "JOB_NOTIFY_FIELD_TIME", "JOB_NOTIFY_FIELD_TOTAL_PAGES",
    "JOB_NOTIFY_FIELD_PAGES_PRINTED", "JOB_NOTIFY_FIELD_TOTAL_BYTES", "JOB_NOTIFY_FIELD_BYTES_PRINTED"};

// Indexed by notify field code from 0, in the same way as kJobNotifyFields; a code at or past the
// table's 28 entries prints as Unknown.
const char* const kPrinterNotifyFields[] = {
    "PRINTER_NOTIFY_FIELD_SERVER_NAME", "PRINTER_NOTIFY_FIELD_PRINTER_NAME", "PRINTER_NOTIFY_FIELD_SHARE_NAME",
    "PRINTER_NOTIFY_FIELD_PORT_NAME", "PRINTER_NOTIFY_FIELD_DRIVER_NAME", "PRINTER_NOTIFY_FIELD_COMMENT",
    "PRINTER_NOTIFY_FIELD_LOCATION", "PRINTER_NOTIFY_FIELD_DEVMODE", "PRINTER_NOTIFY_FIELD_SEPFILE",
    "PRINTER_NOTIFY_FIELD_PRINT_PROCESSOR", "PRINTER_NOTIFY_FIELD_PARAMETERS", "PRINTER_NOTIFY_FIELD_DATATYPE",
    "PRINTER_NOTIFY_FIELD_SECURITY_DESCRIPTOR", "PRINTER_NOTIFY_FIELD_ATTRIBUTES", "PRINTER_NOTIFY_FIELD_PRIORITY",
    "PRINTER_NOTIFY_FIELD_DEFAULT_PRIORITY", "PRINTER_NOTIFY_FIELD_START_TIME", "PRINTER_NOTIFY_FIELD_UNTIL_TIME",
    "PRINTER_NOTIFY_FIELD_STATUS", "PRINTER_NOTIFY_FIELD_STATUS_STRING", "PRINTER_NOTIFY_FIELD_CJOBS",
    "PRINTER_NOTIFY_FIELD_AVERAGE_PPM", "PRINTER_NOTIFY_FIELD_TOTAL_PAGES", "PRINTER_NOTIFY_FIELD_PAGES_PRINTED",
    "PRINTER_NOTIFY_FIELD_TOTAL_BYTES", "PRINTER_NOTIFY_FIELD_BYTES_PRINTED", "PRINTER_NOTIFY_FIELD_OBJECT_GUID",
    "PRINTER_NOTIFY_FIELD_FRIENDLY_NAME"};

// Indexed from command 1, which is the base JobControlText passes to CodeText.
const char* const kJobControls[] = {"JOB_CONTROL_PAUSE", "JOB_CONTROL_RESUME", "JOB_CONTROL_CANCEL",
                                    "JOB_CONTROL_RESTART", "JOB_CONTROL_DELETE", "JOB_CONTROL_SENT_TO_PRINTER",
                                    "JOB_CONTROL_LAST_PAGE_EJECTED", "JOB_CONTROL_RETAIN", "JOB_CONTROL_RELEASE"};

// Individual bits are listed next to the group masks that cover them, so a single set bit also
// prints its group names. PRINTER_CHANGE_ALL comes last and so always ends the list when it
// matches.
const Flag kPrinterChange[] = {
    {"PRINTER_CHANGE_ADD_PRINTER", 0x00000001}, {"PRINTER_CHANGE_SET_PRINTER", 0x00000002},
    {"PRINTER_CHANGE_DELETE_PRINTER", 0x00000004}, {"PRINTER_CHANGE_FAILED_CONNECTION_PRINTER", 0x00000008},
    {"PRINTER_CHANGE_PRINTER", 0x000000FF}, {"PRINTER_CHANGE_ADD_JOB", 0x00000100},
    {"PRINTER_CHANGE_SET_JOB", 0x00000200}, {"PRINTER_CHANGE_DELETE_JOB", 0x00000400},
    {"PRINTER_CHANGE_WRITE_JOB", 0x00000800}, {"PRINTER_CHANGE_JOB", 0x0000FF00},
    {"PRINTER_CHANGE_ADD_FORM", 0x00010000}, {"PRINTER_CHANGE_SET_FORM", 0x00020000},
    {"PRINTER_CHANGE_DELETE_FORM", 0x00040000}, {"PRINTER_CHANGE_FORM", 0x00070000},
    {"PRINTER_CHANGE_ADD_PORT", 0x00100000}, {"PRINTER_CHANGE_CONFIGURE_PORT", 0x00200000},
    {"PRINTER_CHANGE_DELETE_PORT", 0x00400000}, {"PRINTER_CHANGE_PORT", 0x00700000},
    {"PRINTER_CHANGE_ADD_PRINT_PROCESSOR", 0x01000000}, {"PRINTER_CHANGE_DELETE_PRINT_PROCESSOR", 0x04000000},
    {"PRINTER_CHANGE_PRINT_PROCESSOR", 0x07000000}, {"PRINTER_CHANGE_SERVER", 0x08000000},
    {"PRINTER_CHANGE_ADD_PRINTER_DRIVER", 0x10000000}, {"PRINTER_CHANGE_SET_PRINTER_DRIVER", 0x20000000},
    {"PRINTER_CHANGE_DELETE_PRINTER_DRIVER", 0x40000000}, {"PRINTER_CHANGE_PRINTER_DRIVER", 0x70000000},
    {"PRINTER_CHANGE_TIMEOUT", 0x80000000}, {"PRINTER_CHANGE_ALL", 0x7F77FFFF}};

// Masks come from the platform's constants, so only the names and their order are set here.
const Flag kPrinterStatus[] = {
    {"PRINTER_STATUS_BUSY", PRINTER_STATUS_BUSY},
    {"PRINTER_STATUS_PAUSED", PRINTER_STATUS_PAUSED},
    {"PRINTER_STATUS_ERROR", PRINTER_STATUS_ERROR},
    {"PRINTER_STATUS_PENDING_DELETION", PRINTER_STATUS_PENDING_DELETION},
    {"PRINTER_STATUS_PAPER_JAM", PRINTER_STATUS_PAPER_JAM},
    {"PRINTER_STATUS_PAPER_OUT", PRINTER_STATUS_PAPER_OUT},
    {"PRINTER_STATUS_MANUAL_FEED", PRINTER_STATUS_MANUAL_FEED},
    {"PRINTER_STATUS_PAPER_PROBLEM", PRINTER_STATUS_PAPER_PROBLEM},
    {"PRINTER_STATUS_OFFLINE", PRINTER_STATUS_OFFLINE},
    {"PRINTER_STATUS_IO_ACTIVE", PRINTER_STATUS_IO_ACTIVE},
    {"PRINTER_STATUS_PRINTING", PRINTER_STATUS_PRINTING},
    {"PRINTER_STATUS_OUTPUT_BIN_FULL", PRINTER_STATUS_OUTPUT_BIN_FULL},
    {"PRINTER_STATUS_NOT_AVAILABLE", PRINTER_STATUS_NOT_AVAILABLE},
    {"PRINTER_STATUS_WAITING", PRINTER_STATUS_WAITING},
    {"PRINTER_STATUS_PROCESSING", PRINTER_STATUS_PROCESSING},
    {"PRINTER_STATUS_INITIALIZING", PRINTER_STATUS_INITIALIZING},
    {"PRINTER_STATUS_WARMING_UP", PRINTER_STATUS_WARMING_UP},
    {"PRINTER_STATUS_TONER_LOW", PRINTER_STATUS_TONER_LOW},
    {"PRINTER_STATUS_NO_TONER", PRINTER_STATUS_NO_TONER},
    {"PRINTER_STATUS_PAGE_PUNT", PRINTER_STATUS_PAGE_PUNT},
    {"PRINTER_STATUS_USER_INTERVENTION", PRINTER_STATUS_USER_INTERVENTION},
    {"PRINTER_STATUS_OUT_OF_MEMORY", PRINTER_STATUS_OUT_OF_MEMORY},
    {"PRINTER_STATUS_DOOR_OPEN", PRINTER_STATUS_DOOR_OPEN},
    {"PRINTER_STATUS_SERVER_UNKNOWN", PRINTER_STATUS_SERVER_UNKNOWN},
    {"PRINTER_STATUS_POWER_SAVE", PRINTER_STATUS_POWER_SAVE},
    {"PRINTER_STATUS_SERVER_OFFLINE", PRINTER_STATUS_SERVER_OFFLINE},
    {"PRINTER_STATUS_DRIVER_UPDATE_NEEDED", PRINTER_STATUS_DRIVER_UPDATE_NEEDED}};

const Flag kJobStatus[] = {
    {"JOB_STATUS_BLOCKED_DEVQ", JOB_STATUS_BLOCKED_DEVQ},
    {"JOB_STATUS_PAUSED", JOB_STATUS_PAUSED},
    {"JOB_STATUS_ERROR", JOB_STATUS_ERROR},
    {"JOB_STATUS_DELETING", JOB_STATUS_DELETING},
    {"JOB_STATUS_SPOOLING", JOB_STATUS_SPOOLING},
    {"JOB_STATUS_PRINTING", JOB_STATUS_PRINTING},
    {"JOB_STATUS_OFFLINE", JOB_STATUS_OFFLINE},
    {"JOB_STATUS_PAPEROUT", JOB_STATUS_PAPEROUT},
    {"JOB_STATUS_PRINTED", JOB_STATUS_PRINTED},
    {"JOB_STATUS_DELETED", JOB_STATUS_DELETED},
    {"JOB_STATUS_USER_INTERVENTION", JOB_STATUS_USER_INTERVENTION},
    {"JOB_STATUS_RESTART", JOB_STATUS_RESTART},
    {"JOB_STATUS_COMPLETE", JOB_STATUS_COMPLETE},
    {"JOB_STATUS_RETAINED", JOB_STATUS_RETAINED},
    {"JOB_STATUS_RENDERING_LOCALLY", JOB_STATUS_RENDERING_LOCALLY}};

const Flag kPrinterAttributes[] = {
    {"PRINTER_ATTRIBUTE_QUEUED", PRINTER_ATTRIBUTE_QUEUED},
    {"PRINTER_ATTRIBUTE_DIRECT", PRINTER_ATTRIBUTE_DIRECT},
    {"PRINTER_ATTRIBUTE_DEFAULT", PRINTER_ATTRIBUTE_DEFAULT},
    {"PRINTER_ATTRIBUTE_SHARED", PRINTER_ATTRIBUTE_SHARED},
    {"PRINTER_ATTRIBUTE_NETWORK", PRINTER_ATTRIBUTE_NETWORK},
    {"PRINTER_ATTRIBUTE_HIDDEN", PRINTER_ATTRIBUTE_HIDDEN},
    {"PRINTER_ATTRIBUTE_LOCAL", PRINTER_ATTRIBUTE_LOCAL},
    {"PRINTER_ATTRIBUTE_ENABLE_DEVQ", PRINTER_ATTRIBUTE_ENABLE_DEVQ},
    {"PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS", PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS},
    {"PRINTER_ATTRIBUTE_DO_COMPLETE_FIRST", PRINTER_ATTRIBUTE_DO_COMPLETE_FIRST},
    {"PRINTER_ATTRIBUTE_WORK_OFFLINE", PRINTER_ATTRIBUTE_WORK_OFFLINE},
    {"PRINTER_ATTRIBUTE_ENABLE_BIDI", PRINTER_ATTRIBUTE_ENABLE_BIDI},
    {"PRINTER_ATTRIBUTE_RAW_ONLY", PRINTER_ATTRIBUTE_RAW_ONLY},
    {"PRINTER_ATTRIBUTE_PUBLISHED", PRINTER_ATTRIBUTE_PUBLISHED},
    {"PRINTER_ATTRIBUTE_FAX", PRINTER_ATTRIBUTE_FAX},
    {"PRINTER_ATTRIBUTE_TS", PRINTER_ATTRIBUTE_TS},
    {"PRINTER_ATTRIBUTE_PUSHED_USER", PRINTER_ATTRIBUTE_PUSHED_USER},
    {"PRINTER_ATTRIBUTE_PUSHED_MACHINE", PRINTER_ATTRIBUTE_PUSHED_MACHINE},
    {"PRINTER_ATTRIBUTE_MACHINE", PRINTER_ATTRIBUTE_MACHINE},
    {"PRINTER_ATTRIBUTE_FRIENDLY_NAME", PRINTER_ATTRIBUTE_FRIENDLY_NAME}};

const Flag kDevModeFields[] = {
    {"DM_ORIENTATION", DM_ORIENTATION}, {"DM_PAPERSIZE", DM_PAPERSIZE}, {"DM_PAPERLENGTH", DM_PAPERLENGTH},
    {"DM_PAPERWIDTH", DM_PAPERWIDTH}, {"DM_SCALE", DM_SCALE}, {"DM_POSITION", DM_POSITION},
    {"DM_NUP", DM_NUP}, {"DM_COPIES", DM_COPIES}, {"DM_DEFAULTSOURCE", DM_DEFAULTSOURCE},
    {"DM_PRINTQUALITY", DM_PRINTQUALITY}, {"DM_COLOR", DM_COLOR}, {"DM_DUPLEX", DM_DUPLEX},
    {"DM_YRESOLUTION", DM_YRESOLUTION}, {"DM_TTOPTION", DM_TTOPTION}, {"DM_COLLATE", DM_COLLATE},
    {"DM_FORMNAME", DM_FORMNAME}, {"DM_LOGPIXELS", DM_LOGPIXELS}, {"DM_BITSPERPEL", DM_BITSPERPEL},
    {"DM_PELSWIDTH", DM_PELSWIDTH}, {"DM_PELSHEIGHT", DM_PELSHEIGHT}, {"DM_ICMMETHOD", DM_ICMMETHOD},
    {"DM_ICMINTENT", DM_ICMINTENT}, {"DM_MEDIATYPE", DM_MEDIATYPE}, {"DM_DITHERTYPE", DM_DITHERTYPE},
    {"DM_PANNINGWIDTH", DM_PANNINGWIDTH}, {"DM_PANNINGHEIGHT", DM_PANNINGHEIGHT}};

// Name and human description of one paper code, looked up by PaperSizeText.
struct Paper {
    const char* name;
    const char* description;
};

// Codes 1 to 118, in code order.
const Paper kPapers[] = {
    {"DMPAPER_LETTER", "Letter 8 1 / 2 x 11 in"},  // 1
    {"DMPAPER_LETTERSMALL", "Letter Small 8 1 / 2 x 11 in"},  // 2
    {"DMPAPER_TABLOID", "Tabloid 11 x 17 in"},  // 3
    {"DMPAPER_LEDGER", "Ledger 17 x 11 in"},  // 4
    {"DMPAPER_LEGAL", "Legal 8 1 / 2 x 14 in"},  // 5
    {"DMPAPER_STATEMENT", "Statement 5 1 / 2 x 8 1 / 2 in"},  // 6
    {"DMPAPER_EXECUTIVE", "Executive 7 1 / 4 x 10 1 / 2 in"},  // 7
    {"DMPAPER_A3", "A3 297 x 420 mm"},  // 8
    {"DMPAPER_A4", "A4 210 x 297 mm"},  // 9
    {"DMPAPER_A4SMALL", "A4 Small 210 x 297 mm"},  // 10
    {"DMPAPER_A5", "A5 148 x 210 mm"},  // 11
    {"DMPAPER_B4", "B4(JIS) 250 x 354"},  // 12
    {"DMPAPER_B5", "B5(JIS) 182 x 257 mm"},  // 13
    {"DMPAPER_FOLIO", "Folio 8 1 / 2 x 13 in"},  // 14
    {"DMPAPER_QUARTO", "Quarto 215 x 275 mm"},  // 15
    {"DMPAPER_10X14", "10x14 in"},  // 16
    {"DMPAPER_11X17", "11x17 in"},  // 17
    {"DMPAPER_NOTE", "Note 8 1 / 2 x 11 in"},  // 18
    {"DMPAPER_ENV_9", "Envelope #9 3 7 / 8 x 8 7 / 8"},  // 19
    {"DMPAPER_ENV_10", "Envelope #10 4 1 / 8 x 9 1 / 2"},  // 20
    {"DMPAPER_ENV_11", "Envelope #11 4 1 / 2 x 10 3 / 8"},  // 21
    {"DMPAPER_ENV_12", "Envelope #12 4 3 / 4 x 11"},  // 22
    {"DMPAPER_ENV_14", "Envelope #14 5 x 11 1 / 2"},  // 23
    {"DMPAPER_CSHEET", "C size sheet"},  // 24
    {"DMPAPER_DSHEET", "D size sheet"},  // 25
    {"DMPAPER_ESHEET", "E size sheet"},  // 26
    {"DMPAPER_ENV_DL", "Envelope DL 110 x 220mm"},  // 27
    {"DMPAPER_ENV_C5", "Envelope C5 162 x 229 mm"},  // 28
    {"DMPAPER_ENV_C3", "Envelope C3  324 x 458 mm"},  // 29
    {"DMPAPER_ENV_C4", "Envelope C4  229 x 324 mm"},  // 30
    {"DMPAPER_ENV_C6", "Envelope C6  114 x 162 mm"},  // 31
    {"DMPAPER_ENV_C65", "Envelope C65 114 x 229 mm"},  // 32
    {"DMPAPER_ENV_B4", "Envelope B4  250 x 353 mm"},  // 33
    {"DMPAPER_ENV_B5", "Envelope B5  176 x 250 mm"},  // 34
    {"DMPAPER_ENV_B6", "Envelope B6  176 x 125 mm"},  // 35
    {"DMPAPER_ENV_ITALY", "Envelope 110 x 230 mm"},  // 36
    {"DMPAPER_ENV_MONARCH", "Envelope Monarch 3.875 x 7.5 in"},  // 37
    {"DMPAPER_ENV_PERSONAL", "6 3 / 4 Envelope 3 5 / 8 x 6 1 / 2 in"},  // 38
    {"DMPAPER_FANFOLD_US", "US Std Fanfold 14 7 / 8 x 11 in"},  // 39
    {"DMPAPER_FANFOLD_STD_GERMAN", "German Std Fanfold 8 1 / 2 x 12 in"},  // 40
    {"DMPAPER_FANFOLD_LGL_GERMAN", "German Legal Fanfold 8 1 / 2 x 13 in"},  // 41
    {"DMPAPER_ISO_B4", "B4 (ISO) 250 x 353 mm"},  // 42
    {"DMPAPER_JAPANESE_POSTCARD", "Japanese Postcard 100 x 148 mm"},  // 43
    {"DMPAPER_9X11", "9 x 11 in"},  // 44
    {"DMPAPER_10X11", "10 x 11 in"},  // 45
    {"DMPAPER_15X11", "15 x 11 in"},  // 46
    {"DMPAPER_ENV_INVITE", "Envelope Invite 220 x 220 mm"},  // 47
    {"DMPAPER_RESERVED_48", "RESERVED--DO NOT USE"},  // 48
    {"DMPAPER_RESERVED_49", "RESERVED--DO NOT USE"},  // 49
    {"DMPAPER_LETTER_EXTRA", "Letter Extra 9 1 / 2 x 12 in"},  // 50
    {"DMPAPER_LEGAL_EXTRA", "Legal Extra 9 1 / 2 x 15 in"},  // 51
    {"DMPAPER_TABLOID_EXTRA", "Tabloid Extra 11.69 x 18 in"},  // 52
    {"DMPAPER_A4_EXTRA", "A4 Extra 9.27 x 12.69 in"},  // 53
    {"DMPAPER_LETTER_TRANSVERSE", "Letter Transverse 8 1 / 2 x 11 in"},  // 54
    {"DMPAPER_A4_TRANSVERSE", "A4 Transverse 210 x 297 mm"},  // 55
    {"DMPAPER_LETTER_EXTRA_TRANSVERSE", "Letter Extra Transverse 9 1 / 2 x 12 in"},  // 56
    {"DMPAPER_A_PLUS", "SuperA/SuperA/A4 227 x 356 mm"},  // 57
    {"DMPAPER_B_PLUS", "SuperB/SuperB/A3 305 x 487 mm"},  // 58
    {"DMPAPER_LETTER_PLUS", "Letter Plus 8.5 x 12.69 in"},  // 59
    {"DMPAPER_A4_PLUS", "A4 Plus 210 x 330 mm"},  // 60
    {"DMPAPER_A5_TRANSVERSE", "A5 Transverse 148 x 210 mm"},  // 61
    {"DMPAPER_B5_TRANSVERSE", "B5 (JIS) Transverse 182 x 257 mm"},  // 62
    {"DMPAPER_A3_EXTRA", "A3 Extra 322 x 445 mm"},  // 63
    {"DMPAPER_A5_EXTRA", "A5 Extra 174 x 235 mm"},  // 64
    {"DMPAPER_B5_EXTRA", "B5 (ISO) Extra 201 x 276 mm"},  // 65
    {"DMPAPER_A2", "A2 420 x 594 mm"},  // 66
    {"DMPAPER_A3_TRANSVERSE", "A3 Transverse 297 x 420 mm"},  // 67
    {"DMPAPER_A3_EXTRA_TRANSVERSE", "A3 Extra Transverse 322 x 445 mm"},  // 68
    {"DMPAPER_DBL_JAPANESE_POSTCARD", "Japanese Double Postcard 200 x 148 mm"},  // 69
    {"DMPAPER_A6", "A6 105 x 148 mm"},  // 70
    {"DMPAPER_JENV_KAKU2", "Japanese Envelope Kaku #2"},  // 71
    {"DMPAPER_JENV_KAKU3", "Japanese Envelope Kaku #3"},  // 72
    {"DMPAPER_JENV_CHOU3", "Japanese Envelope Chou #3"},  // 73
    {"DMPAPER_JENV_CHOU4", "Japanese Envelope Chou #4"},  // 74
    {"DMPAPER_LETTER_ROTATED", "Letter Rotated 11 x 8 1 / 2 11 in"},  // 75
    {"DMPAPER_A3_ROTATED", "A3 Rotated 420 x 297 mm"},  // 76
    {"DMPAPER_A4_ROTATED", "A4 Rotated 297 x 210 mm"},  // 77
    {"DMPAPER_A5_ROTATED", "A5 Rotated 210 x 148 mm"},  // 78
    {"DMPAPER_B4_JIS_ROTATED", "B4 (JIS) Rotated 364 x 257 mm"},  // 79
    {"DMPAPER_B5_JIS_ROTATED", "B5 (JIS) Rotated 257 x 182 mm"},  // 80
    {"DMPAPER_JAPANESE_POSTCARD_ROTATED", "Japanese Postcard Rotated 148 x 100 mm"},  // 81
    {"DMPAPER_DBL_JAPANESE_POSTCARD_ROTATED", "Double Japanese Postcard Rotated 148 x 200 mm"},  // 82
    {"DMPAPER_A6_ROTATED", "A6 Rotated 148 x 105 mm"},  // 83
    {"DMPAPER_JENV_KAKU2_ROTATED", "Japanese Envelope Kaku #2 Rotated"},  // 84
    {"DMPAPER_JENV_KAKU3_ROTATED", "Japanese Envelope Kaku #3 Rotated"},  // 85
    {"DMPAPER_JENV_CHOU3_ROTATED", "Japanese Envelope Chou #3 Rotated"},  // 86
    {"DMPAPER_JENV_CHOU4_ROTATED", "Japanese Envelope Chou #4 Rotated"},  // 87
    {"DMPAPER_B6_JIS", "B6 (JIS) 128 x 182 mm"},  // 88
    {"DMPAPER_B6_JIS_ROTATED", "B6 (JIS) Rotated 182 x 128 mm"},  // 89
    {"DMPAPER_12X11", "12 x 11 in"},  // 90
    {"DMPAPER_JENV_YOU4", "Japanese Envelope You #4"},  // 91
    {"DMPAPER_JENV_YOU4_ROTATED", "Japanese Envelope You #4 Rotated"},  // 92
    {"DMPAPER_P16K", "PRC 16K 146 x 215 mm"},  // 93
    {"DMPAPER_P32K", "PRC 32K 97 x 151 mm"},  // 94
    {"DMPAPER_P32KBIG", "PRC 32K(Big) 97 x 151 mm"},  // 95
    {"DMPAPER_PENV_1", "PRC Envelope #1 102 x 165 mm"},  // 96
    {"DMPAPER_PENV_2", "PRC Envelope #2 102 x 176 mm"},  // 97
    {"DMPAPER_PENV_3", "PRC Envelope #3 125 x 176 mm"},  // 98
    {"DMPAPER_PENV_4", "PRC Envelope #4 110 x 208 mm"},  // 99
    {"DMPAPER_PENV_5", "PRC Envelope #5 110 x 220 mm"},  // 100
    {"DMPAPER_PENV_6", "PRC Envelope #6 120 x 230 mm"},  // 101
    {"DMPAPER_PENV_7", "PRC Envelope #7 160 x 230 mm"},  // 102
    {"DMPAPER_PENV_8", "PRC Envelope #8 120 x 309 mm"},  // 103
    {"DMPAPER_PENV_9", "PRC Envelope #9 229 x 324 mm"},  // 104
    {"DMPAPER_PENV_10", "PRC Envelope #10 324 x 458 mm"},  // 105
    {"DMPAPER_P16K_ROTATED", "PRC 16K Rotated"},  // 106
    {"DMPAPER_P32K_ROTATED", "PRC 32K Rotated"},  // 107
    {"DMPAPER_P32KBIG_ROTATED", "PRC 32K(Big) Rotated"},  // 108
    {"\tDMPAPER_PENV_1_ROTATED", "PRC Envelope #1 Rotated 165 x 102 mm"},  // 109
    {"\tDMPAPER_PENV_2_ROTATED", "PRC Envelope #2 Rotated 176 x 102 mm"},  // 110
    {"\tDMPAPER_PENV_3_ROTATED", "PRC Envelope #3 Rotated 176 x 125 mm"},  // 111
    {"DMPAPER_PENV_4_ROTATED", "PRC Envelope #4 Rotated 208 x 110 mm"},  // 112
    {"DMPAPER_PENV_5_ROTATED", "PRC Envelope #5 Rotated 220 x 110 mm"},  // 113
    {"DMPAPER_PENV_6_ROTATED", "PRC Envelope #6 Rotated 230 x 120 mm"},  // 114
    {"DMPAPER_PENV_7_ROTATED", "PRC Envelope #7 Rotated 230 x 160 mm"},  // 115
    {"DMPAPER_PENV_8_ROTATED", "PRC Envelope #8 Rotated 309 x 120 mm"},  // 116
    {"DMPAPER_PENV_9_ROTATED", "PRC Envelope #9 Rotated 324 x 229 mm"},  // 117
    {"DMPAPER_PENV_10_ROTATED", "PRC Envelope #10 Rotated 458 x 324 mm"},  // 118
};
// Keeps the table at the 118 entries PaperSizeText relies on when it accepts codes 1 to 118 and
// indexes paper - 1.
static_assert(std::size(kPapers) == 118);

// One known HRESULT for HResultText, matched by exact code.
struct HResult {
    uint32_t code;
    const char* name;      // null: no imaging-component name
    const char* message;
};

// The imaging-component error names, and the messages this platform gives for the codes the print client meets.
const HResult kHResults[] = {
    {0x00000000, nullptr, "The operation completed successfully."},
    {0x80004001, "WINCODEC_ERR_NOTIMPLEMENTED", "Not implemented"},
    {0x80004002, nullptr, "No such interface supported"},
    {0x80004003, nullptr, "Invalid pointer"},
    {0x80004004, "WINCODEC_ERR_ABORTED", "Operation aborted"},
    {0x80004005, "WINCODEC_ERR_GENERIC_ERROR", "Unspecified error"},
    {0x8000FFFF, nullptr, "Catastrophic failure"},
    {0x80070002, nullptr, "The system cannot find the file specified."},
    {0x80070003, nullptr, "The system cannot find the path specified."},
    {0x80070005, "WINCODEC_ERR_ACCESSDENIED", "Access is denied."},
    {0x8007000E, "WINCODEC_ERR_OUTOFMEMORY", "Not enough memory resources are available to complete this operation."},
    {0x80070057, "WINCODEC_ERR_INVALIDPARAMETER", "The parameter is incorrect."},
    {0x80070216, "WINCODEC_ERR_VALUEOVERFLOW", "Arithmetic result exceeded 32 bits."},
    {0x800705B4, nullptr, "This operation returned because the timeout period expired."},
    {0x88982F04, "WINCODEC_ERR_WRONGSTATE", "The codec is in the wrong state."},
    {0x88982F05, "WINCODEC_ERR_VALUEOUTOFRANGE", "The value is out of range."},
    {0x88982F07, "WINCODEC_ERR_UNKNOWNIMAGEFORMAT", "No imaging component suitable to complete this operation was found."},
    {0x88982F0B, "WINCODEC_ERR_UNSUPPORTEDVERSION", "The image format version is not supported."},
    {0x88982F0C, "WINCODEC_ERR_NOTINITIALIZED", "The component is not initialized."},
    {0x88982F0D, "WINCODEC_ERR_ALREADYLOCKED", "There is already an outstanding read or write lock."},
    {0x88982F40, "WINCODEC_ERR_PROPERTYNOTFOUND", "The requested property was not found."},
    {0x88982F41, "WINCODEC_ERR_PROPERTYNOTSUPPORTED", "The property is not supported."},
    {0x88982F42, "WINCODEC_ERR_PROPERTYSIZE", "The property has an invalid size."},
    {0x88982F43, "WINCODEC_ERR_CODECPRESENT", "The codec is already present."},
    {0x88982F44, "WINCODEC_ERR_CODECNOTHUMBNAIL", "The codec has no thumbnail."},
    {0x88982F45, "WINCODEC_ERR_PALETTEUNAVAILABLE", "The palette is not available."},
    {0x88982F46, "WINCODEC_ERR_CODECTOOMANYSCANLINES", "Too many scan lines were requested."},
    {0x88982F48, "WINCODEC_ERR_INTERNALERROR", "An internal error occurred."},
    {0x88982F49, "WINCODEC_ERR_SOURCERECTDOESNOTMATCHDIMENSIONS", "The bitmap bounds do not match the image dimensions."},
    {0x88982F50, "WINCODEC_ERR_COMPONENTNOTFOUND", "The component cannot be found."},
    {0x88982F51, "WINCODEC_ERR_IMAGESIZEOUTOFRANGE", "The image size is out of range."},
    {0x88982F52, "WINCODEC_ERR_TOOMUCHMETADATA", "There is too much metadata to be written to the bitmap."},
    {0x88982F60, "WINCODEC_ERR_BADIMAGE", "The image is unrecognized."},
    {0x88982F61, "WINCODEC_ERR_BADHEADER", "The image header is unrecognized."},
    {0x88982F62, "WINCODEC_ERR_FRAMEMISSING", "The bitmap frame is missing."},
    {0x88982F63, "WINCODEC_ERR_BADMETADATAHEADER", "The image metadata header is unrecognized."},
    {0x88982F70, "WINCODEC_ERR_BADSTREAMDATA", "The stream data is unrecognized."},
    {0x88982F71, "WINCODEC_ERR_STREAMWRITE", "Failed to write to the stream."},
    {0x88982F72, "WINCODEC_ERR_STREAMREAD", "Failed to read from the stream."},
    {0x88982F73, "WINCODEC_ERR_STREAMNOTAVAILABLE", "The stream is not available."},
    {0x88982F80, "WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT", "The bitmap pixel format is unsupported."},
    {0x88982F81, "WINCODEC_ERR_UNSUPPORTEDOPERATION", "The operation is unsupported."},
    {0x88982F8A, "WINCODEC_ERR_INVALIDREGISTRATION", "The component registration is invalid."},
    {0x88982F8B, "WINCODEC_ERR_COMPONENTINITIALIZEFAILURE", "The component initialization has failed."},
    {0x88982F8C, "WINCODEC_ERR_INSUFFICIENTBUFFER", "The buffer allocated is insufficient."},
    {0x88982F8D, "WINCODEC_ERR_DUPLICATEMETADATAPRESENT", "Duplicate metadata is present."},
    {0x88982F8E, "WINCODEC_ERR_PROPERTYUNEXPECTEDTYPE", "The property type is unexpected."},
    {0x88982F8F, "WINCODEC_ERR_UNEXPECTEDSIZE", "The size is unexpected."},
    {0x88982F90, "WINCODEC_ERR_INVALIDQUERYREQUEST", "The property query is invalid."},
    {0x88982F91, "WINCODEC_ERR_UNEXPECTEDMETADATATYPE", "The metadata type is unexpected."},
    {0x88982F92, "WINCODEC_ERR_REQUESTONLYVALIDATMETADATAROOT", "The specified value is only valid at the metadata root."},
    {0x88982F93, "WINCODEC_ERR_INVALIDQUERYCHARACTER", "The query string contains an invalid character."},
};

}  // namespace

namespace Job {

// Logs and returns false without calling the spooler when the name is empty or the handle is null.
// Otherwise it passes jobId, command and uuid straight to Printer::SetJob and reports that call's
// result.
bool SetJobInfo(const std::string& printerName, Spooler::Printer* hPrinter, uint32_t jobId, uint32_t /*unused*/,
                uint32_t command, const std::string& uuid) {
    if (printerName.empty() || !hPrinter) {
        IQxLogger::Printf(g_pQxLogger, 0, "PrintHelper::Job::SetJobInfo: Invalid parameters");
        return false;
    }
    if (hPrinter->SetJob(jobId, command, uuid)) return true;
    // jobId is cast to int for %d, so an id above INT_MAX appears negative in the log.
    IQxLogger::Printf(g_pQxLogger, 0, "PrintHelper::Job::SetJobInfo: [JobId: %d, Printer:\"%s\"]: SetJob() failed. GLE=%d",
                      static_cast<int>(jobId), printerName.c_str(), Spooler::LastError());
    return false;
}

// Tells the three outcomes apart through the return value and `info`: both are empty or false on
// bad parameters or when the job cannot be read.
bool GetJobInfo(const std::string& printerName, Spooler::Printer* hPrinter, uint32_t jobId,
                std::optional<Spooler::JobInfo>& info) {
    // Cleared first so that every false return leaves `info` empty, even when the caller passed in
    // an old value.
    info.reset();
    if (printerName.empty() || !hPrinter) {
        IQxLogger::Printf(g_pQxLogger, 0, "PrintHelper::Job::GetJobInfo: Invalid parameters");
        return false;
    }
    info = hPrinter->GetJob(jobId);
    if (info) return true;
    IQxLogger::Printf(g_pQxLogger, 0, "PrintHelper::Job::GetJobInfo: [JobId: %d, Printer:\"%s\"]: GetJob() failed. GLE=%d",
                      static_cast<int>(jobId), printerName.c_str(), Spooler::LastError());
    return false;
}

}  // namespace Job

namespace Printer {

// Accepts only levels 2 and 6, and both fill the same PrinterInfo2 record from Printer::GetInfo.
// `info` is reset on entry, so it is empty after every false return.
bool GetPrinterInfo(Spooler::Printer* hPrinter, uint32_t level, std::optional<Spooler::PrinterInfo2>& info) {
    info.reset();
    if (!hPrinter) {
        IQxLogger::Printf(g_pQxLogger, 0, "PrintHelper::Printer::GetPrinterInfo: Invalid parameters");
        return false;
    }
    // The handle's Id is only used to label the log lines.
    const unsigned handle = hPrinter->Id();
    // Any other level is refused before the spooler is called, and the log shows the fixed code
    // 0x0400 instead of the spooler's last error.
    if (level != 2 && level != 6) {
        IQxLogger::Printf(g_pQxLogger, 0, "PrintHelper::Printer::GetPrinterInfo: [hPrinter: 0x%x, Level: %d]: GetPrinter() failed. GLE=%d",
                          handle, static_cast<int>(level), 0x0400);   // client-error-bad-request
        return false;
    }
    info = hPrinter->GetInfo();
    if (!info) {
        IQxLogger::Printf(g_pQxLogger, 0, "PrintHelper::Printer::GetPrinterInfo: [hPrinter: 0x%x, Level: %d]: GetPrinter() failed. GLE=%d",
                          handle, static_cast<int>(level), Spooler::LastError());
        return false;
    }
    // cbBuffer in this log is the size of the record type, not a count returned by the spooler.
    IQxLogger::Printf(g_pQxLogger, 3, "PrintHelper::Printer::GetPrinterInfo: [hPrinter: 0x%x, Level: %d]: printer info received: cbBuffer = %d",
                      handle, static_cast<int>(level), static_cast<int>(sizeof(Spooler::PrinterInfo2)));
    return true;
}

// Maps the three spooler outcomes onto a boolean. Found keeps whatever name
// Spooler::GetDefaultPrinter wrote, NoDefault counts as success with an empty name, and Failed
// returns false with an empty name.
bool GetDefaultPrinterName(std::string& name) {
    switch (Spooler::GetDefaultPrinter(name)) {
        case Spooler::DefaultResult::Found: return true;
        case Spooler::DefaultResult::NoDefault:
            IQxLogger::Printf(g_pQxLogger, 1, "PrintHelper::Printer::GetDefaultPrinterName: There is no default printer. GLE=%d",
                              Spooler::LastError());
            // The name is cleared here because the spooler call may have written into it before
            // reporting that there is no default.
            name.clear();
            return true;
        case Spooler::DefaultResult::Failed: break;
    }
    // Reached on Failed, and on any other result value that the switch does not handle.
    name.clear();
    return false;
}

}  // namespace Printer

// The field code is widened to uint32_t and looked up from 0, so 0x00 gives
// "0x00[JOB_NOTIFY_FIELD_PRINTER_NAME]".
std::string JobNotifyFieldText(uint16_t field) {
    return CodeText("0x%02x", field, kJobNotifyFields, std::size(kJobNotifyFields), 0);
}

std::string PrinterNotifyFieldText(uint16_t field) {
    return CodeText("0x%02x", field, kPrinterNotifyFields, std::size(kPrinterNotifyFields), 0);
}

std::string JobControlText(uint32_t command) {
    return CodeText("%d", command, kJobControls, std::size(kJobControls), 1);
}

// A negative orientation becomes a huge unsigned value after the cast and so prints as Unknown.
// Codes 1 and 2 map to the two names.
std::string OrientationText(int orientation) {
    static const char* const names[] = {"DMORIENT_PORTRAIT", "DMORIENT_LANDSCAPE "};
    return CodeText("%d", static_cast<uint32_t>(orientation), names, std::size(names), 1);
}

// Duplex codes 1 to 3 map to the three names; for example, 2 gives "2[DMDUP_VERTICAL]".
std::string DuplexText(int duplex) {
    static const char* const names[] = {"DMDUP_SIMPLEX", "DMDUP_VERTICAL", "DMDUP_HORIZONTAL"};
    return CodeText("%d", static_cast<uint32_t>(duplex), names, std::size(names), 1);
}

// The five flag formatters differ only in the table handed to FlagsText.
std::string PrinterChangeText(uint32_t flags) { return FlagsText(flags, kPrinterChange); }
std::string PrinterStatusText(uint32_t flags) { return FlagsText(flags, kPrinterStatus); }
std::string JobStatusText(uint32_t flags) { return FlagsText(flags, kJobStatus); }
std::string PrinterAttributesText(uint32_t flags) { return FlagsText(flags, kPrinterAttributes); }
std::string DevModeFieldsText(uint32_t flags) { return FlagsText(flags, kDevModeFields); }

// Fills both out-parameters on every call. For example, paper 9 gives name "0x09[DMPAPER_A4]" and
// description "A4 210 x 297 mm", while 0 or 119 gives "0x00[Unknown]" or "0x77[Unknown]" with an
// empty description.
void PaperSizeText(uint16_t paper, std::string& name, std::string& description) {
    name = Format("0x%02x", paper);
    name += '[';
    // The table is ordered by code and starts at code 1, so code n lives at index n - 1.
    if (paper >= 1 && paper <= std::size(kPapers)) {
        name += kPapers[paper - 1].name;
        description = kPapers[paper - 1].description;
    } else {
        name += "Unknown";
        description.clear();
    }
    name += ']';
}

// Finds the code by linear scan. A known code with a component name gives `hr=0x80070005
// <WINCODEC_ERR_ACCESSDENIED> - "Access is denied."`. A known code without one gives
// `hr=0x80004002 "No such interface supported"`. An unlisted code gives `hr=0x12345678 "Unknown
// error"`.
std::string HResultText(uint32_t hr) {
    const HResult* found = nullptr;
    for (const HResult& h : kHResults)
        if (h.code == hr) found = &h;
    const char* message = found ? found->message : "Unknown error";
    std::string s = (found && found->name) ? Format("hr=0x%08X <%s> - ", hr, found->name) : Format("hr=0x%08X ", hr);
    s += '"';
    s += message;
    s += '"';
    return s;
}

// Validates the header fields against the received bytes before decoding, converts the UTF-8 text
// to UTF-16, then cuts it at NULs and converts each piece back to UTF-8. `list` is cleared on
// entry, so every false return leaves it empty.
bool MultiSzToStrings(std::span<const uint8_t> item, std::vector<std::string>& list) {
    list.clear();
    // 2 bytes of item id plus 4 bytes of size; the id itself is not read.
    constexpr size_t kHeader = 2 + 4;   // item id, size
    if (item.size() < kHeader) return false;
    // Little-endian size at offset 2, just after the id.
    const uint32_t size = NetProtocol::GetLE32(item.data() + 2);
    // The size comes from the peer: it must fit in the item, and hold the count before any text.
    if (size <= 4 || size > item.size() - kHeader) return false;
    // The count comes from the peer too: UTF-16 units never outnumber the UTF-8 bytes they come from, so
    // a larger count is a damaged list (it would size the text past what was received).
    const uint32_t count = NetProtocol::GetLE32(item.data() + kHeader);
    // For example, size 10 leaves 6 text bytes after the 4-byte count, so any count above 6 is
    // refused.
    if (count > size - 4) return false;
    // Computed in 64 bits so that a count of 0xFFFFFFFF cannot wrap to 0.
    const uint64_t capacity = uint64_t(count) + 1;   // count + final NUL
    // The text starts right after the count field and is exactly size - 4 bytes long. Earlier
    // checks guarantee these bytes lie inside `item`.
    const auto text = Utf::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(item.data()) + kHeader + 4, size - 4));
    // Text that is not valid UTF-8 rejects the whole item.
    if (!text) return false;
    const uint64_t units = text->size();
    // The text must fit the declared count plus the final NUL, and must hold more than one unit.
    // An empty text or a lone character gives false.
    if (units > capacity || units <= 1) return false;
    // Walk the strings up to the last unit, as they would lie in a buffer of UTF-16 units.
    size_t pos = 0;
    // The last unit is taken as the final NUL, so no string starts there. "ab\0cd\0" (6 units)
    // gives "ab" then "cd" with pos ending at 6. "ab\0\0cd" gives "ab", "" and "cd", so inner
    // empty strings are kept.
    while (pos < units - 1) {
        // When no NUL follows, find returns npos, and the min clamps the end to the text size so
        // the last string runs to the end.
        const size_t end = std::min<size_t>(text->find(u'\0', pos), text->size());
        // Whole code points only: a valid UTF-8 text never decodes to an unpaired surrogate.
        list.push_back(*Utf::Utf16ToUtf8(std::u16string_view(*text).substr(pos, end - pos)));
        // Moves pos past the NUL; after the last string this can pass units - 1, which ends the
        // loop.
        pos = end + 1;   // past the NUL
    }
    return true;
}

}  // namespace PrintHelper
