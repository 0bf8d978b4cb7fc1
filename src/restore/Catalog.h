#pragma once
// The catalogue of the archive chosen on the restore page, held once: a hidden list box with
// every distinct entry name in the order the library lists them, each with its size as item
// data. Beside the list only an index for the lookup by name (a search of the whole list box for
// every entry of a large archive takes long) and the whole size of an entry of 4 GiB or more,
// whose item data holds 0xFFFFFFFF.
#include <unordered_map>

#include "../engine/Engine.h"
#include "../framework/Framework.h"

class CCatalog : public CListBox {
public:
    // Appends the record's entry unless one of the same name, letter case aside, is listed.
    void Add(const EngineFileRecord& record);
    // The index of the entry of that name, letter case aside, or LB_ERR.
    int Find(const char* name) const;
    // The entry's size in bytes, or -1 when the catalogue does not hold it.
    long long SizeOf(const char* name) const;
    // Empties the catalogue.
    void Clear();

private:
    std::unordered_multimap<size_t, int> m_byName;            // hash of the folded name -> index
    std::unordered_map<int, unsigned long long> m_wholeSizes;  // index -> size, where 4 GiB or more
};
