#include "entry_frame.h"

#include "zip_format.h"

namespace crush {

DataDescriptor ParseDataDescriptor(const uint8_t* p, size_t n, bool wide) {
    zip::Unpacker u(p, n);
    DataDescriptor d;
    const uint32_t first = u.u32();
    d.hasSignature = first == zip::kDescriptorSig;
    d.crc = d.hasSignature ? u.u32() : first;
    d.packed = wide ? u.u64() : u.u32();
    d.size = wide ? u.u64() : u.u32();
    d.bad = u.bad;
    return d;
}

}  // namespace crush
