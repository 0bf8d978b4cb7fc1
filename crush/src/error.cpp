#include "error.h"

#include "crush32.h"

namespace crush {

[[noreturn]] void Damaged(const std::string& path, const std::string& what) {
    throw CrushError(CRUSH_E_FORMAT, path + ": " + what);
}

}  // namespace crush
