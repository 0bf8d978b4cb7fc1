/*
 * Rethrows a captured exception so that one chain of handlers, from the most specific type down,
 * picks its code and text.
 */
#include "error.h"

#include "crush32.h"

#include <new>

namespace crush {

[[noreturn]] void Damaged(const std::string& path, const std::string& what) {
    throw CrushError(CRUSH_E_FORMAT, path + ": " + what);
}

Result ResultOf(const std::exception_ptr& thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const CrushError& e) {
        // Must stand before the std::exception handler, which would also match it and lose its
        // code.
        return {e.code, e.what()};
    } catch (const StopRequested&) {
        return {CRUSH_E_STOPPED, "stopped"};
    } catch (const std::bad_alloc&) {
        return {CRUSH_E_MEMORY, "out of memory"};
    } catch (const std::exception& e) {
        return {CRUSH_E_STATE, std::string("internal error: ") + e.what()};
    } catch (...) {
        return {CRUSH_E_STATE, "internal error"};
    }
}

}  // namespace crush
