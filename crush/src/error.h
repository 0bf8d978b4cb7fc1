// How the library's internals report failure: a CrushError carries the result code EngineRun
// returns, the text EngineLastError shows and, when known, the file at fault, which the record
// of the -15 names; a stop asked for by the caller is its own type. Whatever a run throws becomes
// a result in one place: ResultOf.
#ifndef CRUSH_ERROR_H
#define CRUSH_ERROR_H

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace crush {

class CrushError : public std::runtime_error {
public:
    CrushError(int32_t code, const std::string& text, std::string subject = std::string())
        : std::runtime_error(text), code(code), subject(std::move(subject)) {}
    int32_t code;
    std::string subject;  // UTF-8 path of the file at fault; empty: the item in progress
};

// A source that no longer holds what the run read of it (a database in use): it was written
// while it was read, or after, before the run could read it again. A backup on a fixed disk
// starts over on it; `subject` names the source.
class SourceChanged : public CrushError {
public:
    SourceChanged(int32_t code, const std::string& text, std::string subject)
        : CrushError(code, text, std::move(subject)) {}
};

struct StopRequested {};

// Throws CrushError (CRUSH_E_FORMAT) naming the archive.
[[noreturn]] void Damaged(const std::string& path, const std::string& what);

// A result code and the text EngineLastError shows for it.
struct Result {
    int32_t code = 0;
    std::string text;
};

// The result of what was thrown: a CrushError its own code and text; a stop CRUSH_E_STOPPED;
// want of memory CRUSH_E_MEMORY; anything else, which comes from outside the library (a callback,
// the C++ runtime), CRUSH_E_STATE with "internal error". The restore's workers, the backup's
// check and the C interface all map what they catch through here.
Result ResultOf(const std::exception_ptr& thrown);

}  // namespace crush

#endif
