// libFuzzer target for the reader: the input is an archive in an in-memory filesystem; it is
// listed and every listed entry restored. Nothing may crash or hang, and no file may appear
// outside the destination folder.
#include "mem_io.h"

#include "crush32.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemIo io;
    io.addFolder("/dest");
    io.put("/a.zip", std::string(reinterpret_cast<const char*>(data), size));
    crush::SetIoForTesting(&io);

    std::vector<std::string> names;
    EngineBegin();
    int32_t handle = EngineOpenCatalog("/a.zip", CRUSH_MODE_STANDARD);
    if (handle >= 0) {
        EngineFileRecord rec;
        std::memset(&rec, 0, sizeof rec);
        rec.handle = handle;
        for (uint16_t r = EngineFindFirst(&rec); r == 0 && names.size() < 64; r = EngineFindNext(&rec))
            names.push_back(rec.name);
        EngineCloseCatalog(handle);
    }
    EngineEnd();
    if (!names.empty()) {
        EngineBegin();
        EngineSetArchive("/a.zip", CRUSH_MODE_STANDARD);
        for (auto& n : names) EngineAddExtract(n.c_str(), "/dest");
        EngineRun();
        EngineEnd();
    }
    for (const std::string& f : io.files()) {
        if (f != "/a.zip" && (f.rfind("/dest/", 0) != 0 || f.find("~crush") != std::string::npos)) std::abort();
    }
    crush::SetIoForTesting(nullptr);
    return 0;
}
