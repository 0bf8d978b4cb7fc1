#!/usr/bin/env python3
"""Writes the sample data set that `scripts/run` points the program at (demo/data/).

A small database of the kind the program backs up: fixed-length record files
(.DAT) with the companion files that belong to them (.IDX key index, .TRE
tree pages, .HYP hashed name table), and one data file without companions.

  CLIENTS.DAT  1500 records of 128 bytes   CLIENTS.IDX, CLIENTS.TRE, CLIENTS.HYP
  ORDERS.DAT   2400 records of 64 bytes    ORDERS.IDX
  NOTES.DAT    300 records of 96 bytes     (no companions)

Records are blank-padded text, zero-padded numbers and YYYYMMDD dates, each
ending in CR LF, so the files look right in a text viewer and compress the way
real ones do. The generator is seeded: running it again gives the same bytes.

Usage: make_demo_data.py [OUTDIR]   (default: demo/data beside this script's folder)
"""
import os
import random
import struct
import sys
import zlib

SEED = 19960412

FIRST = ["ANNA", "BERT", "CARLA", "DIRK", "EVA", "FRANK", "GRETA", "HANS", "IRIS", "JAN", "KARIN",
         "LARS", "MARTA", "NILS", "OLGA", "PETER", "RUTH", "SVEN", "TINA", "UWE", "VERA", "WIM"]
LAST = ["ADLER", "BECKER", "CORDES", "DAHL", "EBERT", "FISCHER", "GRAF", "HOFFMANN", "IHLE", "JUNG",
        "KRAUSE", "LANGE", "MEYER", "NOLTE", "OTTO", "PETERS", "QUAST", "ROTH", "SCHULZ", "THIEL",
        "UHLIG", "VOGEL", "WAGNER", "ZIMMER"]
STREETS = ["HAUPTSTRASSE", "BAHNHOFSTR.", "AM MARKT", "LINDENWEG", "SCHULSTR.", "GARTENSTR.",
           "KIRCHPLATZ", "HAFENSTR.", "BERGSTR.", "MUEHLENWEG"]
TOWNS = [("20095", "HAMBURG"), ("28195", "BREMEN"), ("30159", "HANNOVER"), ("24103", "KIEL"),
         ("23552", "LUEBECK"), ("26122", "OLDENBURG"), ("21335", "LUENEBURG"), ("27568", "BREMERHAVEN")]
ITEMS = ["DISKETTEN 3.5 HD", "TONER KASSETTE", "PAPIER A4 500BL", "FARBBAND", "MAUS SERIELL",
         "TASTATUR DE", "KABEL DRUCKER", "STREAMER BAND", "MODEM 14400", "NETZTEIL"]
NOTES = ["RUECKRUF ERBETEN", "ZAHLT PER SCHECK", "LIEFERUNG NUR VORMITTAGS", "NEUE ANSCHRIFT PRUEFEN",
         "RABATT 3 PROZENT VEREINBART", "ANGEBOT NACHFASSEN", "MAHNUNG VERSCHICKT", "STAMMKUNDE SEIT 1989"]


def field(text, width):
    """Blank-padded, cut to the width: the way fixed-length records store text."""
    return text[:width].ljust(width).encode("ascii")


def number(value, width):
    return str(value).rjust(width, "0")[-width:].encode("ascii")


def date(rng, first_year, last_year):
    return number(rng.randint(first_year, last_year), 4) + number(rng.randint(1, 12), 2) + number(rng.randint(1, 28), 2)


def record(parts, length):
    body = b"".join(parts)
    if len(body) > length - 2:
        raise ValueError("record parts are %d bytes, more than %d" % (len(body), length - 2))
    return body.ljust(length - 2) + b"\r\n"


def clients(rng, count=1500):
    rows = []
    for n in range(1, count + 1):
        first, last = rng.choice(FIRST), rng.choice(LAST)
        plz, town = rng.choice(TOWNS)
        rows.append((n, last, first, record([
            number(n, 6), b" ",
            field(last, 20), field(first, 14),
            field("%s %d" % (rng.choice(STREETS), rng.randint(1, 140)), 26),
            field(plz, 5), b" ", field(town, 16),
            field("0%d-%d" % (rng.randint(30, 499), rng.randint(10000, 999999)), 14),
            date(rng, 1985, 1996), b" ",
            number(rng.randint(0, 2500000), 9),        # open balance in pfennig
            b"A" if rng.random() < 0.9 else b"X",       # active or deleted
        ], 128)))
    return rows


def orders(rng, client_count, count=2400):
    rows = []
    for n in range(1, count + 1):
        rows.append((n, record([
            number(n, 7), number(rng.randint(1, client_count), 6),
            date(rng, 1993, 1996), field(rng.choice(ITEMS), 18),
            number(rng.randint(1, 50), 3), number(rng.randint(199, 99900), 7),
            b"B" if rng.random() < 0.8 else b"O",       # billed or open
        ], 64)))
    return rows


def notes(rng, client_count, count=300):
    return b"".join(record([
        number(rng.randint(1, client_count), 6), date(rng, 1994, 1996), b" ",
        field(rng.choice(NOTES), 40), field(rng.choice(NOTES).lower(), 39),
    ], 96) for _ in range(count))


def key_index(keys, key_width):
    """An index file: a header, then (key, record number) pairs sorted by key."""
    entries = sorted(keys)
    out = b"IDX1" + struct.pack("<HHI", key_width, 4, len(entries))
    for key, recno in entries:
        out += field(key, key_width) + struct.pack("<I", recno)
    return out


def tree_pages(keys, page_size=1024, key_width=20):
    """Tree pages: sorted keys split into leaf pages, then one root page naming the first key of each."""
    entries = sorted(keys)
    per_leaf = (page_size - 8) // (key_width + 4)
    if 8 + -(-len(entries) // per_leaf) * (key_width + 4) > page_size:
        raise ValueError("the root page cannot name every leaf: use larger pages")
    leaves = [entries[i:i + per_leaf] for i in range(0, len(entries), per_leaf)]
    pages = []
    for i, leaf in enumerate(leaves):
        body = struct.pack("<HHI", 1, len(leaf), i + 2 if i + 1 < len(leaves) else 0)  # leaf, count, next
        body += b"".join(field(k, key_width) + struct.pack("<I", r) for k, r in leaf)
        pages.append(body.ljust(page_size, b"\0"))
    root = struct.pack("<HHI", 2, len(leaves), 0)
    root += b"".join(field(leaf[0][0], key_width) + struct.pack("<I", i + 1) for i, leaf in enumerate(leaves))
    header = (b"TRE1" + struct.pack("<HHI", page_size, key_width, len(leaves) + 1)).ljust(page_size, b"\0")
    return header + b"".join(pages) + root.ljust(page_size, b"\0")


def hashed_names(names, buckets=1024):
    """Open-addressed hash table of surnames: each slot holds a hash and the first record number."""
    slots = [(0, 0)] * buckets
    for name, recno in names:
        h = zlib.crc32(name.encode("ascii")) or 1
        i = h % buckets
        while slots[i][0] not in (0, h):
            i = (i + 1) % buckets
        if slots[i][0] == 0:
            slots[i] = (h, recno)
    return b"HYP1" + struct.pack("<I", buckets) + b"".join(struct.pack("<II", h, r) for h, r in slots)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "demo", "data")
    os.makedirs(out, exist_ok=True)
    rng = random.Random(SEED)
    client_rows = clients(rng)
    order_rows = orders(rng, len(client_rows))
    files = {
        "CLIENTS.DAT": b"".join(r for _, _, _, r in client_rows),
        "CLIENTS.IDX": key_index([("%06d" % n, n) for n, _, _, _ in client_rows], 6),
        "CLIENTS.TRE": tree_pages([(last + " " + first, n) for n, last, first, _ in client_rows]),
        "CLIENTS.HYP": hashed_names([(last, n) for n, last, _, _ in client_rows]),
        "ORDERS.DAT": b"".join(r for _, r in order_rows),
        "ORDERS.IDX": key_index([(r[7:13].decode() + r[0:7].decode(), n) for n, r in order_rows], 13),
        "NOTES.DAT": notes(rng, len(client_rows)),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        print("%-12s %7d bytes" % (name, len(data)))


if __name__ == "__main__":
    main()
