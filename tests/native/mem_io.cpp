/*
 * Simulates a filesystem in memory: one map, nodes, goes from full path to node, and opened files
 * are handles that keep the path and look the node up on each call. A recursive mutex guards the
 * map, so methods here can call one another while holding it. The counts open and held tell which
 * paths have handles and which are being written, and rename and removal consult them. Removable
 * disks are sets of nodes moved into and out of the map under drivePath. Hooks and per-file or
 * per-disk settings let a test inject failures, full disks and damaged bytes at chosen points.
 */
#include "mem_io.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>

using crush::IoStatus;

// MemFile sits in an unnamed namespace, so it reaches used_ and closed_ through this class
// instead.
class MemFileAccess {
public:
    // The sum is unsigned and wraps, so a caller subtracts by passing 0 - x, as truncate does.
    static void addUsed(MemIo& io, uint64_t n) { io.used_ += n; }
    static void closed(MemIo& io) { io.closed_.notify_all(); }
};

namespace {

// "/dest/a" gives "/dest", "/a" gives "/", and a name without a slash gives an empty string. The
// root is its own parent.
std::string Parent(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Holds a path, not a node: once the file is renamed, removed or swapped out with its disk, calls
// that need the node return Failed.
class MemFile : public crush::File {
public:
    // Takes no lock itself; the methods that create handles hold the mutex while the counts
    // change.
    MemFile(MemIo& io, std::string path, bool writing, bool medium = false)
        : io_(io), path_(std::move(path)), writing_(writing), medium_(medium) {
        ++io_.open[path_];
        if (writing_) ++io_.held[path_];
    }
    ~MemFile() override { release(); }
    // Runs from both close() and the destructor. released_ makes the second call a no-op, so a
    // handle is not subtracted twice.
    void release() {
        std::lock_guard<std::recursive_mutex> lock(io_.mutex);
        if (released_) return;
        released_ = true;
        Forget(io_.open, path_);
        if (writing_) Forget(io_.held, path_);
        MemFileAccess::closed(io_);
    }
    // Erases an entry that reaches zero, because callers test presence with count(path), not the
    // number stored.
    static void Forget(std::map<std::string, int>& counts, const std::string& path) {
        auto it = counts.find(path);
        if (it != counts.end() && --it->second == 0) counts.erase(it);
    }

    IoStatus read(void* buf, size_t n, size_t* got) override {
        // Called before the lock and before any check, so it also sees reads that then fail.
        if (io_.onRead) io_.onRead(path_, pos_, n);
        std::lock_guard<std::recursive_mutex> lock(io_.mutex);
        *got = 0;
        auto it = io_.nodes.find(path_);
        if (writing_ || it == io_.nodes.end()) return IoStatus::Failed;
        MemIo::Node& node = it->second;
        // A read that crosses failReadAt is cut short, and the next one fails. With failReadAt
        // 100, position 90 and plenty of data, a request for 64 bytes returns 10; the read at 100
        // returns Failed.
        if (pos_ >= node.failReadAt) return IoStatus::Failed;
        // seek() accepts offsets past the end, so this guards the unsigned subtraction. Such a
        // read returns Ok with zero bytes, the sign of end of file.
        uint64_t avail = pos_ < node.size ? node.size - pos_ : 0;
        size_t k = size_t(std::min<uint64_t>({avail, n, node.failReadAt - pos_}));
        auto out = static_cast<uint8_t*>(buf);
        // A generated file has a size but no stored bytes; its content is zeros.
        if (node.generated) {
            std::memset(out, 0, k);
        } else {
            std::memcpy(out, node.data.data() + pos_, k);
        }
        // Flips a bit in the returned buffer only; the node stays intact, so a plain openRead of
        // the same file still sees the right byte. With lieAt 1000, position 900 and 200 bytes
        // read, out[100] changes.
        if (medium_) {
            io_.mediumReads += k;
            const uint64_t lie = io_.onDisk(path_) && io_.inserted >= 0 ? io_.disks[size_t(io_.inserted)].lieAt : UINT64_MAX;
            if (lie >= pos_ && lie < pos_ + k) out[lie - pos_] ^= 0x04;
        }
        pos_ += k;
        io_.bytesRead += k;
        *got = k;
        return IoStatus::Ok;
    }
    IoStatus write(const void* buf, size_t n) override {
        std::lock_guard<std::recursive_mutex> lock(io_.mutex);
        auto it = io_.nodes.find(path_);
        if (!writing_ || it == io_.nodes.end()) return IoStatus::Failed;
        // Over the total capacity nothing is written, unlike the disk limit below. The min keeps
        // the subtraction from wrapping if capacity is set below what is already used.
        if (n > io_.capacity - std::min(io_.capacity, io_.used())) return IoStatus::DiskFull;
        if (io_.onDrive(path_)) {
            if (io_.inserted < 0) return IoStatus::Failed;
            const uint64_t cap = io_.disks[size_t(io_.inserted)].capacity;
            const uint64_t room = cap - std::min(cap, io_.diskUsed());
            // A full disk takes what fits before it reports: with capacity 100, 90 used and 25
            // bytes to write, 10 are appended and DiskFull is returned.
            if (n > room) {
                append(it->second, buf, size_t(room));
                return IoStatus::DiskFull;
            }
        }
        append(it->second, buf, n);
        return IoStatus::Ok;
    }
    IoStatus truncate(uint64_t size) override {
        std::lock_guard<std::recursive_mutex> lock(io_.mutex);
        auto it = io_.nodes.find(path_);
        // Can only shrink, and only a file whose bytes are kept, since the checksum is recomputed
        // from them.
        if (!writing_ || it == io_.nodes.end() || size > it->second.size || !it->second.keep) return IoStatus::Failed;
        MemIo::Node& node = it->second;
        // Shrinking from 100 to 40 adds 0 - 60, which wraps to subtracting 60.
        MemFileAccess::addUsed(io_, 0 - (node.size - size));
        node.data.resize(size_t(size));
        node.size = size;
        node.crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(node.data.data()), uInt(node.data.size())));
        pos_ = size;
        return IoStatus::Ok;
    }
    // The caller holds the mutex and has checked the space. node.size is the offset of the first
    // new byte: with damageAt 10, size 8 and 5 bytes to write, byte 2 of the buffer is changed.
    // The change is made in a copy because the buffer belongs to the caller.
    void append(MemIo::Node& node, const void* buf, size_t n) {
        std::string damaged;
        const uint64_t at = io_.damageAt;
        if (at >= node.size && at - node.size < n && Parent(path_) == io_.damageFolder) {
            damaged.assign(static_cast<const char*>(buf), n);
            damaged[size_t(at - node.size)] ^= 0x10;
            buf = damaged.data();
        }
        // With keep off the bytes are dropped, but size, checksum and used space still advance, so
        // a huge restore can be verified without storing it.
        if (node.keep) node.data.append(static_cast<const char*>(buf), n);
        // Computed after the damage, so it describes what was stored, not what the caller passed.
        node.crc = uint32_t(crc32(node.crc, static_cast<const Bytef*>(buf), uInt(n)));
        node.size += n;
        MemFileAccess::addUsed(io_, n);
        pos_ += n;
        io_.bytesWritten += n;
    }
    // Writers can only append, so seeking is refused for them.
    IoStatus seek(uint64_t offset) override {
        std::lock_guard<std::recursive_mutex> lock(io_.mutex);
        if (writing_) return IoStatus::Failed;
        pos_ = offset;
        return IoStatus::Ok;
    }
    IoStatus size(uint64_t* size) override {
        std::lock_guard<std::recursive_mutex> lock(io_.mutex);
        auto it = io_.nodes.find(path_);
        if (it == io_.nodes.end()) return IoStatus::Failed;
        *size = it->second.size;
        return IoStatus::Ok;
    }
    IoStatus stat(crush::FileInfo* info) override {
        std::lock_guard<std::recursive_mutex> lock(io_.mutex);
        auto it = io_.nodes.find(path_);
        if (it == io_.nodes.end()) return IoStatus::Failed;
        info->size = it->second.size;
        info->dosDateTime = it->second.dosDateTime;
        info->writeTime = it->second.writeTime;
        info->isDirectory = false;
        return IoStatus::Ok;
    }
    IoStatus flush() override {
        if (!writing_) return IoStatus::Failed;
        // Written data is already in the node; flushing only tells the hook, without holding the
        // mutex.
        if (io_.onFlush) io_.onFlush(path_);
        return IoStatus::Ok;
    }
    IoStatus close(bool flush = true) override {
        // Runs before release(), so the file still counts as held while the hook looks at it.
        if (flush && writing_ && io_.onFlush) io_.onFlush(path_);
        release();
        return IoStatus::Ok;
    }

private:
    MemIo& io_;
    std::string path_;
    bool writing_;
    bool medium_;
    bool released_ = false;
    // Next offset to read. Writes go to the end of the node whatever this holds.
    uint64_t pos_ = 0;
};

}  // namespace

// createNew and move look up the parent folder, so the root needs a node of its own.
MemIo::MemIo() { nodes["/"].folder = true; }

void MemIo::addFolder(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    nodes[path].folder = true;
}



// Replaces whatever was at the path, attributes included, and bypasses capacity, parent and hook
// checks. The old size leaves used_ before the new one is added.
void MemIo::put(const std::string& path, const std::string& data) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    Node& n = nodes[path];
    if (!n.generated) used_ -= n.size;
    used_ += data.size();
    n = Node();
    n.data = data;
    n.size = data.size();
    n.crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
}

// The size is not added to used_, which is why code that subtracts a node's size tests generated
// first.
void MemIo::putGenerated(const std::string& path, uint64_t size) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    Node& n = nodes[path];
    if (!n.generated) used_ -= n.size;
    n = Node();
    n.generated = true;
    n.size = size;
}

// Returns a reference into the node, so it must not be used after the file is removed or replaced.
const std::string& MemIo::get(const std::string& path) const {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    static const std::string none = "<missing>";
    auto it = nodes.find(path);
    return it == nodes.end() ? none : it->second.data;
}

std::vector<std::string> MemIo::files() const {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    std::vector<std::string> out;
    for (auto& [path, node] : nodes)
        if (!node.folder) out.push_back(path);
    return out;
}

// files() covers the inserted disk, whose nodes are in the map; the loop adds the disks that are
// out of the drive.
std::vector<std::string> MemIo::temporaryFiles() const {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    std::vector<std::string> out;
    for (const std::string& f : files())
        if (f.find("~crush") != std::string::npos) out.push_back(f);
    for (size_t d = 0; d < disks.size(); ++d)
        if (int(d) != inserted)
            for (auto& [path, node] : disks[d].files)
                if (!node.folder && path.find("~crush") != std::string::npos) out.push_back(path);
    return out;
}

std::unique_ptr<crush::File> MemIo::openRead(const std::string& path, IoStatus* status) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto it = nodes.find(path);
    if (it == nodes.end() || it->second.folder) {
        *status = it == nodes.end() ? IoStatus::NotFound : IoStatus::Failed;
        return nullptr;
    }
    *status = IoStatus::Ok;
    return std::make_unique<MemFile>(*this, path, false);
}

std::unique_ptr<crush::File> MemIo::createNew(const std::string& path, IoStatus* status) {
    // Called before the lock and the checks, so changes the hook makes to the filesystem count for
    // this call.
    if (onCreate) onCreate(path);
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto parent = nodes.find(Parent(path));
    if (parent == nodes.end() || !parent->second.folder) {
        *status = IoStatus::NotFound;
        return nullptr;
    }
    // The drive's own folder stays in the map when no disk is in, so the parent check alone would
    // let the file be created.
    if (onDrive(path) && inserted < 0) {
        *status = IoStatus::NotFound;
        return nullptr;
    }
    if (nodes.count(path)) {
        *status = IoStatus::Exists;
        return nullptr;
    }
    Node& n = nodes[path];
    n.keep = discardFolder.empty() || Parent(path) != discardFolder;
    *status = IoStatus::Ok;
    return std::make_unique<MemFile>(*this, path, true);
}

IoStatus MemIo::stat(const std::string& path, crush::FileInfo* info) {
    if (onLook) onLook("stat", path);
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto it = nodes.find(path);
    if (it == nodes.end()) return IoStatus::NotFound;
    info->size = it->second.size;
    info->dosDateTime = it->second.dosDateTime;
    info->writeTime = it->second.writeTime;
    info->isDirectory = it->second.folder;
    return IoStatus::Ok;
}

IoStatus MemIo::rename(const std::string& from, const std::string& to) { return move(from, to, false); }

IoStatus MemIo::renameOverReadOnly(const std::string& from, const std::string& to) { return move(from, to, true); }

// Files open for reading do not block a move; files being written do, at either end. An existing
// target file is replaced, but a folder is not, nor a read-only file unless overReadOnly is set.
IoStatus MemIo::move(const std::string& from, const std::string& to, bool overReadOnly) {
    if (onRename) onRename(from, to);
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto it = nodes.find(from);
    if (it == nodes.end()) return IoStatus::NotFound;
    if (held.count(from) || held.count(to)) return IoStatus::InUse;
    auto target = nodes.find(to);
    if (target != nodes.end() && (target->second.folder || (target->second.readOnly && !overReadOnly)))
        return IoStatus::Failed;
    if (!nodes.count(Parent(to))) return IoStatus::NotFound;
    // The replaced file's bytes are freed; the moved file's bytes only change name.
    if (target != nodes.end() && !target->second.generated) used_ -= target->second.size;
    Node moved = std::move(it->second);
    nodes.erase(it);
    nodes[to] = std::move(moved);
    return IoStatus::Ok;
}

IoStatus MemIo::remove(const std::string& path) { return erase(path, false); }

IoStatus MemIo::removeEvenReadOnly(const std::string& path) { return erase(path, true); }

// Stops at the first missing path, after the hook has already run for those before it.
IoStatus MemIo::flushFiles(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) {
        if (!exists(p)) return IoStatus::NotFound;
        if (onFlush) onFlush(p);
    }
    return IoStatus::Ok;
}

// Open handles do not prevent removal here; removeUnheld adds that check for writers. failRemove
// runs under the mutex, unlike the other hooks.
IoStatus MemIo::erase(const std::string& path, bool evenReadOnly) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (failRemove && failRemove(path)) return IoStatus::Failed;
    auto it = nodes.find(path);
    if (it == nodes.end() || it->second.folder) return IoStatus::NotFound;
    if (it->second.readOnly && !evenReadOnly) return IoStatus::Failed;
    if (!it->second.generated) used_ -= it->second.size;
    nodes.erase(it);
    return IoStatus::Ok;
}

IoStatus MemIo::freeSpace(const std::string& folder, uint64_t* bytes) {
    if (onLook) onLook("freeSpace", folder);
    std::lock_guard<std::recursive_mutex> lock(mutex);
    *bytes = capacity - std::min(capacity, used());
    if (onDrive(folder)) {
        if (inserted < 0) return IoStatus::NotFound;
        const Disk& d = disks[size_t(inserted)];
        *bytes = std::min(*bytes, d.capacity - std::min(d.capacity, diskUsed()) + d.overReport);
    }
    return IoStatus::Ok;
}

// The character after the prefix must be a slash: with drivePath "/d", "/d" and "/d/a" match but
// "/d2/a" does not. An empty drivePath means there is no drive.
bool MemIo::onDrive(const std::string& path) const {
    return !drivePath.empty() && path.compare(0, drivePath.size(), drivePath) == 0 &&
           (path.size() == drivePath.size() || path[drivePath.size()] == '/');
}

bool MemIo::openOnDrive() const {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (auto& [path, count] : open)
        if (onDrive(path)) return true;
    return false;
}

// Leaves out the drive's own folder, which belongs to the drive and stays when disks change.
bool MemIo::onDisk(const std::string& path) const { return onDrive(path) && path != drivePath; }

uint64_t MemIo::diskUsed() const {
    uint64_t n = 0;
    for (auto& [path, node] : nodes)
        if (onDisk(path)) n += node.size;
    return n;
}

// Returns the index to pass to insert(); the disk is not put in the drive yet.
int MemIo::addDisk(uint64_t diskCapacity) {
    disks.emplace_back();
    disks.back().capacity = diskCapacity;
    return int(disks.size()) - 1;
}

// used_ covers only what is in the map, so a disk's files count while it is inserted.
void MemIo::adjustUsed(const std::map<std::string, Node>& files, bool add) {
    for (auto& [path, node] : files)
        if (!node.generated) used_ = add ? used_ + node.size : used_ - node.size;
}

// A negative number leaves the drive empty. The old disk's files go out first, so two disks can
// hold the same path without clashing.
void MemIo::insert(int disk) {
    if (inserted >= 0) {
        auto& out = disks[size_t(inserted)].files;
        out.clear();
        // Moved, not copied: a fuzz run swaps hundreds of disks.
        for (auto it = nodes.begin(); it != nodes.end();) {
            // Taken before extract(), after which the iterator no longer belongs to this map.
            auto next = std::next(it);
            if (onDisk(it->first)) out.insert(nodes.extract(it));
            it = next;
        }
        adjustUsed(out, false);
    }
    inserted = disk;
    if (disk >= 0) {
        auto& in = disks[size_t(disk)].files;
        // Must come before the loop, which empties the set being counted.
        adjustUsed(in, true);
        while (!in.empty()) nodes.insert(in.extract(in.begin()));
    }
}

// An inserted disk's own set is empty because its nodes are in the map, so they are copied from
// there.
std::map<std::string, MemIo::Node> MemIo::diskFiles(int disk) const {
    if (disk != inserted) return disks[size_t(disk)].files;
    std::map<std::string, Node> out;
    for (auto& [path, node] : nodes)
        if (onDisk(path)) out.insert({path, node});
    return out;
}

std::unique_ptr<crush::File> MemIo::openReadFromMedium(const std::string& path, IoStatus* status) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Opens a plain handle just for its checks and status; it is released at once, still under the
    // lock.
    if (!openRead(path, status)) return nullptr;
    return std::make_unique<MemFile>(*this, path, false, true);
}

// Appends to names without clearing it, and gives bare names of files directly in the folder, not
// subfolders.
IoStatus MemIo::listFolder(const std::string& folder, std::vector<std::string>* names) {
    if (onLook) onLook("listFolder", folder);
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto it = nodes.find(folder);
    if (it == nodes.end() || !it->second.folder) return IoStatus::NotFound;
    for (auto& [path, node] : nodes)
        if (!node.folder && Parent(path) == folder) names->push_back(path.substr(path.find_last_of('/') + 1));
    return IoStatus::Ok;
}

// Check and removal share one lock, so no writer can appear between them.
IoStatus MemIo::removeUnheld(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (held.count(path)) return IoStatus::InUse;
    return remove(path);
}

IoStatus MemIo::checkUnheld(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return held.count(path) ? IoStatus::InUse : IoStatus::Ok;
}

// Waits for readers as well as writers, and returns at once if the path is not open. The wait
// gives up one level of the recursive mutex, so a caller that already holds it would keep other
// threads from closing the file.
void MemIo::waitUntilClosed(const std::string& path) {
    std::unique_lock<std::recursive_mutex> lock(mutex);
    closed_.wait(lock, [&] { return open.count(path) == 0; });
}
