// Every fixed text the program shows, once, in the order of its failures.
// Code and tests use these entries; nothing retypes a message. Texts that name
// a file or a number are printf formats, filled in with FormatMessage().
#ifndef SKALIVO_IMAGE_MESSAGES_H_
#define SKALIVO_IMAGE_MESSAGES_H_

#include <string>

namespace skalivo::msg {

// Start-up and the main window.
inline constexpr char kGettingScreenSize[] = "Getting screen size";
inline constexpr char kOnlyOneName[] = "Only one name at a time fits here";
inline constexpr char kCreateThreadError[] = "CreateThread 'ResizeIt' error!";
inline constexpr char kNotAnInteger[] = "Please enter an integer.";
inline constexpr char kNotPositiveInteger[] = "Please enter a positive integer.";
// The field-refusal notice for a number out of range; %1 and %2 are the bounds.
inline constexpr char kIntegerBetween[] = "Please enter an integer between %1 and %2.";

// The conversion run.
inline constexpr char kNoInputFile[] = "No input file specified";
inline constexpr char kDimensionsTooSmall[] = "Dimensions must be greater than 1! (%d x %d)";
inline constexpr char kAskSave[] = "Save '%s'?";
inline constexpr char kAskOverwrite[] = "Overwrite '%s'?";
// A cut-off input whose output is the same file: the file stays as it is.
inline constexpr char kCutOffKept[] =
    "'%s' ends before its picture does: it is kept as it is, not replaced by the part that was "
    "read";
// The original of a file converted with "delete to the Trash" on, kept.
inline constexpr char kKeptNotTrashed[] = "'%s' was kept: it could not be moved to the Trash";

// Choosing a handler.
inline constexpr char kErrorOpening[] = "Error opening '%s'\n";
// A pipe or a device that could not be read to its end, and why.
inline constexpr char kErrorOpeningStream[] = "Error opening '%s': %s\n";
inline constexpr char kInputEmpty[] = "JERR_INPUT_EMPTY";
inline constexpr char kUngetcFailed[] = "JERR_UNGETC_FAILED";
inline constexpr char kUnknownInputFormat[] = "JERR_UNKNOWN_FORMAT for input file";
inline constexpr char kUnknownOutputFormat[] = "JERR_UNKNOWN_FORMAT for output file";

// Readers and writers shared by several formats.
inline constexpr char kCouldNotOpen[] = "couldn't open '%s'";
inline constexpr char kWhileCreating[] = "while Creating '%s'";
// A write that failed after its file was made: a full disk, a file-size
// limit, an error of the device. The system's reason follows it.
inline constexpr char kCouldNotWrite[] = "couldn't write '%s'";
inline constexpr char kInputEof[] = "JERR_INPUT_EOF";
inline constexpr char kMemoryAllocationError[] = "memory allocation error";

// BMP.
inline constexpr char kBmpHeaderEof[] = "JERR_INPUT_EOF while reading BMP header";
inline constexpr char kBmpNot[] = "JERR_BMP_NOT";
inline constexpr char kBmpBadHeader[] = "JERR_BMP_BADHEADER";
inline constexpr char kBmpBadDepth[] = "JERR_BMP_BADDEPTH";
inline constexpr char kBmpBadPlanes[] = "JERR_BMP_BADPLANES";
inline constexpr char kBmpCompressed[] = "JERR_BMP_COMPRESSED";
inline constexpr char kBmpBadCmap[] = "JERR_BMP_BADCMAP";
inline constexpr char kBmpNoMemory[] = "Insufficient memory for bmp image";
inline constexpr char kBmpReadShort[] = "Read %d of %d";
inline constexpr char kBmp8NoMemory[] = "Insufficient memory for bmp8 image";

// JPEG.
inline constexpr char kJpegCouldNotOpenForWriting[] = "couldn't open '%s' for writing";
// A file of more scans than any encoder writes; %d is the most that are read.
inline constexpr char kJpegTooManyScans[] = "JPEG file has more than %d scans";

// TGA.
inline constexpr char kTgaHeaderEof[] = "JERR_INPUT_EOF while reading TGA header";
inline constexpr char kTgaBadParms[] = "JERR_TGA_BADPARMS";
inline constexpr char kTgaBadCmap[] = "JERR_TGA_BADCMAP";
// A result the format's 16-bit size fields cannot hold; %d x %d is its size.
inline constexpr char kTgaTooLarge[] = "TGA holds at most 65535 x 65535 pixels, not %d x %d";

// Photo metadata: warnings only, since bad metadata never fails a
// conversion. %s is the reason the EXIF walker gives.
inline constexpr char kExifIgnored[] = "EXIF block ignored: %s";
inline constexpr char kExifBadOrientation[] =
    "EXIF orientation %d is not one of 1 to 8; taken as 1";
// %s names the block, %zu is its size.
inline constexpr char kMetadataTooLarge[] = "%s left out: %zu bytes are more than the output holds";
inline constexpr char kIccUnreadable[] = "colour profile dropped: its markers do not fit together";
// %s names the kind of chunk (eXIf, iCCP, iTXt) that a file holds damaged.
inline constexpr char kMetadataChunkDamaged[] = "%s chunk ignored: it is damaged";
inline constexpr char kWebpMetadataDamaged[] =
    "WebP metadata ignored: the file's chunks do not fit together";
// %s names the block, the second %s the library that would not take it.
inline constexpr char kMetadataRefused[] = "%s left out: the %s library refused it";
// Filled in by FileFailure: the input whose dates cannot be read, the output
// that cannot be given them.
inline constexpr char kReadDatesFailed[] = "couldn't read the dates of '%s'";
inline constexpr char kGiveDatesFailed[] = "couldn't give '%s' its input's dates";

// PNG. %s is the PNG library's own words for what is wrong.
inline constexpr char kPngNotReadable[] = "PNG file could not be read: %s";
inline constexpr char kPngTooLarge[] = "Insufficient memory for PNG image (%u x %u)";
inline constexpr char kPngNotWritten[] = "PNG file could not be written: %s";

// WebP.
inline constexpr char kWebpNot[] = "not a WebP file, or a damaged one";
inline constexpr char kWebpTooLarge[] = "Insufficient memory for WebP image (%d x %d)";
inline constexpr char kWebpNotDecoded[] = "WebP picture could not be decoded";
inline constexpr char kWebpNotEncoded[] = "WebP picture could not be encoded";

// HEIC and AVIF (read only). %s is the HEIF library's own words.
inline constexpr char kHeifNotAvailable[] =
    "HEIC and AVIF files cannot be read: this build has no HEIF library";
inline constexpr char kHeifNotReadable[] = "HEIC/AVIF file could not be read: %s";
inline constexpr char kHeifTooLarge[] = "Insufficient memory for HEIC/AVIF image (%d x %d)";

// Resampling and filtering.
inline constexpr char kResizeTmpBuf[] = "could not allocate memory for tmpbuf in Resize(1)";
inline constexpr char kResizeImageO[] = "could not allocate memory for imageO in Resize(2)";
inline constexpr char kFilterTmpBuf[] = "Insufficient memory for tmpbuf";

// Command-line jobs that refuse their arguments.
inline constexpr char kFilterNeeds26[] =
    "F needs 26 numbers (25 kernel cells and the divisor), separated by commas";

// Printf-style formatting of a message into a std::string of any length.
std::string FormatMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The field-refusal range notice with its two bounds in place of %1 and %2.
std::string FormatIntegerBetween(long low, long high);

}  // namespace skalivo::msg

#endif  // SKALIVO_IMAGE_MESSAGES_H_
