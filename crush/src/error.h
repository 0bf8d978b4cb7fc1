// How the library's internals report failure: a CrushError carries the result code EngineRun
// returns and the text EngineLastError shows; a stop asked for by the caller is its own type.
#ifndef CRUSH_ERROR_H
#define CRUSH_ERROR_H

#include <cstdint>
#include <stdexcept>
#include <string>

namespace crush {

class CrushError : public std::runtime_error {
public:
    CrushError(int32_t code, const std::string& text) : std::runtime_error(text), code(code) {}
    int32_t code;
};

struct StopRequested {};

// Throws CrushError (CRUSH_E_FORMAT) naming the archive.
[[noreturn]] void Damaged(const std::string& path, const std::string& what);

}  // namespace crush

#endif
