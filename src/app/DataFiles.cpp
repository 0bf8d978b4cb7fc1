/*
 * Judges names by the text after their last dot and derives companion names from a data file's; it
 * works on text alone and never looks at the disk.
 */
#include "DataFiles.h"

namespace {
const char* const kCompanionExtensions[] = {"hyp", "tre", "idx"};
}

bool IsDataFile(const CString& name)
{
    int dot = name.ReverseFind('.');
    return dot >= 0 && StrICmp(name.Mid(dot + 1), "dat") == 0;
}

bool IsCompanionFile(const CString& name)
{
    int dot = name.ReverseFind('.');
    if (dot < 0) return false;
    for (const char* extension : kCompanionExtensions)
        if (StrICmp(name.Mid(dot + 1), extension) == 0) return true;
    return false;
}

std::vector<CString> CompanionCandidates(const CString& dataFile)
{
    std::vector<CString> names;
    if (!IsDataFile(dataFile)) return names;
    // The dot stays in the stem: "C:\A.DAT" gives "C:\A.", then "C:\A.hyp".
    CString stem = dataFile.Left(dataFile.ReverseFind('.') + 1);
    for (const char* extension : kCompanionExtensions) names.push_back(stem + extension);
    return names;
}
