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

}  // namespace crush

#endif
