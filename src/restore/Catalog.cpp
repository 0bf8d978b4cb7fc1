/*
 * Keeps the list box and two side tables in step: Add appends to them, Clear empties all three,
 * and lookups go from folded name through hash to list index. The stored indexes hold only while
 * items are appended, so inserting or deleting single items would break them.
 */
#include "Catalog.h"

#include <string>

namespace {
// A name as the list box's exact search compares it: letter case folded by the system's rules.
std::string Folded(const char* name)
{
    std::string folded(name);
    ::CharUpperBuffA(&folded[0], (DWORD)folded.size());
    return folded;
}

size_t Hash(const std::string& folded) { return std::hash<std::string>()(folded); }
}

int CCatalog::Find(const char* name) const
{
    std::string folded = Folded(name);
    auto range = m_byName.equal_range(Hash(folded));
    for (auto it = range.first; it != range.second; ++it) {
        CString listed;
        GetText(it->second, listed);
        // Different names can share a hash, so the listed text decides.
        if (Folded(listed) == folded) return it->second;
    }
    return LB_ERR;
}

void CCatalog::Add(const EngineFileRecord& record)
{
    if (Find(record.name) != LB_ERR) return;
    int index = AddString(record.name);
    SetItemData(index, record.size);
    m_byName.emplace(Hash(Folded(record.name)), index);
    unsigned long long size = RecordSize(record);
    // A 5 GiB entry, 5368709120 bytes, is recorded here, and SizeOf looks here before the item
    // data.
    if (size >= 0xFFFFFFFFull) m_wholeSizes.emplace(index, size);
}

long long CCatalog::SizeOf(const char* name) const
{
    int index = Find(name);
    if (index == LB_ERR) return -1;
    auto whole = m_wholeSizes.find(index);
    if (whole != m_wholeSizes.end()) return (long long)whole->second;
    return (long long)(DWORD)GetItemData(index);
}

void CCatalog::Clear()
{
    ResetContent();
    m_byName.clear();
    m_wholeSizes.clear();
}
