// How the library's internals report failure: a CrushError carries the result code EngineRun
// returns, the text EngineLastError shows and, when known, the file at fault, which the record
// of the -15 names; a stop asked for by the caller is its own type.
#ifndef CRUSH_ERROR_H
#define CRUSH_ERROR_H

#include <cstdint>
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

struct StopRequested {};

}  // namespace crush

#endif
