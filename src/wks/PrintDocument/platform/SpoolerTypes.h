/*
 * Defines the numeric codes the print client exchanges: status, attribute and job-status bit
 * flags, job commands, notification types and fields, change-filter masks, DEVMODE field bits, and
 * the orientation and duplex values. Within each flag group every constant is a distinct bit, so a
 * status or attribute word is the OR of several; StatusFromIpp, AttributesFromIpp and
 * JobStatusFromIpp in Spooler.h return such words. Job commands, notification codes and the
 * DMORIENT/DMDUP values are plain enumerations instead, compared for equality rather than masked.
 * Changing any value changes what the channel protocol and the log texts carry.
 */
#pragma once
// Spooler codes the print client speaks in: the values of the Windows print spooler and DEVMODE constants,
// because the channel protocol and the log texts carry them. The Linux spooler layer synthesises them from
// IPP attributes (see Spooler.h).
#include <cstdint>

// Printer status flags.
inline constexpr uint32_t PRINTER_STATUS_PAUSED = 0x00000001;
// Each status flag is its own bit, so several combine in one word: PAUSED together with ERROR is
// 0x00000001 | 0x00000002 = 0x00000003.
inline constexpr uint32_t PRINTER_STATUS_ERROR = 0x00000002;
inline constexpr uint32_t PRINTER_STATUS_PENDING_DELETION = 0x00000004;
inline constexpr uint32_t PRINTER_STATUS_PAPER_JAM = 0x00000008;
inline constexpr uint32_t PRINTER_STATUS_PAPER_OUT = 0x00000010;
inline constexpr uint32_t PRINTER_STATUS_MANUAL_FEED = 0x00000020;
inline constexpr uint32_t PRINTER_STATUS_PAPER_PROBLEM = 0x00000040;
inline constexpr uint32_t PRINTER_STATUS_OFFLINE = 0x00000080;
inline constexpr uint32_t PRINTER_STATUS_IO_ACTIVE = 0x00000100;
inline constexpr uint32_t PRINTER_STATUS_BUSY = 0x00000200;
inline constexpr uint32_t PRINTER_STATUS_PRINTING = 0x00000400;
inline constexpr uint32_t PRINTER_STATUS_OUTPUT_BIN_FULL = 0x00000800;
inline constexpr uint32_t PRINTER_STATUS_NOT_AVAILABLE = 0x00001000;
inline constexpr uint32_t PRINTER_STATUS_WAITING = 0x00002000;
inline constexpr uint32_t PRINTER_STATUS_PROCESSING = 0x00004000;
inline constexpr uint32_t PRINTER_STATUS_INITIALIZING = 0x00008000;
inline constexpr uint32_t PRINTER_STATUS_WARMING_UP = 0x00010000;
inline constexpr uint32_t PRINTER_STATUS_TONER_LOW = 0x00020000;
inline constexpr uint32_t PRINTER_STATUS_NO_TONER = 0x00040000;
inline constexpr uint32_t PRINTER_STATUS_PAGE_PUNT = 0x00080000;
inline constexpr uint32_t PRINTER_STATUS_USER_INTERVENTION = 0x00100000;
inline constexpr uint32_t PRINTER_STATUS_OUT_OF_MEMORY = 0x00200000;
inline constexpr uint32_t PRINTER_STATUS_DOOR_OPEN = 0x00400000;
inline constexpr uint32_t PRINTER_STATUS_SERVER_UNKNOWN = 0x00800000;
inline constexpr uint32_t PRINTER_STATUS_POWER_SAVE = 0x01000000;
inline constexpr uint32_t PRINTER_STATUS_SERVER_OFFLINE = 0x02000000;
// The highest status bit listed is 0x04000000, so every combination of these flags fits in a
// uint32_t with the top five bits clear.
inline constexpr uint32_t PRINTER_STATUS_DRIVER_UPDATE_NEEDED = 0x04000000;

// Printer attribute flags.
inline constexpr uint32_t PRINTER_ATTRIBUTE_QUEUED = 0x00000001;
// Attribute flags describe the queue rather than its current state; PrinterEntry::Attributes
// derives them from the same PrinterState that Status reads.
inline constexpr uint32_t PRINTER_ATTRIBUTE_DIRECT = 0x00000002;
inline constexpr uint32_t PRINTER_ATTRIBUTE_DEFAULT = 0x00000004;
inline constexpr uint32_t PRINTER_ATTRIBUTE_SHARED = 0x00000008;
inline constexpr uint32_t PRINTER_ATTRIBUTE_NETWORK = 0x00000010;
inline constexpr uint32_t PRINTER_ATTRIBUTE_HIDDEN = 0x00000020;
inline constexpr uint32_t PRINTER_ATTRIBUTE_LOCAL = 0x00000040;
inline constexpr uint32_t PRINTER_ATTRIBUTE_ENABLE_DEVQ = 0x00000080;
inline constexpr uint32_t PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS = 0x00000100;
inline constexpr uint32_t PRINTER_ATTRIBUTE_DO_COMPLETE_FIRST = 0x00000200;
inline constexpr uint32_t PRINTER_ATTRIBUTE_WORK_OFFLINE = 0x00000400;
inline constexpr uint32_t PRINTER_ATTRIBUTE_ENABLE_BIDI = 0x00000800;
inline constexpr uint32_t PRINTER_ATTRIBUTE_RAW_ONLY = 0x00001000;
inline constexpr uint32_t PRINTER_ATTRIBUTE_PUBLISHED = 0x00002000;
inline constexpr uint32_t PRINTER_ATTRIBUTE_FAX = 0x00004000;
inline constexpr uint32_t PRINTER_ATTRIBUTE_TS = 0x00008000;
inline constexpr uint32_t PRINTER_ATTRIBUTE_PUSHED_USER = 0x00020000;
inline constexpr uint32_t PRINTER_ATTRIBUTE_PUSHED_MACHINE = 0x00040000;
inline constexpr uint32_t PRINTER_ATTRIBUTE_MACHINE = 0x00080000;
inline constexpr uint32_t PRINTER_ATTRIBUTE_FRIENDLY_NAME = 0x00100000;

// Job status flags.
inline constexpr uint32_t JOB_STATUS_PAUSED = 0x00000001;
// Job status flags are bits as well, so one job word can carry several, for example PAUSED |
// PRINTING = 0x00000001 | 0x00000010 = 0x00000011.
inline constexpr uint32_t JOB_STATUS_ERROR = 0x00000002;
inline constexpr uint32_t JOB_STATUS_DELETING = 0x00000004;
inline constexpr uint32_t JOB_STATUS_SPOOLING = 0x00000008;
inline constexpr uint32_t JOB_STATUS_PRINTING = 0x00000010;
inline constexpr uint32_t JOB_STATUS_OFFLINE = 0x00000020;
inline constexpr uint32_t JOB_STATUS_PAPEROUT = 0x00000040;
inline constexpr uint32_t JOB_STATUS_PRINTED = 0x00000080;
inline constexpr uint32_t JOB_STATUS_DELETED = 0x00000100;
inline constexpr uint32_t JOB_STATUS_BLOCKED_DEVQ = 0x00000200;
inline constexpr uint32_t JOB_STATUS_USER_INTERVENTION = 0x00000400;
inline constexpr uint32_t JOB_STATUS_RESTART = 0x00000800;
inline constexpr uint32_t JOB_STATUS_COMPLETE = 0x00001000;
inline constexpr uint32_t JOB_STATUS_RETAINED = 0x00002000;
inline constexpr uint32_t JOB_STATUS_RENDERING_LOCALLY = 0x00004000;

// Job commands.
inline constexpr uint32_t JOB_CONTROL_PAUSE = 1;
// Job commands are consecutive values from 1 to 9, not bits: Printer::SetJob takes one per call,
// and OR-ing PAUSE and RESUME (1 | 2 = 3) would read as CANCEL.
inline constexpr uint32_t JOB_CONTROL_RESUME = 2;
inline constexpr uint32_t JOB_CONTROL_CANCEL = 3;
inline constexpr uint32_t JOB_CONTROL_RESTART = 4;
inline constexpr uint32_t JOB_CONTROL_DELETE = 5;
inline constexpr uint32_t JOB_CONTROL_SENT_TO_PRINTER = 6;
inline constexpr uint32_t JOB_CONTROL_LAST_PAGE_EJECTED = 7;
inline constexpr uint32_t JOB_CONTROL_RETAIN = 8;
// RELEASE is the command that Printer::SetJob only notes while the job's document is still
// streaming in, and makes once JobStreamEnded reports the stream complete.
inline constexpr uint32_t JOB_CONTROL_RELEASE = 9;

// Change notification types and the fields the print client asks for.
inline constexpr uint16_t PRINTER_NOTIFY_TYPE = 0x00;
// Types and field codes are small indexes, not bits, so they are compared for equality and never
// masked; each field constant belongs to the type named in its prefix.
inline constexpr uint16_t JOB_NOTIFY_TYPE = 0x01;
inline constexpr uint16_t PRINTER_NOTIFY_FIELD_ATTRIBUTES = 0x0D;
inline constexpr uint16_t PRINTER_NOTIFY_FIELD_STATUS = 0x12;
inline constexpr uint16_t JOB_NOTIFY_FIELD_STATUS = 0x0A;
inline constexpr uint16_t JOB_NOTIFY_FIELD_STATUS_STRING = 0x0B;
inline constexpr uint16_t JOB_NOTIFY_FIELD_PAGES_PRINTED = 0x15;

// Printer change filter.
inline constexpr uint32_t PRINTER_CHANGE_SET_PRINTER = 0x00000002;
// SET_PRINTER and DELETE_PRINTER are single bits outside the job and form masks, so one filter
// word can ask for printer, job and form changes together.
inline constexpr uint32_t PRINTER_CHANGE_DELETE_PRINTER = 0x00000004;
inline constexpr uint32_t PRINTER_CHANGE_SET_JOB = 0x00000200;
// PRINTER_CHANGE_JOB covers bits 8 to 15 and contains SET_JOB (0x200), so a filter that asks for
// SET_JOB also tests non-zero against PRINTER_CHANGE_JOB.
inline constexpr uint32_t PRINTER_CHANGE_JOB = 0x0000FF00;
// The form mask spans three bits, 0x10000, 0x20000 and 0x40000; a filter & PRINTER_CHANGE_FORM
// test matches any one of them.
inline constexpr uint32_t PRINTER_CHANGE_FORM = 0x00070000;

// DEVMODE fields.
inline constexpr uint32_t DM_ORIENTATION = 0x00000001;
// DEVMODE field bits mark which settings a record carries; a record that sets orientation and
// copies has DM_ORIENTATION | DM_COPIES = 0x00000101.
inline constexpr uint32_t DM_PAPERSIZE = 0x00000002;
inline constexpr uint32_t DM_PAPERLENGTH = 0x00000004;
inline constexpr uint32_t DM_PAPERWIDTH = 0x00000008;
inline constexpr uint32_t DM_SCALE = 0x00000010;
inline constexpr uint32_t DM_POSITION = 0x00000020;
inline constexpr uint32_t DM_NUP = 0x00000040;
inline constexpr uint32_t DM_COPIES = 0x00000100;
inline constexpr uint32_t DM_DEFAULTSOURCE = 0x00000200;
inline constexpr uint32_t DM_PRINTQUALITY = 0x00000400;
inline constexpr uint32_t DM_COLOR = 0x00000800;
inline constexpr uint32_t DM_DUPLEX = 0x00001000;
inline constexpr uint32_t DM_YRESOLUTION = 0x00002000;
inline constexpr uint32_t DM_TTOPTION = 0x00004000;
inline constexpr uint32_t DM_COLLATE = 0x00008000;
inline constexpr uint32_t DM_FORMNAME = 0x00010000;
inline constexpr uint32_t DM_LOGPIXELS = 0x00020000;
inline constexpr uint32_t DM_BITSPERPEL = 0x00040000;
inline constexpr uint32_t DM_PELSWIDTH = 0x00080000;
inline constexpr uint32_t DM_PELSHEIGHT = 0x00100000;
inline constexpr uint32_t DM_ICMMETHOD = 0x00800000;
inline constexpr uint32_t DM_ICMINTENT = 0x01000000;
inline constexpr uint32_t DM_MEDIATYPE = 0x02000000;
inline constexpr uint32_t DM_DITHERTYPE = 0x04000000;
inline constexpr uint32_t DM_PANNINGWIDTH = 0x08000000;
inline constexpr uint32_t DM_PANNINGHEIGHT = 0x10000000;

// Orientation and duplex values start at 1 and are enumerations, not bits, so a field left at zero
// matches none of them.
inline constexpr int16_t DMORIENT_PORTRAIT = 1;
inline constexpr int16_t DMORIENT_LANDSCAPE = 2;
inline constexpr int16_t DMDUP_SIMPLEX = 1;
inline constexpr int16_t DMDUP_VERTICAL = 2;
inline constexpr int16_t DMDUP_HORIZONTAL = 3;

// Paper codes: the first one free for a printer's own forms.
inline constexpr uint16_t DMPAPER_USER = 256;
