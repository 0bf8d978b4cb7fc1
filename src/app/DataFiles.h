#pragma once
// A data file and its companion files, in one place for the backup and the restore: a file whose
// name ends in ".DAT" (in any case) travels with the files of the same name ending in ".HYP",
// ".TRE" and ".IDX". The backup adds those that exist beside a chosen data file; the restore list
// offers no companion on its own, and restores those the archive holds with their data file.
#include <vector>

#include "../framework/String.h"

// Whether `name` is a data file: the text after its last "." is "dat", in any case.
bool IsDataFile(const CString& name);

// Whether `name` is a companion file: it ends in ".hyp", ".tre" or ".idx", in any case.
bool IsCompanionFile(const CString& name);

// The companion files a data file may have: the same path up to its last "." followed by "hyp",
// "tre" and "idx"; none for a name that is no data file.
std::vector<CString> CompanionCandidates(const CString& dataFile);
