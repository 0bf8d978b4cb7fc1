#include "archive_entry.h"

#include "error.h"
#include "zip_format.h"

#include "crush32.h"

namespace crush {
namespace {

// Why an entry of these flags and method cannot be read (the start of the message), or null.
const char* WhyNotExtractable(uint16_t flags, uint16_t method) {
    if (flags & zip::kFlagEncrypted) return "entry is encrypted: ";
    if (method != zip::kMethodStored && method != zip::kMethodDeflate) return "entry uses an unknown compression method: ";
    return nullptr;
}

}  // namespace

bool IsExtractable(const ArchiveEntry& e) { return !WhyNotExtractable(e.flags, e.method); }

void RequireExtractable(uint16_t flags, uint16_t method, const std::string& name) {
    if (const char* why = WhyNotExtractable(flags, method)) throw CrushError(CRUSH_E_FORMAT, why + name);
}

}  // namespace crush
