/*
 * Picks the sink for a job: spanned for a standard-mode archive on a removable drive,
 * single-volume otherwise. For a spanned set it first stats each input file to build the catalog.
 */
#include "volume_sink.h"

#include "entry_names.h"
#include "error.h"
#include "job.h"
#include "set_mark.h"
#include "single_volume_sink.h"
#include "spanned_sink.h"
#include "temp_file.h"

namespace crush {
std::unique_ptr<VolumeSink> OpenArchiveSink(Io& io, const Job& job, Reporter& reporter) {
    // Done before a sink exists, so this run's own temporary file cannot be among those looked at.
    RemoveLeftoverTemporaries(io, FolderOfPath(job.archive));
    if (job.mode != CRUSH_MODE_STANDARD || io.driveType(job.archive) != DriveType::Removable)
        return std::make_unique<SingleVolumeSink>(io, job.archive, reporter);
    std::vector<CatalogItem> catalog;
    for (const std::string& path : job.files) {
        FileInfo info;
        if (io.stat(path, &info) != IoStatus::Ok || info.isDirectory) throw CrushError(CRUSH_E_OPEN, "cannot open " + path);
        catalog.push_back({FileNameOfPath(path), info.size, info.dosDateTime});
    }
    return std::make_unique<SpannedSink>(io, job.archive, reporter, std::move(catalog));
}

}  // namespace crush
