// Writes a benchmark corpus: the files of a small business database as a backup meets them, of
// one of two kinds.
//
// text (the default): data files of fixed-length records all in text (blank-padded text,
// right-aligned numbers, dates as digits, random codes, a few records marked deleted), index
// files of B-tree pages over their keys, packed in key order and 70% full, and about 10%
// incompressible content (scans, photos, archives), from 1 KB to 100 MB, about 300 MB in all.
//
// binary: other record layouts, with binary numbers and dates (little-endian integers, day
// numbers, packed dates, doubles), other field widths, text padded with zeros or blanks, about
// 3% of the records deleted; the companions of each table: B-tree indexes of 4 KiB pages over
// one or two keys, grown by splits (leaves 55% to 100% full, out of key order, their free space
// zeroed or holding the stale entries a split or a deletion left there), and one file of blobs
// (memo text, small forms, pictures); about 160 MB in all.
//
// The same seed gives the same bytes on every machine: the generator has its own random numbers.
//
//   make_corpus [--kind text|binary] [--seed N] [--scale F] [--out DIR]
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

// The binary kind.

const char* const kWord[] = {"the", "customer", "asked", "for", "a", "new", "statement", "of", "account",
                             "and", "will", "call", "again", "next", "week", "about", "delivery", "to",
                             "his", "her", "office", "invoice", "was", "sent", "twice", "payment",
                             "received", "by", "bank", "transfer", "on", "time", "late", "please",
                             "check", "address", "before", "shipping", "order", "cancelled", "price",
                             "agreed", "with", "manager", "discount", "10%", "until", "end", "month",
                             "contract", "renewed", "phone", "number", "changed", "meeting", "at",
                             "branch", "no", "reply", "reminder", "second", "final", "notice"};
const char* const kCurrency[] = {"EUR", "EUR", "EUR", "USD", "GBP", "CHF"};

// A record of binary fields, little-endian, as the tables of this kind store them.
struct Binary {
    std::string s;
    void u8(uint32_t v) { s += char(v & 0xFF); }
    void u16(uint32_t v) { u8(v); u8(v >> 8); }
    void u32(uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); }
    void i64(int64_t v) { u32(uint32_t(uint64_t(v))); u32(uint32_t(uint64_t(v) >> 32)); }
    void f64(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        i64(int64_t(bits));
    }
    // Text cut to `w` bytes, padded with `pad`.
    void text(const std::string& v, size_t w, char pad) {
        s += v.substr(0, w);
        s.append(w - std::min(w, v.size()), pad);
    }
    // A date as a day number (days since 1 January 1900) or packed in 16 bits (year since 1980
    // in 7, month in 4, day in 5).
    void day(uint32_t dayNo) { u32(dayNo); }
    void packed(uint32_t dayNo) {
        const uint32_t y = std::min<uint32_t>(127, dayNo / 365 > 80 ? dayNo / 365 - 80 : 0);
        const uint32_t m = 1 + (dayNo % 365) / 31, d = 1 + (dayNo % 365) % 31 % 28;
        u16(y << 9 | m << 5 | d);
    }
};

// Day numbers: 1 January 1990 and the span of the data.
constexpr uint32_t kDay1990 = 32872;
constexpr uint32_t kDays = 12 * 365;

// Money in cents, spread on a log scale from 1 to about 10^7.
int64_t Cents(Rng& r) { return int64_t(std::exp(double(r.below(16000)) / 1000.0)); }

enum class Layout { Members, Ledger, Stock, Bookings };

// The keys a table is indexed by, big-endian or text, so that their bytes sort as they do.
struct Keys {
    std::vector<std::string> primary, secondary;
};

std::string BigEndian(uint32_t v) {
    std::string s;
    for (int i = 3; i >= 0; --i) s += char((v >> (8 * i)) & 0xFF);
    return s;
}

// One record of `t` (record number `n` of `count`), its keys appended to `keys`.
std::string MakeBinaryRecord(Layout t, Rng& r, uint64_t n, uint64_t count, Keys& keys) {
    Binary b;
    const bool deleted = r.chance(0.03);
    b.u8(deleted ? '*' : ' ');
    // Records are appended as time goes by: the dates of a table grow with the record number.
    const uint32_t when = kDay1990 + uint32_t(double(n) / double(count) * kDays) + uint32_t(r.below(20));
    switch (t) {
    case Layout::Members: {
        const uint32_t id = 10001 + uint32_t(n);
        b.u32(id);
        b.u16(1 + uint32_t(r.below(24)));  // branch
        b.day(when);
        b.packed(kDay1990 - 365 * 60 + uint32_t(r.below(365 * 50)));  // born
        const std::string last = r.pick(kLast), first = r.pick(kFirst);
        b.text(last, 30, '\0');
        b.text(first, 20, '\0');
        b.text(std::to_string(1 + r.below(250)) + " " + r.pick(kStreet), 40, ' ');
        b.text(r.pick(kCity), 24, ' ');
        b.text(std::to_string(10000 + r.below(90000)), 8, ' ');
        b.text(r.chance(0.2) ? "" : "+1 555 " + std::to_string(100000 + r.below(900000)), 15, ' ');
        b.u32(uint32_t(r.chance(0.4) ? 0 : Cents(r)));  // balance
        b.u32(uint32_t(100000 * (1 + r.below(10))));    // limit
        b.u8(uint32_t(r.below(6)));                      // rating
        b.u16(r.chance(0.7) ? 0x0001 : uint32_t(r.below(16)));  // flags
        b.day(when + uint32_t(r.below(400)));            // last activity
        b.u32(r.chance(0.3) ? uint32_t(r.below(40000)) * 512 : 0);  // memo's block in the blob file
        keys.primary.push_back(b.s.substr(11, 30) + b.s.substr(41, 20) + BigEndian(id));
        keys.secondary.push_back(BigEndian(id));
        break;
    }
    case Layout::Ledger: {
        const uint32_t id = 1 + uint32_t(n);
        // A few accounts are busy, most are not.
        const double x = double(r.below(1000000)) / 1e6;
        const uint32_t account = 10001 + uint32_t(x * x * x * 60000);
        b.u32(id);
        b.u32(account);
        b.day(when);
        b.u32(uint32_t(8 * 3600 + r.below(10 * 3600)));  // seconds into the day
        const int64_t cents = Cents(r);
        b.u32(uint32_t(r.chance(0.6) ? cents : -cents));
        b.u16(r.chance(0.8) ? 0 : uint32_t(r.below(500)));  // fee
        b.text(r.pick(kCurrency), 3, ' ');
        b.u8(uint32_t(r.below(8)));                        // kind of entry
        b.u16(1 + uint32_t(r.below(40)));                  // teller
        b.text(r.chance(0.5) ? "" : "INV" + std::to_string(100000 + r.below(900000)), 16, '\0');
        b.day(when + uint32_t(r.below(3)));                // posted
        b.u32(uint32_t(r.next()));                         // a check value
        keys.primary.push_back(BigEndian(id));
        keys.secondary.push_back(BigEndian(account) + BigEndian(when) + BigEndian(id));
        break;
    }
    case Layout::Stock: {
        const std::string sku = "SKU" + std::to_string(200000 + n * 7);
        b.text(sku, 12, ' ');
        b.text(std::string(r.pick(kProduct)) + (r.chance(0.5) ? "" : " PACK OF " + std::to_string(1 + r.below(50))), 48, ' ');
        b.u16(uint32_t(r.below(40)));            // group
        b.u32(uint32_t(r.below(5000)));          // quantity
        const double price = double(5 + r.below(20000)) / 100.0;
        b.f64(price);
        b.f64(price * 0.6);                      // cost
        b.u32(9000 + uint32_t(r.below(300)));    // supplier
        b.packed(when);
        b.text("R" + std::to_string(r.below(30)) + "-" + std::to_string(r.below(99)), 6, ' ');
        b.u16(uint32_t(r.below(100)));           // reorder level
        b.s.resize(128, '\0');
        keys.primary.push_back(b.s.substr(1, 12));
        keys.secondary.push_back(b.s.substr(1 + 12 + 48, 2) + b.s.substr(1, 12));
        break;
    }
    case Layout::Bookings: {
        const uint32_t id = 300001 + uint32_t(n);
        const uint32_t member = 10001 + uint32_t(r.below(60000));
        b.u32(id);
        b.u32(member);
        b.u16(100 + uint32_t(r.below(80)));      // room
        const uint32_t from = when + uint32_t(r.below(90));
        b.day(from);
        b.day(from + 1 + uint32_t(r.below(14)));
        b.u32(uint32_t(631152000 + (when - kDay1990) * 86400 + r.below(86400)));  // made, Unix time
        b.f64(double(40 + r.below(400)) + (r.chance(0.5) ? 0.5 : 0.0));
        b.u8(1 + uint32_t(r.below(4)));          // persons
        b.text(r.chance(0.7) ? "" : r.pick(kNote), 60, '\0');
        keys.primary.push_back(BigEndian(id));
        keys.secondary.push_back(BigEndian(member) + BigEndian(from));
        break;
    }
    }
    // A deleted record keeps its bytes, or, where its space was cleared, only its mark.
    if (deleted && r.chance(0.3)) std::fill(b.s.begin() + 1, b.s.end(), '\0');
    return b.s;
}

// A table of about `size` bytes: a header of 512 bytes (magic, record length and count, and a
// field list), then its records.
Keys WriteBinaryData(const std::string& path, Layout t, uint64_t size, Rng& r) {
    Keys probe;
    const size_t recLen = MakeBinaryRecord(t, r, 0, 1, probe).size();
    const uint64_t count = std::max<uint64_t>(1, size > 512 ? (size - 512) / recLen : 1);
    Keys keys;
    keys.primary.reserve(count);
    keys.secondary.reserve(count);
    Writer w(path);
    std::string header("MBT2", 4);
    Put32(header, uint32_t(count));
    Put16(header, 512);
    Put16(header, uint16_t(recLen));
    Put32(header, uint32_t(r.next()));  // the time of the last write
    for (int f = 0; f < 24; ++f) {      // field descriptors: name, type, width
        std::string name = "F" + std::to_string(f);
        name.resize(11, '\0');
        header += name;
        header += "CNDF"[r.below(4)];
        Put16(header, uint32_t(1 + r.below(40)));
        header.append(2, '\0');
    }
    header.resize(512, '\0');
    w.put(header);
    std::string block;
    for (uint64_t i = 0; i < count; ++i) {
        block += MakeBinaryRecord(t, r, i, count, keys);
        if (block.size() >= (1 << 20)) { w.put(block); block.clear(); }
    }
    w.put(block);
    return keys;
}

// A B-tree of 4 KiB pages over `keys` (entry i pointing at record i + 1), grown by splits: a
// header page, then the pages of each level from the leaves up, in the order they were made,
// which is not key order. Every page starts with 16 bytes (kind, level, entry count, right
// sibling, checksum, end of the entries); entries are a key and a record or page number. Pages
// are 55% to 100% full. The free space of a page is zero, or holds stale entries: those a split
// moved to the page's right sibling, or copies of its last ones that a deletion shifted down.
void WriteBTree(const std::string& path, const std::vector<std::string>& keys, Rng& r) {
    constexpr size_t kPage = 4096, kHead = 16;
    using Entry = std::pair<std::string, uint32_t>;
    struct Page {
        size_t level, from, to;  // its entries: levels[level][from, to)
        uint32_t right;          // page number of the next page in key order, 0 for the last
    };
    std::vector<std::vector<Entry>> levels(1);
    for (size_t i = 0; i < keys.size(); ++i) levels[0].push_back({keys[i], uint32_t(i + 1)});
    std::sort(levels[0].begin(), levels[0].end());
    std::vector<Page> pages;  // in file order: page number = index + 1
    for (size_t depth = 0;; ++depth) {
        const std::vector<Entry>& level = levels[depth];
        const size_t entryLen = (level.empty() ? 8 : level[0].first.size()) + 4;
        const size_t cap = std::max<size_t>(2, (kPage - kHead) / entryLen);
        std::vector<Page> cut;  // in key order
        size_t i = 0;
        do {
            const size_t n = std::min(std::max<size_t>(1, cap * (55 + r.below(46)) / 100), level.size() - i);
            cut.push_back({depth, i, i + n, 0});
            i += n;
        } while (i < level.size());
        // A split appends the new page at the end of the file: about a third of the pages stand
        // away from their neighbours in key order.
        std::vector<size_t> order(cut.size());  // order[k]: the k-th page written, by key order
        for (size_t k = 0; k < order.size(); ++k) order[k] = k;
        for (size_t k = 0; k < order.size(); ++k)
            if (r.chance(0.35)) std::swap(order[k], order[r.below(order.size())]);
        std::vector<uint32_t> number(cut.size());
        for (size_t k = 0; k < order.size(); ++k) number[order[k]] = uint32_t(pages.size() + k + 1);
        std::vector<Entry> up;
        for (size_t k = 0; k < cut.size(); ++k) {
            cut[k].right = k + 1 < cut.size() ? number[k + 1] : 0;
            if (cut[k].to > cut[k].from) up.push_back({level[cut[k].from].first, number[k]});
        }
        for (size_t k : order) pages.push_back(cut[k]);
        if (up.size() <= 1) break;
        levels.push_back(std::move(up));
    }

    Writer w(path);
    std::string head("MBX2", 4);
    Put32(head, uint32_t(pages.size()));
    Put32(head, uint32_t(pages.size()));  // the root: the last page made
    head.resize(kPage, '\0');
    w.put(head);
    for (const Page& p : pages) {
        const std::vector<Entry>& level = levels[p.level];
        std::string s;
        s += char(p.level == 0 ? 1 : 2);
        s += char(p.level);
        Put16(s, uint32_t(p.to - p.from));
        Put32(s, p.right);
        Put32(s, uint32_t(r.next()));  // checksum
        Put16(s, uint32_t(kHead + (p.to - p.from) * ((level.empty() ? 8 : level[0].first.size()) + 4)));
        s.resize(kHead, '\0');
        for (size_t i = p.from; i < p.to; ++i) {
            s += level[i].first;
            Put32(s, level[i].second);
        }
        const uint64_t kind = p.to > p.from ? r.below(3) : 0;  // 0: the free space is zero
        for (size_t i = 0; kind != 0 && s.size() + level[p.from].first.size() + 4 <= kPage; ++i) {
            const size_t at = kind == 1 && p.to + i < level.size() ? p.to + i        // split
                                                                   : p.to - 1 - r.below(std::min<size_t>(p.to - p.from, 4));
            s += level[at].first;
            Put32(s, level[at].second);
        }
        s.resize(kPage, '\0');
        w.put(s);
    }
}

// Blobs in chained 512-byte blocks: memo text, small binary forms and pictures.
void WriteBlobs(const std::string& path, uint64_t size, Rng& r) {
    constexpr size_t kBlock = 512;
    Writer w(path);
    std::string head("MBB2", 4);
    Put32(head, kBlock);
    head.resize(kBlock, '\0');
    w.put(head);
    uint32_t block = 1;
    while (w.written < size) {
        std::string data;
        const uint64_t kind = r.below(10);
        if (kind < 6) {  // a memo
            const size_t words = 10 + size_t(r.below(r.chance(0.2) ? 600 : 80));
            for (size_t i = 0; i < words; ++i) {
                data += r.pick(kWord);
                data += r.chance(0.08) ? ".\r\n" : " ";
            }
        } else if (kind < 8) {  // a form: a few dozen binary fields
            Binary b;
            const size_t fields = 8 + size_t(r.below(60));
            for (size_t i = 0; i < fields; ++i) {
                b.u16(uint32_t(i));
                b.u32(r.chance(0.5) ? uint32_t(r.below(100)) : uint32_t(r.below(1u << 20)));
            }
            data = b.s;
        } else {  // a picture or a signature
            data.resize(size_t(1000 + r.below(r.chance(0.3) ? 60000 : 8000)));
            for (char& c : data) c = char(r.next() & 0xFF);
        }
        const size_t blocks = (data.size() + 12 + kBlock - 1) / kBlock;
        std::string s;
        Put32(s, uint32_t(data.size()));
        Put32(s, block + uint32_t(blocks));  // the next free block
        Put32(s, 10001 + uint32_t(r.below(60000)));  // owner
        s += data;
        // The end of the last block: zero, or what an older, longer blob left there.
        if (r.chance(0.5)) s.resize(blocks * kBlock, '\0');
        else
            while (s.size() < blocks * kBlock) s += r.pick(kWord), s += ' ';
        s.resize(blocks * kBlock);
        w.put(s);
        block += uint32_t(blocks);
    }
}

// A table of the binary kind with its companions: the index on its first key (.IDX), and, when
// `second`, the tree on its second (.TRE).
void WriteBinaryTable(const std::string& stem, Layout t, uint64_t size, bool second, Rng& r) {
    Keys keys = WriteBinaryData(stem + ".DAT", t, size, r);
    WriteBTree(stem + ".IDX", keys.primary, r);
    if (second) WriteBTree(stem + ".TRE", keys.secondary, r);
}

void WriteBinaryCorpus(const std::string& out, double scale, Rng& r) {
    auto sz = [&](double mb) { return std::max<uint64_t>(1024, uint64_t(mb * scale * 1048576.0)); };
    WriteBinaryTable(out + "/MEMBERS", Layout::Members, sz(20), true, r);
    WriteBinaryTable(out + "/LEDGER", Layout::Ledger, sz(40), true, r);
    WriteBinaryTable(out + "/STOCK", Layout::Stock, sz(6), true, r);
    WriteBinaryTable(out + "/BOOKINGS", Layout::Bookings, sz(12), true, r);
    WriteBlobs(out + "/MEMBERS.HYP", sz(18), r);
    // The branches' own tables, sizes spread evenly on a log scale from 1 KB to 2 MB.
    const Layout kinds[] = {Layout::Members, Layout::Ledger, Layout::Stock, Layout::Bookings};
    for (int i = 0; i < 60; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/BR%03d", i);
        const double kb = std::exp(std::log(2048.0) * double(r.below(1000)) / 999.0);
        WriteBinaryTable(out + name, kinds[r.below(4)], std::max<uint64_t>(1024, uint64_t(kb * 1024 * scale)),
                         r.chance(0.5), r);
    }
}

void WriteTextCorpus(const std::string& out, double scale, Rng& r) {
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
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t seed = 20240601;
    double scale = 1.0;
    std::string out = "build/bench/corpus", kind = "text";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--seed") seed = std::strtoull(argv[i + 1], nullptr, 10);
        else if (a == "--scale") scale = std::atof(argv[i + 1]);
        else if (a == "--out") out = argv[i + 1];
        else if (a == "--kind") kind = argv[i + 1];
        else kind = "";
    }
    if (argc % 2 == 0 || (kind != "text" && kind != "binary")) {
        std::fprintf(stderr, "usage: make_corpus [--kind text|binary] [--seed N] [--scale F] [--out DIR]\n");
        return 2;
    }
    if (::mkdir(out.c_str(), 0755) != 0 && errno != EEXIST) { std::perror(out.c_str()); return 1; }
    Rng r(seed);
    if (kind == "text") WriteTextCorpus(out, scale, r);
    else WriteBinaryCorpus(out, scale, r);
    return 0;
}
