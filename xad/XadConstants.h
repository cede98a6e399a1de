/*
 * Gives the engine, its hooks, its clients and their callers one set of typed numbers. A tag
 * carries the type of its value in its top four bits, which is how tagsFromVarargs knows what to
 * fetch for each argument. Error codes are plain numbers with 0 for success, while client,
 * archive, entry and xadIO flags are single bits to be combined. Hook commands and access commands
 * are separate sets, and the stream hooks turn the one into the other.
 */
#pragma once
// Numbers of the classic Mac archive engine: tags, flags, error codes, commands and modes.
// Stored values and callers depend on every one of them, so none may change.

#include <cstdint>

// Tag kinds live in the top four bits of a tag.
inline constexpr uint32_t XTAG_KIND_MASK = 0xF0000000;
// Fetched from varargs as uint64_t, so callers have to pass exactly that type.
inline constexpr uint32_t XTAG_KIND_SIZE = 0x20000000;
// Fetched as a 32-bit unsigned int, as are control values.
inline constexpr uint32_t XTAG_KIND_INT = 0x40000000;
// Control tags steer the walk over a list. XTAG_IGNORE still takes a value in a varargs call,
// although the walk skips it.
inline constexpr uint32_t XTAG_KIND_CONTROL = 0x50000000;
inline constexpr uint32_t XTAG_KIND_POINTER = 0x80000000;
// Fetched like a pointer; the value is the address of the list to continue with.
inline constexpr uint32_t XTAG_KIND_CHAIN = 0x90000000;

// Not zero, so a zeroed TagItem does not end a list: NextTagItem would return it as an ordinary
// item. The end mark has to be written explicitly.
inline constexpr uint32_t XTAG_END = 0x50000000;
inline constexpr uint32_t XTAG_IN_SIZE = 0x20000001;
// The low bits alone do not identify a tag, since XTAG_IN_SIZE also ends in 1. Compare the whole
// value.
inline constexpr uint32_t XTAG_IGNORE = 0x50000001;
inline constexpr uint32_t XTAG_IN_FILE_NAME = 0x80000002;
inline constexpr uint32_t XTAG_CHAIN = 0x90000002;
// Its kind says pointer, but the value is an int descriptor; tagsFromVarargs makes an exception
// for it and for XTAG_OUT_FILE_HANDLE.
inline constexpr uint32_t XTAG_IN_FILE_HANDLE = 0x80000003;
inline constexpr uint32_t XTAG_IN_MEMORY = 0x80000004;
inline constexpr uint32_t XTAG_IN_HOOK = 0x80000005;
inline constexpr uint32_t XTAG_IN_PARTS = 0x80000006;
inline constexpr uint32_t XTAG_IN_DISK_ARCHIVE = 0x80000007;
inline constexpr uint32_t XTAG_IN_STREAM = 0x80000008;
// A 64-bit value, which GetTagData and lastData would cut to its low 32 bits.
inline constexpr uint32_t XTAG_OUT_SIZE = 0x2000000a;
inline constexpr uint32_t XTAG_OUT_FILE_NAME = 0x8000000b;
inline constexpr uint32_t XTAG_OUT_FILE_HANDLE = 0x8000000c;
inline constexpr uint32_t XTAG_OUT_MEMORY = 0x8000000d;
inline constexpr uint32_t XTAG_OUT_HOOK = 0x8000000e;
inline constexpr uint32_t XTAG_OUT_STREAM = 0x80000010;
inline constexpr uint32_t XTAG_NAME_SIZE = 0x40000014;
inline constexpr uint32_t XTAG_COMMENT_SIZE = 0x40000015;
inline constexpr uint32_t XTAG_PRIVATE_SIZE = 0x40000016;
inline constexpr uint32_t XTAG_DISK_ARRAY_SIZE = 0x40000017;
inline constexpr uint32_t XTAG_NO_EXTERNAL_CLIENTS = 0x40000032;
inline constexpr uint32_t XTAG_PASSWORD = 0x80000033;
inline constexpr uint32_t XTAG_ENTRY_NUMBER = 0x40000034;
inline constexpr uint32_t XTAG_PROGRESS_HOOK = 0x80000035;
inline constexpr uint32_t XTAG_OVERWRITE = 0x40000036;
inline constexpr uint32_t XTAG_CREATE_FOLDERS = 0x40000037;
inline constexpr uint32_t XTAG_LOW_CYLINDER = 0x40000039;
inline constexpr uint32_t XTAG_HIGH_CYLINDER = 0x4000003a;
inline constexpr uint32_t XTAG_KEEP_PARTIAL = 0x4000003c;
inline constexpr uint32_t XTAG_EXCLUDE_CLIENT_FLAGS = 0x4000003f;
inline constexpr uint32_t XTAG_REQUIRE_CLIENT_FLAGS = 0x40000040;
inline constexpr uint32_t XTAG_FORCE_CLIENT = 0x40000041;
// The integer date tags hold the value itself, while those starting with 8 hold the address of a
// larger record.
inline constexpr uint32_t XTAG_DATE_UNIX = 0x40000046;
inline constexpr uint32_t XTAG_DATE_1978 = 0x40000047;
inline constexpr uint32_t XTAG_DATE_TICKS = 0x80000048;
inline constexpr uint32_t XTAG_DATE_RECORD = 0x80000049;
inline constexpr uint32_t XTAG_DATE_FIELDS = 0x8000004a;
inline constexpr uint32_t XTAG_DATE_MSDOS = 0x4000004c;
// Seconds since 1904, the classic Mac date; in 32 unsigned bits it lasts until February 2040.
inline constexpr uint32_t XTAG_DATE_1904 = 0x4000004d;
inline constexpr uint32_t XTAG_DATE_BCD = 0x8000004e;
inline constexpr uint32_t XTAG_DATE_DAYS_1978 = 0x4000004f;
// Each result tag from here to XTAG_GET_DATE_DAYS_1978 is numbered ten above its source tag, as
// 0x46 and 0x50 here. The ISO pair, 0x12C and 0x140, does not follow this, so do not compute one
// from the other.
inline constexpr uint32_t XTAG_GET_DATE_UNIX = 0x80000050;
inline constexpr uint32_t XTAG_GET_DATE_1978 = 0x80000051;
inline constexpr uint32_t XTAG_GET_DATE_RECORD = 0x80000053;
inline constexpr uint32_t XTAG_GET_DATE_MSDOS = 0x80000056;
inline constexpr uint32_t XTAG_GET_DATE_1904 = 0x80000057;
inline constexpr uint32_t XTAG_GET_DATE_BCD = 0x80000058;
inline constexpr uint32_t XTAG_GET_DATE_DAYS_1978 = 0x80000059;
inline constexpr uint32_t XTAG_DATE_SHIFT_A = 0x4000005a;
inline constexpr uint32_t XTAG_DATE_SHIFT_B = 0x4000005b;
// Forwarded by the stream hooks, whose size query looks only for its presence: the tag with the
// value 0 counts there as well.
inline constexpr uint32_t XTAG_USE_SKIP_INFO = 0x40000068;
inline constexpr uint32_t XTAG_SECTOR_LABELS = 0x80000069;
// The result tags hold addresses and the ID tags integers. The stream hooks pass all four on with
// each read, write and seek.
inline constexpr uint32_t XTAG_CRC16_RESULT = 0x80000078;
inline constexpr uint32_t XTAG_CRC32_RESULT = 0x80000079;
inline constexpr uint32_t XTAG_CRC16_ID = 0x40000082;
inline constexpr uint32_t XTAG_CRC32_ID = 0x40000083;
inline constexpr uint32_t XTAG_PROT_OWN = 0x400000a0;
inline constexpr uint32_t XTAG_PROT_UNIX = 0x400000a1;
inline constexpr uint32_t XTAG_PROT_MSDOS = 0x400000a2;
inline constexpr uint32_t XTAG_PROT_FILE_INFO = 0x800000a3;
// Takes a pointer, unlike XTAG_PROT_OWN; the protection tags keep the same distance of ten between
// source and result.
inline constexpr uint32_t XTAG_GET_PROT_OWN = 0x800000aa;
inline constexpr uint32_t XTAG_GET_PROT_UNIX = 0x800000ab;
inline constexpr uint32_t XTAG_GET_PROT_MSDOS = 0x800000ac;
inline constexpr uint32_t XTAG_SET_PROT_FILE_INFO = 0x800000ad;
inline constexpr uint32_t XTAG_DISK_CLIENT = 0x800000b4;
inline constexpr uint32_t XTAG_NO_FILES_OK = 0x400000b5;
inline constexpr uint32_t XTAG_ERROR_CODE = 0x400000be;
// Required by the stream hooks: without it, or with a null pointer, their XHC_INIT fails with
// XERR_BAD_PARAMETERS. If it is given twice, the last one counts.
inline constexpr uint32_t XTAG_ARCHIVE_INFO = 0x800000c8;
inline constexpr uint32_t XTAG_ERROR_RESULT = 0x800000c9;
inline constexpr uint32_t XTAG_EXTENSION = 0x800000ca;
inline constexpr uint32_t XTAG_DATA_POSITION = 0x200000f0;
inline constexpr uint32_t XTAG_SORTED_FOLDERS = 0x400000f1;
inline constexpr uint32_t XTAG_SEPARATOR_TABLE = 0x80000104;
inline constexpr uint32_t XTAG_CHARSET = 0x40000105;
inline constexpr uint32_t XTAG_PART_LENGTH = 0x40000106;
inline constexpr uint32_t XTAG_PART_CSTRING = 0x80000107;
inline constexpr uint32_t XTAG_PART_PSTRING = 0x80000108;
inline constexpr uint32_t XTAG_PART_NAME = 0x80000109;
inline constexpr uint32_t XTAG_ADD_SEPARATORS = 0x4000010a;
inline constexpr uint32_t XTAG_STRIP_PATH_DOTS = 0x40000118;
inline constexpr uint32_t XTAG_STRIP_NAME_SLASH = 0x40000119;
inline constexpr uint32_t XTAG_REPLACE_CHARS = 0x8000011a;
inline constexpr uint32_t XTAG_REPLACEMENT = 0x4000011b;
inline constexpr uint32_t XTAG_NEEDED_SIZE = 0x8000011c;
inline constexpr uint32_t XTAG_DATE_ISO = 0x8000012c;
inline constexpr uint32_t XTAG_GET_DATE_ISO = 0x80000140;

// Error codes; xadGetErrorText gives their texts.
inline constexpr int32_t XERR_NONE = 0;
inline constexpr int32_t XERR_UNKNOWN = 1;
// Also the input stream hook's answer to a read or seek outside the input size; the output hook
// uses XERR_WRITE_OUTPUT in the same way.
inline constexpr int32_t XERR_READ_INPUT = 2;
inline constexpr int32_t XERR_WRITE_OUTPUT = 3;
inline constexpr int32_t XERR_BAD_PARAMETERS = 4;
inline constexpr int32_t XERR_OUT_OF_MEMORY = 5;
// Method 14 reports this for a bit pattern without a code, a code length over 32, a repeat past
// the last symbol, or tables nested too deeply.
inline constexpr int32_t XERR_CORRUPT_INPUT = 6;
// The stream hooks answer this to a command they do not know.
inline constexpr int32_t XERR_UNSUPPORTED = 7;
inline constexpr int32_t XERR_MISSING_RESOURCE = 8;
inline constexpr int32_t XERR_DECRUNCHING = 9;
inline constexpr int32_t XERR_UNKNOWN_FILETYPE = 10;
inline constexpr int32_t XERR_OPEN_FAILED = 11;
inline constexpr int32_t XERR_SKIPPED = 12;
inline constexpr int32_t XERR_USER_BREAK = 13;
inline constexpr int32_t XERR_ALREADY_EXISTS = 14;
inline constexpr int32_t XERR_WRONG_PASSWORD = 15;
inline constexpr int32_t XERR_CREATE_DIRECTORY = 16;
inline constexpr int32_t XERR_WRONG_CHECKSUM = 17;
inline constexpr int32_t XERR_VERIFY_FAILED = 18;
inline constexpr int32_t XERR_DRIVE_GEOMETRY = 19;
inline constexpr int32_t XERR_UNKNOWN_FORMAT = 20;
inline constexpr int32_t XERR_NO_FILES = 21;
inline constexpr int32_t XERR_UNKNOWN_FILESYSTEM = 22;
inline constexpr int32_t XERR_NAME_IS_DIRECTORY = 23;
inline constexpr int32_t XERR_BUFFER_TOO_SHORT = 24;
inline constexpr int32_t XERR_BAD_ENCODING = 25;

// Client flags.
inline constexpr uint32_t XCF_FILE_ARCHIVER = 1;
// Single bits, so a client can combine them; the XCF_FREE flags sit at the top of the word, up to
// bit 31, and need an unsigned type.
inline constexpr uint32_t XCF_DISK_ARCHIVER = 2;
inline constexpr uint32_t XCF_EXTERNAL = 4;
inline constexpr uint32_t XCF_FILESYSTEM = 8;
inline constexpr uint32_t XCF_SHORT_RECOG = 16;
inline constexpr uint32_t XCF_FREE_FILE_TEXTS = 0x02000000;
inline constexpr uint32_t XCF_FREE_FILE_EXTRAS = 0x04000000;
inline constexpr uint32_t XCF_FREE_SKIP_INFOS = 0x08000000;
inline constexpr uint32_t XCF_FREE_TEXT_INFOS = 0x10000000;
inline constexpr uint32_t XCF_FREE_TEXT_DATA = 0x20000000;
inline constexpr uint32_t XCF_FREE_FILE_INFOS = 0x40000000;
inline constexpr uint32_t XCF_FREE_DISK_INFOS = 0x80000000;

// Client record versions: a master version of 14 or more is not registered.
inline constexpr uint16_t XCLIENT_VERSION = 1;
inline constexpr uint16_t XCLIENT_MASTER_VERSION = 13;
inline constexpr int32_t XLIBRARY_VERSION = 13;

// Object types of xadAllocObjectA.
inline constexpr uint32_t XOBJ_ARCHIVE_INFO = 1;
inline constexpr uint32_t XOBJ_FILE_INFO = 2;
inline constexpr uint32_t XOBJ_DISK_INFO = 3;
inline constexpr uint32_t XOBJ_TEXT_INFO = 4;
inline constexpr uint32_t XOBJ_SKIP_INFO = 5;
inline constexpr uint32_t XOBJ_PROGRESS_INFO = 6;
inline constexpr uint32_t XOBJ_PART = 7;
inline constexpr uint32_t XOBJ_SPECIAL = 8;
inline constexpr uint32_t XOBJ_RESERVED_9 = 9;
inline constexpr uint32_t XOBJ_IMAGE_INFO = 10;
inline constexpr uint32_t XOBJ_RESERVED_11 = 11;

// Type words of the hidden block header beside the object types.
inline constexpr uint32_t XBLOCK_VECTOR = 256;
// Both block types lie above the object types 1 to 11, so one type word can tell them all apart.
inline constexpr uint32_t XBLOCK_NAME = 257;

// xadAllocVec flag: zero the block.
inline constexpr uint32_t XMEMF_CLEAR = 0x10000;

// Archive info flags.
inline constexpr uint32_t XAIF_ENCRYPTED = 1;
// Single bits with gaps: 0x40, 0x80 and 0x400 have no name here.
inline constexpr uint32_t XAIF_LIST_ERROR = 2;
inline constexpr uint32_t XAIF_FILE_EXTRACT = 4;
inline constexpr uint32_t XAIF_DISK_EXTRACT = 8;
inline constexpr uint32_t XAIF_OVERWRITE = 16;
inline constexpr uint32_t XAIF_CREATE_FOLDERS = 32;
inline constexpr uint32_t XAIF_KEEP_PARTIAL = 0x100;
inline constexpr uint32_t XAIF_FS_FILE_EXTRACT = 0x200;
inline constexpr uint32_t XAIF_NO_FILES_OK = 0x800;
inline constexpr uint32_t XAIF_NO_OUTPUT = 0x1000;
inline constexpr uint32_t XAIF_INPUT_OPEN = 0x2000;

// File entry flags.
inline constexpr uint32_t XFIF_ENCRYPTED = 1;
inline constexpr uint32_t XFIF_DIRECTORY = 2;
inline constexpr uint32_t XFIF_LINK = 4;
inline constexpr uint32_t XFIF_GROUPED = 0x10;
inline constexpr uint32_t XFIF_END_OF_GROUP = 0x20;
inline constexpr uint32_t XFIF_SEEK_DATA = 0x100;
inline constexpr uint32_t XFIF_SIZE_UNKNOWN = 0x400;
inline constexpr uint32_t XFIF_DATA_FORK = 0x1000;
// MACname ends the path of a resource-fork entry in ".rsrc", which keeps it apart from the data
// fork of the same name.
inline constexpr uint32_t XFIF_RESOURCE_FORK = 0x2000;
inline constexpr uint32_t XFIF_UNIX_PROT = 0x8000;
inline constexpr uint32_t XFIF_DOS_PROT = 0x10000;
inline constexpr uint32_t XFIF_OWN_NAME = 0x40000;
inline constexpr uint32_t XFIF_OWN_LINK = 0x80000;
inline constexpr uint32_t XFIF_OWN_COMMENT = 0x100000;
// The engine's own: the entry lies deeper than 1,024 folders, or its path is longer than 4,096
// bytes, so its name is cut (see MACname) and it cannot be given a place on disk.
inline constexpr uint32_t XFIF_PATH_CUT = 0x200000;

// Disk entry flags: the data position is valid; the image is counted in sectors.
inline constexpr uint32_t XDIF_SEEK_DATA = 2;
inline constexpr uint32_t XDIF_SECTORS = 0x8000;
inline constexpr uint32_t XDIF_SECTORS_ONLY = 0x10000;

// Progress modes, question statuses and answers.
inline constexpr uint32_t XPM_ASK = 1;
// Modes are consecutive numbers, not bits: 3 is XPM_END, not XPM_ASK with XPM_PROGRESS. Compare
// them for equality.
inline constexpr uint32_t XPM_PROGRESS = 2;
inline constexpr uint32_t XPM_END = 3;
inline constexpr uint32_t XPM_ERROR = 4;
inline constexpr uint32_t XPM_NEW_ENTRY = 5;
inline constexpr uint32_t XPM_INFO_END = 6;

// Statuses are bits, unlike the modes above.
inline constexpr uint32_t XPS_EXISTS = 1;
inline constexpr uint32_t XPS_FOLDER_MISSING = 2;
inline constexpr uint32_t XPS_NOT_A_FILE = 8;

inline constexpr uint32_t XPR_CONTINUE = 0x10000;
inline constexpr uint32_t XPR_SKIP = 0x20000;
inline constexpr uint32_t XPR_RENAME = 0x400;
// The same bit as XPS_EXISTS, just as XPR_CREATE_FOLDER equals XPS_FOLDER_MISSING. Questions and
// answers are separate sets, so test a value only against its own.
inline constexpr uint32_t XPR_OVERWRITE = 1;
inline constexpr uint32_t XPR_CREATE_FOLDER = 2;

// Hook commands (sent to a hook) and access commands (xadHookTagAccessA).
inline constexpr uint32_t XHC_READ = 1;
inline constexpr uint32_t XHC_WRITE = 2;
inline constexpr uint32_t XHC_SEEK = 3;
// Comes first: the stream hooks set up their private data here and refuse other commands without
// it.
inline constexpr uint32_t XHC_INIT = 4;
// Ends what XHC_INIT began; the stream hooks release their private data here.
inline constexpr uint32_t XHC_FREE = 5;
inline constexpr uint32_t XHC_ABORT = 6;
// The size comes back in the request's seekOffset, not as the return value, which stays an error
// code.
inline constexpr uint32_t XHC_FULL_SIZE = 7;
inline constexpr uint32_t XHC_IMAGE_INFO = 8;

// Numbered apart from the hook commands, so XHC_READ is 1 but XAC_READ is 10 and neither can stand
// in for the other.
inline constexpr uint32_t XAC_READ = 10;
inline constexpr uint32_t XAC_WRITE = 11;
inline constexpr uint32_t XAC_COPY = 12;
// A hook has one seek command because it serves one side, while an archive info has both input and
// output and needs two. The size argument carries the signed offset.
inline constexpr uint32_t XAC_SEEK_INPUT = 13;
inline constexpr uint32_t XAC_SEEK_OUTPUT = 14;

// xadIO flags.
inline constexpr uint32_t XIO_IN_BUFFER = 1;
inline constexpr uint32_t XIO_OUT_BUFFER = 2;
inline constexpr uint32_t XIO_IN_NO_END_ERROR = 4;
inline constexpr uint32_t XIO_OUT_NO_END_ERROR = 8;
inline constexpr uint32_t XIO_IN_END = 16;
inline constexpr uint32_t XIO_OUT_END = 32;
// Set together with the error field by method 14, so the flag and the code agree.
inline constexpr uint32_t XIO_ERROR = 64;
inline constexpr uint32_t XIO_NO_CRC16 = 128;
inline constexpr uint32_t XIO_NO_CRC32 = 0x100;
inline constexpr uint32_t XIO_NO_WRITE = 0x200;
// 200 times 1,024 bytes, less than the 262,144-byte window of method 14, which keeps its own.
inline constexpr uint64_t XIO_BUFFER_SIZE = 204800;

// Character sets of name parts. Host bytes pass unchanged; Mac Roman is decoded through
// our table; the UTF-8 set is the system's own text, and the usual target.
inline constexpr uint32_t XCHARSET_UTF8 = 0;
inline constexpr uint32_t XCHARSET_UNICODE16 = 10;
inline constexpr uint32_t XCHARSET_MAC_ROMAN = 102;
inline constexpr uint32_t XCHARSET_HOST = 201;

// Default CRC polynomials (reflected).
inline constexpr uint16_t XCRC16_DEFAULT = 0xA001;
// The bits of 0x04C11DB7 in reverse, for a CRC that shifts right; XCRC16_DEFAULT is 0x8005
// reversed likewise. Neither fits crc1021, which works from the high bit with another polynomial.
inline constexpr uint32_t XCRC32_DEFAULT = 0xEDB88320;
