// The fuzz targets of the library, as plain functions: libFuzzer calls them through
// fuzz_main.cpp, and the native tests replay the seeds, the corpus and every input that once
// failed through them. Each returns "" when the library behaved, else what went wrong.
//
// Whatever the input, a run must end (the fuzzer's timeout turns a hang into a failure), with
// CRUSH_OK or with one -15 as its last event; it must write nothing outside its destination
// folder and leave no temporary file; the archive it reads stays as it was.
#ifndef CRUSH_FUZZ_TARGETS_H
#define CRUSH_FUZZ_TARGETS_H

#include <cstddef>
#include <cstdint>
#include <string>

// The input is one archive: it is listed and every listed entry restored.
std::string FuzzArchive(const uint8_t* data, size_t size);

// The input is a spanned set cut into disks:
//   u8          bits 0-1: number of disks - 1 (1 to 4 disks); bit 2: start from the last disk
//   u16 each    the sizes of every disk but the last, little-endian
//   the rest    the disks' bytes, one after another
// The set is listed from the disk in the drive and every listed entry restored; each 40 is
// answered with the disk it asks for (an empty drive past the last).
std::string FuzzSpannedSet(const uint8_t* data, size_t size);

// The input describes files and disks (see the .cpp); they are backed up into a single archive
// and onto removable disks of the sizes it gives, then restored. Every file must come back
// byte for byte.
std::string FuzzRoundTrip(const uint8_t* data, size_t size);

// Cuts a set's pieces into the input FuzzSpannedSet reads (for seeds).
std::string EncodeSpannedInput(const std::string* pieces, size_t count, bool fromLastDisk);

// The size of a file of FuzzRoundTrip from its u16 field, and the field of the largest size
// not above `bytes` (for seeds).
size_t RoundTripFileSize(uint16_t field);
uint16_t EncodeRoundTripFileSize(size_t bytes);

#endif
