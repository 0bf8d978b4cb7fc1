// The check of a backup's archive before it takes its real name: read back from the file the
// writer wrote and compared with what the writer meant to write.
#ifndef CRUSH_ARCHIVE_CHECK_H
#define CRUSH_ARCHIVE_CHECK_H

#include "archive_writer.h"
#include "caller_io.h"

#include <string>
#include <vector>

namespace crush {

class Reporter;

// Checks the archive at `path` (closed, under its temporary name) on `threads` helpers, which
// read through the door's plain Io; throws CrushError (CRUSH_E_FORMAT, CRUSH_E_CRC, CRUSH_E_IO)
// when it does not read back as written.
void CheckWrittenArchive(CallerIo& door, const std::string& path, const std::vector<ArchiveWriter::Entry>& written,
                         Reporter& reporter, unsigned threads);

}  // namespace crush

#endif
