// Writes the benchmark corpus: the files of a small business database as a backup meets them.
// Data files of fixed-length records (blank-padded text, right-aligned numbers, dates, random
// codes, a few records marked deleted), index files of B-tree pages over their keys, and about
// 10% incompressible content (scans, photos, archives), from 1 KB to 100 MB, about 300 MB in all.
// The same seed gives the same bytes on every machine: the generator has its own random numbers.
//
//   make_corpus [--seed N] [--scale F] [--out DIR]
//
// --scale multiplies every size (0.01 for a quick look); the default output folder is
// build/bench/corpus under the current folder.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// splitmix64: small, fast and the same everywhere.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed) {}
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t below(uint64_t n) { return next() % n; }
    bool chance(double p) { return double(next() >> 11) * (1.0 / 9007199254740992.0) < p; }
    template <size_t N>
    const char* pick(const char* const (&list)[N]) { return list[below(N)]; }
};

const char* const kFirst[] = {"JOHN", "MARY", "PETER", "ANNA", "ROBERT", "LINDA", "MICHAEL", "SUSAN",
                              "DAVID", "KAREN", "JAMES", "HELEN", "THOMAS", "NANCY", "PAUL", "LAURA",
                              "GEORGE", "SARAH", "FRANK", "EMMA", "WALTER", "ROSE", "HENRY", "JULIA"};
const char* const kLast[] = {"SMITH", "JOHNSON", "WILLIAMS", "BROWN", "JONES", "MILLER", "DAVIS",
                             "WILSON", "ANDERSON", "TAYLOR", "THOMAS", "MOORE", "MARTIN", "JACKSON",
                             "WHITE", "HARRIS", "CLARK", "LEWIS", "ROBINSON", "WALKER", "YOUNG",
                             "ALLEN", "KING", "WRIGHT", "SCOTT", "GREEN", "BAKER", "ADAMS", "NELSON",
                             "HILL", "CAMPBELL", "MITCHELL", "ROBERTS", "CARTER", "PHILLIPS", "EVANS"};
const char* const kStreet[] = {"MAIN ST", "OAK AVE", "MAPLE DR", "PARK RD", "ELM ST", "HIGH ST",
                               "CHURCH RD", "MILL LN", "STATION RD", "LAKE VIEW", "RIVER RD", "HILL ST"};
const char* const kCity[] = {"SPRINGFIELD", "RIVERSIDE", "FAIRVIEW", "MADISON", "GEORGETOWN",
                             "ARLINGTON", "SALEM", "FRANKLIN", "CLINTON", "GREENVILLE", "BRISTOL"};
const char* const kProduct[] = {"BOLT M6 ZINC", "NUT M6", "WASHER 6MM", "HINGE BRASS 75", "SCREW 4X40",
                                "BRACKET L 50", "PIPE CLAMP 22", "CABLE TIE 200", "DOWEL 8MM",
                                "GLUE PVA 1L", "SANDPAPER P120", "DRILL BIT 6MM", "PAINT WHITE 5L"};
const char* const kStatus[] = {"OPEN", "PAID", "SHIPPED", "BACKORDER", "CLOSED", "CANCELLED"};
const char* const kNote[] = {"", "", "", "CALL BEFORE DELIVERY", "NET 30", "PREFERRED CUSTOMER",
                             "DO NOT SHIP", "PAYMENT BY CHEQUE", "SEE FILE", "ADDRESS CHANGED"};

// A record under construction: fields appended blank-padded or zero-filled to their width.
struct Record {
    std::string s;
    void text(const std::string& v, size_t w) { s += v.substr(0, w); s.append(w - std::min(w, v.size()), ' '); }
    void num(uint64_t v, size_t w) {
        std::string d = std::to_string(v);
        if (d.size() > w) d = d.substr(d.size() - w);
        s.append(w - d.size(), ' ');
        s += d;
    }
    void money(uint64_t cents, size_t w) {
        char b[32];
        std::snprintf(b, sizeof b, "%llu.%02llu", (unsigned long long)(cents / 100), (unsigned long long)(cents % 100));
        text(std::string(w - std::min(w, std::strlen(b)), ' ') + b, w);
    }
    void date(Rng& r, int fromYear, int years) {
        char b[16];
        std::snprintf(b, sizeof b, "%04d%02d%02d", fromYear + int(r.below(years)), 1 + int(r.below(12)),
                      1 + int(r.below(28)));
        s += b;
    }
    void code(Rng& r, size_t w) {  // a random field: a token nothing else predicts
        static const char hex[] = "0123456789ABCDEF";
        for (size_t i = 0; i < w; ++i) s += hex[r.below(16)];
    }
};

enum class Table { Customer, Order, Invoice, Part };

// One record of a table; its key (for the index) goes to `key`.
std::string MakeRecord(Table t, Rng& r, uint64_t recno, std::string* key) {
    Record rec;
    rec.s += r.chance(0.015) ? '*' : ' ';  // deleted flag
    switch (t) {
    case Table::Customer: {
        std::string last = r.pick(kLast), first = r.pick(kFirst);
        rec.num(100000 + recno, 8);
        rec.text(last, 24);
        rec.text(first, 16);
        rec.text(std::to_string(1 + r.below(999)) + " " + r.pick(kStreet), 30);
        rec.text(r.pick(kCity), 20);
        rec.num(10000 + r.below(89999), 5);
        rec.text("555-" + std::to_string(1000 + r.below(9000)), 12);
        rec.date(r, 1985, 15);
        rec.money(r.chance(0.3) ? 0 : r.below(5000000), 12);
        rec.money(100000 * (1 + r.below(20)), 10);
        rec.code(r, 12);
        rec.text(r.pick(kNote), 40);
        *key = rec.s.substr(9, 24) + rec.s.substr(33, 16);
        break;
    }
    case Table::Order: {
        rec.num(500000 + recno, 8);
        rec.num(100000 + r.below(400000), 8);
        rec.date(r, 1995, 5);
        rec.text(r.pick(kProduct), 20);
        uint64_t qty = 1 + r.below(r.chance(0.8) ? 10 : 500), price = 5 + r.below(20000);
        rec.num(qty, 6);
        rec.money(price, 10);
        rec.money(qty * price, 12);
        rec.text(r.pick(kStatus), 10);
        rec.code(r, 8);
        *key = rec.s.substr(9, 8) + rec.s.substr(17, 8);
        break;
    }
    case Table::Invoice: {
        rec.num(700000 + recno, 8);
        rec.num(500000 + r.below(800000), 8);
        rec.date(r, 1995, 5);
        rec.date(r, 1995, 5);
        rec.money(r.below(10000000), 14);
        rec.money(r.below(1000000), 12);
        rec.text(r.chance(0.7) ? "PAID" : "DUE", 6);
        rec.text(r.pick(kNote), 40);
        rec.text(r.pick(kFirst) + std::string(" ") + r.pick(kLast), 30);
        rec.code(r, 16);
        *key = rec.s.substr(1, 8);
        break;
    }
    case Table::Part: {
        rec.text("P" + std::to_string(10000 + recno), 10);
        rec.text(r.pick(kProduct), 30);
        rec.num(r.below(100000), 8);
        rec.money(5 + r.below(50000), 10);
        rec.text(r.pick(kCity), 20);
        rec.date(r, 1990, 10);
        rec.text("", 20);
        *key = rec.s.substr(11, 30);
        break;
    }
    }
    return rec.s;
}

void Put16(std::string& s, uint32_t v) { s += char(v & 0xFF); s += char((v >> 8) & 0xFF); }
void Put32(std::string& s, uint32_t v) { Put16(s, v & 0xFFFF); Put16(s, v >> 16); }

class Writer {
public:
    explicit Writer(const std::string& path) : f_(std::fopen(path.c_str(), "wb")), path_(path) {
        if (!f_) { std::perror(path.c_str()); std::exit(1); }
    }
    ~Writer() {
        if (std::fclose(f_) != 0) { std::perror(path_.c_str()); std::exit(1); }
    }
    void put(const std::string& s) { put(s.data(), s.size()); }
    void put(const void* p, size_t n) {
        if (std::fwrite(p, 1, n, f_) != n) { std::perror(path_.c_str()); std::exit(1); }
        written += n;
    }
    uint64_t written = 0;

private:
    FILE* f_;
    std::string path_;
};

// A data file of about `size` bytes: a header naming the record length and count, then records.
std::vector<std::string> WriteData(const std::string& path, Table t, uint64_t size, Rng& r) {
    std::string key;
    const size_t recLen = MakeRecord(t, r, 0, &key).size();
    const uint64_t count = std::max<uint64_t>(1, size > 64 ? (size - 64) / recLen : 1);
    std::vector<std::string> keys;
    keys.reserve(count);
    Writer w(path);
    std::string header("TBL1", 4);
    Put32(header, uint32_t(count));
    Put16(header, 64);
    Put16(header, uint16_t(recLen));
    header.resize(64, '\0');
    w.put(header);
    std::string block;
    for (uint64_t i = 0; i < count; ++i) {
        block += MakeRecord(t, r, i, &key);
        keys.push_back(key);
        if (block.size() >= (1 << 20)) { w.put(block); block.clear(); }
    }
    w.put(block);
    return keys;
}

// An index: 4 KiB pages, leaves about 70% full of (key, record number) pairs in key order, and
// inner pages of (key, child page) up to one root.
void WriteIndex(const std::string& path, std::vector<std::string> keys, Rng& r) {
    const size_t page = 4096;
    std::vector<std::pair<std::string, uint32_t>> level;
    for (size_t i = 0; i < keys.size(); ++i) level.push_back({keys[i], uint32_t(i + 1)});
    std::sort(level.begin(), level.end());
    Writer w(path);
    std::string head("IDX1", 4);
    head.resize(page, '\0');
    w.put(head);
    uint32_t pageNo = 1;
    bool leaf = true;
    while (true) {
        std::vector<std::pair<std::string, uint32_t>> up;
        const size_t keyLen = level.empty() ? 8 : level[0].first.size();
        const size_t perPage = std::max<size_t>(2, (page - 16) / (keyLen + 4) * 7 / 10);
        for (size_t i = 0; i < level.size(); i += perPage) {
            size_t n = std::min(perPage, level.size() - i);
            std::string p;
            Put16(p, leaf ? 1 : 2);
            Put16(p, uint16_t(n));
            Put32(p, leaf ? 0 : pageNo - 1);
            Put32(p, uint32_t(r.next()));  // a page checksum: looks random
            Put32(p, 0);
            for (size_t j = 0; j < n; ++j) {
                p += level[i + j].first;
                Put32(p, level[i + j].second);
            }
            p.resize(page, '\0');
            w.put(p);
            up.push_back({level[i].first, pageNo++});
        }
        if (up.size() <= 1) break;
        level.swap(up);
        leaf = false;
    }
}

// Content that does not compress: what JPEG scans or zipped attachments look like to deflate.
void WriteRandom(const std::string& path, uint64_t size, Rng& r) {
    Writer w(path);
    std::vector<uint64_t> buf(1 << 14);
    while (w.written < size) {
        for (auto& v : buf) v = r.next();
        w.put(buf.data(), size_t(std::min<uint64_t>(size - w.written, buf.size() * 8)));
    }
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t seed = 20240601;
    double scale = 1.0;
    std::string out = "build/bench/corpus";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--seed") seed = std::strtoull(argv[i + 1], nullptr, 10);
        else if (a == "--scale") scale = std::atof(argv[i + 1]);
        else if (a == "--out") out = argv[i + 1];
        else { std::fprintf(stderr, "usage: make_corpus [--seed N] [--scale F] [--out DIR]\n"); return 2; }
    }
    if (::mkdir(out.c_str(), 0755) != 0 && errno != EEXIST) { std::perror(out.c_str()); return 1; }
    Rng r(seed);
    auto sz = [&](double mb) { return std::max<uint64_t>(1024, uint64_t(mb * scale * 1048576.0)); };
    auto at = [&](const std::string& name) { return out + "/" + name; };

    // The large tables and their indexes.
    struct Big { const char* name; Table t; double mb; bool index; };
    const Big bigs[] = {{"CUSTOMER", Table::Customer, 100, true}, {"ORDERS", Table::Order, 40, true},
                        {"INVOICE", Table::Invoice, 25, true}, {"PARTS", Table::Part, 8, true},
                        {"ORDHIST", Table::Order, 15, false}};
    for (const Big& b : bigs) {
        auto keys = WriteData(at(std::string(b.name) + ".DAT"), b.t, sz(b.mb), r);
        if (b.index) WriteIndex(at(std::string(b.name) + ".NDX"), std::move(keys), r);
    }
    // Incompressible: a few scans and zipped attachments.
    WriteRandom(at("SCANS.BIN"), sz(20), r);
    WriteRandom(at("ATTACH.ZIP"), sz(8), r);
    // Many small files of every kind, sizes spread evenly on a log scale from 1 KB to 2 MB.
    const Table kinds[] = {Table::Customer, Table::Order, Table::Invoice, Table::Part};
    for (int i = 0; i < 160; ++i) {
        char name[32];
        const double kb = std::exp(std::log(1.0) + (std::log(2048.0) - std::log(1.0)) * double(r.below(1000)) / 999.0);
        const uint64_t size = std::max<uint64_t>(1024, uint64_t(kb * 1024 * scale));
        const int kind = int(r.below(10));
        if (kind == 0) {
            std::snprintf(name, sizeof name, "PHOTO%03d.JPG", i);
            WriteRandom(at(name), size, r);
        } else if (kind <= 2) {
            std::snprintf(name, sizeof name, "BR%03d.DAT", i);
            auto keys = WriteData(at(name), kinds[r.below(4)], size, r);
            std::snprintf(name, sizeof name, "BR%03d.NDX", i);
            WriteIndex(at(name), std::move(keys), r);
        } else {
            std::snprintf(name, sizeof name, "T%03d.DAT", i);
            WriteData(at(name), kinds[r.below(4)], size, r);
        }
    }
    return 0;
}
