#!/usr/bin/env python3
"""Static checks of the shipped 32-bit PE files, Cobaltkeep.exe and CRUSH32.dll.

  check_pe.py dll EXE_OR_DLL --header crush32.h --def crush32.def
      A PE32 i386 DLL that imports only DLLs every Windows has; exports exactly the ordinals
      the header documents ("Ordinal N."), by ordinal only (no names); the .def lists the same ordinals, NONAME, with each name's
      __stdcall decoration equal to the argument bytes of its declaration; and each ordinal
      leads to the function the compiler emitted under that decorated name (the DLL's COFF
      symbol table), so a size in the .def that differs from the code cannot hide.
  check_pe.py exe EXE --header crush32.h
      A PE32 i386 GUI program; imports CRUSH32.dll by ordinal only, each ordinal one the header
      documents and referenced through the decorated name of that declaration
      (__imp__Name@bytes in the symbol table); and imports nothing but DLLs every Windows has.
  check_pe.py resources EXE --rc SCRIPT --windres WINDRES [-I DIR]... [--version X.Y.Z]
      The resources in EXE are exactly those the resource script compiles to (same types,
      names, languages and bytes); with --version, its version resource says X.Y.Z.
  check_pe.py version EXE
      Prints the file version of EXE's version resource (X.Y.Z).

Exits 0 when every check holds; otherwise prints one line per fault and exits 1.
Python 3 standard library only; `resources` also runs the toolchain's windres.
"""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile

IMAGE_FILE_MACHINE_I386 = 0x14C
IMAGE_FILE_DLL = 0x2000
PE32_MAGIC = 0x10B
SUBSYSTEM_WINDOWS_GUI = 2
DIR_EXPORT, DIR_IMPORT, DIR_RESOURCE = 0, 1, 2
RT_VERSION = 16

# What a plain Windows installation has in its system folder, and nothing else: no runtime
# of the compiler (libstdc++, libgcc, libwinpthread) and no newer C runtime (api-ms-win-*).
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "comctl32.dll",
               "comdlg32.dll", "shell32.dll", "msvcrt.dll"}


class PeError(Exception):
    pass


class Pe:
    """The parts of a PE image these checks read, from the file's bytes."""

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:2] != b"MZ":
            raise PeError(f"{path}: no MZ header")
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        if d[pe:pe + 4] != b"PE\0\0":
            raise PeError(f"{path}: no PE signature")
        (self.machine, nsections, _, self.symtab, self.nsymbols, opt_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", d, pe + 4)
        opt = pe + 24
        self.magic = struct.unpack_from("<H", d, opt)[0]
        if self.magic != PE32_MAGIC:
            raise PeError(f"{path}: optional header magic {self.magic:#x}, not PE32 ({PE32_MAGIC:#x})")
        self.image_base = struct.unpack_from("<I", d, opt + 28)[0]
        self.subsystem = struct.unpack_from("<H", d, opt + 68)[0]
        ndirs = struct.unpack_from("<I", d, opt + 92)[0]
        self.dirs = [struct.unpack_from("<II", d, opt + 96 + 8 * i) for i in range(ndirs)]
        self.sections = []
        for i in range(nsections):
            s = opt + opt_size + 40 * i
            name = d[s:s + 8].rstrip(b"\0").decode("latin-1")
            vsize, va, rawsize, rawptr = struct.unpack_from("<IIII", d, s + 8)
            self.sections.append((name, va, max(vsize, rawsize), rawptr, rawsize))

    def offset(self, rva):
        for _, va, size, rawptr, rawsize in self.sections:
            if va <= rva < va + size:
                if rva - va >= rawsize:
                    raise PeError(f"{self.path}: RVA {rva:#x} lies in uninitialised data")
                return rawptr + rva - va
        raise PeError(f"{self.path}: RVA {rva:#x} is in no section")

    def u32(self, rva):
        return struct.unpack_from("<I", self.data, self.offset(rva))[0]

    def cstr(self, rva):
        o = self.offset(rva)
        return self.data[o:self.data.index(b"\0", o)].decode("latin-1")

    def directory(self, index):
        return self.dirs[index] if index < len(self.dirs) else (0, 0)

    def exports(self):
        """(dll name, number of names, {ordinal: rva}) of the export directory."""
        rva, size = self.directory(DIR_EXPORT)
        if not rva:
            return None, 0, {}
        o = self.offset(rva)
        name_rva, base, nfuncs, nnames, funcs = struct.unpack_from("<IIIII", self.data, o + 12)
        table = {}
        for i in range(nfuncs):
            f = self.u32(funcs + 4 * i)
            if f:
                table[base + i] = f
        return self.cstr(name_rva), nnames, table

    def imports(self):
        """[(dll name, [(iat slot rva, ordinal or None, name or None)])]."""
        rva, _ = self.directory(DIR_IMPORT)
        result = []
        while rva:
            lookup, _, _, name_rva, iat = struct.unpack_from("<IIIII", self.data, self.offset(rva))
            if not name_rva and not iat:
                break
            entries = []
            table = lookup or iat
            i = 0
            while True:
                v = self.u32(table + 4 * i)
                if not v:
                    break
                if v & 0x80000000:
                    entries.append((iat + 4 * i, v & 0xFFFF, None))
                else:
                    entries.append((iat + 4 * i, None, self.cstr(v + 2)))
                i += 1
            result.append((self.cstr(name_rva), entries))
            rva += 20
        return result

    def symbols(self):
        """{name: rva} from the COFF symbol table GNU ld leaves in an unstripped image."""
        if not self.symtab or not self.nsymbols:
            return {}
        d = self.data
        strings = self.symtab + 18 * self.nsymbols
        result = {}
        i = 0
        while i < self.nsymbols:
            s = self.symtab + 18 * i
            raw = d[s:s + 8]
            value, section, _, _, naux = struct.unpack_from("<IhHBB", d, s + 8)
            if raw[:4] == b"\0\0\0\0":
                o = strings + struct.unpack_from("<I", raw, 4)[0]
                name = d[o:d.index(b"\0", o)].decode("latin-1")
            else:
                name = raw.rstrip(b"\0").decode("latin-1")
            if 0 < section <= len(self.sections):
                result[name] = self.sections[section - 1][1] + value
            i += 1 + naux
        return result

    def resources(self):
        """{(type, name, language): bytes}; a type or name is an int id or an upper-case string."""
        rva, _ = self.directory(DIR_RESOURCE)
        if not rva:
            return {}
        root = self.offset(rva)
        d = self.data

        def key(entry_name):
            if entry_name & 0x80000000:
                o = root + (entry_name & 0x7FFFFFFF)
                n = struct.unpack_from("<H", d, o)[0]
                return d[o + 2:o + 2 + 2 * n].decode("utf-16-le")
            return entry_name

        def walk(offset, path, out):
            named, ids = struct.unpack_from("<HH", d, root + offset + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", d, root + offset + 16 + 8 * i)
                here = path + (key(name),)
                if target & 0x80000000:
                    walk(target & 0x7FFFFFFF, here, out)
                else:
                    data_rva, size = struct.unpack_from("<II", d, root + target)
                    o = self.offset(data_rva)
                    out[here] = d[o:o + size]
            return out

        return walk(0, (), {})


def header_functions(path):
    """{name: (ordinal, argument bytes)} of the header's declarations, each after its
    "Ordinal N." comment; on i386 every argument narrower than 64 bits takes 4 bytes."""
    with open(path, encoding="latin-1") as f:
        text = f.read()
    result = {}
    pattern = re.compile(r"Ordinal\s+(\d+)\..*?\*/\s*CRUSH_API\s+[^;(]*?\bCRUSH_CALL\s+(\w+)\s*\(([^)]*)\)\s*;", re.S)
    for ordinal, name, params in pattern.findall(text):
        params = " ".join(params.split())
        size = 0
        if params not in ("", "void"):
            for p in params.split(","):
                size += 8 if re.search(r"\b(u?int64_t|double|long\s+long)\b", p) and "*" not in p else 4
        result[name] = (int(ordinal), size)
    for name in re.findall(r"CRUSH_API\s+[^;(]*?\bCRUSH_CALL\s+(\w+)\s*\(", text):
        result.setdefault(name, (None, None))
    return result


def def_exports(path):
    """[(name, argument bytes, ordinal, noname)] of a module-definition file's EXPORTS."""
    result = []
    in_exports = False
    with open(path, encoding="latin-1") as f:
        lines = f.read().splitlines()
    for line in lines:
        line = line.split(";", 1)[0].strip()
        if not line:
            continue
        if line.upper() == "EXPORTS":
            in_exports = True
            continue
        if not in_exports:
            continue
        m = re.fullmatch(r"(\w+)(?:@(\d+))?\s+@(\d+)(\s+NONAME)?(?:\s+\w+)*", line)
        if not m:
            result.append((line, None, None, False))
            continue
        result.append((m.group(1), None if m.group(2) is None else int(m.group(2)), int(m.group(3)),
                       bool(m.group(4))))
    return result


def check_image(pe, faults, dll):
    if pe.machine != IMAGE_FILE_MACHINE_I386:
        faults.append(f"{pe.path}: machine {pe.machine:#x}, not i386")
    if dll and not pe.characteristics & IMAGE_FILE_DLL:
        faults.append(f"{pe.path}: not marked as a DLL")
    if not dll:
        if pe.characteristics & IMAGE_FILE_DLL:
            faults.append(f"{pe.path}: marked as a DLL")
        if pe.subsystem != SUBSYSTEM_WINDOWS_GUI:
            faults.append(f"{pe.path}: subsystem {pe.subsystem}, not Windows GUI ({SUBSYSTEM_WINDOWS_GUI})")


def check_dll(args):
    faults = []
    pe = Pe(args.image)
    check_image(pe, faults, dll=True)
    declared = header_functions(args.header)
    if not declared:
        faults.append(f"{args.header}: no declaration after an \"Ordinal N.\" comment")
    for name in sorted(n for n, (o, _) in declared.items() if o is None):
        faults.append(f"{args.header}: {name} has no \"Ordinal N.\" comment before its declaration")
    declared = {n: v for n, v in declared.items() if v[0] is not None}
    by_ordinal = {o: (n, s) for n, (o, s) in declared.items()}

    for name, size, ordinal, noname in def_exports(args.deffile):
        if ordinal is None:
            faults.append(f"{args.deffile}: cannot read the export line \"{name}\"")
            continue
        if name not in declared:
            faults.append(f"{args.deffile}: {name} is not declared in the header")
            continue
        if declared[name][0] != ordinal:
            faults.append(f"{args.deffile}: {name} is ordinal {ordinal}, the header says {declared[name][0]}")
        if size != declared[name][1]:
            faults.append(f"{args.deffile}: {name}@{size} but its declaration takes {declared[name][1]} bytes")
        if not noname:
            faults.append(f"{args.deffile}: {name} is exported with its name (NONAME missing)")
    listed = {n for n, _, o, _ in def_exports(args.deffile) if o is not None}
    for name in sorted(set(declared) - listed):
        faults.append(f"{args.deffile}: {name} (ordinal {declared[name][0]}) is not exported")

    for dll, _ in pe.imports():
        if dll.lower() not in SYSTEM_DLLS:
            faults.append(f"{pe.path}: imports {dll}, which is not part of every Windows installation")
    dll_name, nnames, table = pe.exports()
    if dll_name is None:
        faults.append(f"{pe.path}: no export directory")
    if nnames:
        faults.append(f"{pe.path}: exports {nnames} names; it must export by ordinal only")
    if set(table) != set(by_ordinal):
        faults.append(f"{pe.path}: exports ordinals {sorted(table)}, the header declares {sorted(by_ordinal)}")
    symbols = pe.symbols()
    if not symbols:
        faults.append(f"{pe.path}: no symbol table: the __stdcall sizes cannot be checked")
    else:
        for ordinal, rva in sorted(table.items()):
            if ordinal not in by_ordinal:
                continue
            name, size = by_ordinal[ordinal]
            decorated = f"_{name}@{size}"
            if decorated not in symbols:
                emitted = sorted(s for s in symbols if re.fullmatch(rf"_{name}@\d+", s))
                faults.append(f"{pe.path}: no function {decorated} for ordinal {ordinal}"
                              + (f" (the code has {', '.join(emitted)})" if emitted else ""))
            elif symbols[decorated] != rva:
                at = [s for s, v in symbols.items() if v == rva and s.startswith("_Engine")]
                faults.append(f"{pe.path}: ordinal {ordinal} leads to {rva:#x}"
                              + (f" ({', '.join(at)})" if at else "")
                              + f", not to {decorated} at {symbols[decorated]:#x}")
    return faults


def check_exe(args):
    faults = []
    pe = Pe(args.image)
    check_image(pe, faults, dll=False)
    declared = header_functions(args.header)
    by_ordinal = {o: (n, s) for n, (o, s) in declared.items() if o is not None}
    symbols = pe.symbols()
    by_slot = {v: s for s, v in symbols.items() if s.startswith("__imp__")}
    found_crush = False
    for dll, entries in pe.imports():
        low = dll.lower()
        if low == "crush32.dll":
            found_crush = True
            for slot, ordinal, name in entries:
                if ordinal is None:
                    faults.append(f"{pe.path}: imports {name} from {dll} by name")
                    continue
                if ordinal not in by_ordinal:
                    faults.append(f"{pe.path}: imports ordinal {ordinal} from {dll}, which the header does not declare")
                    continue
                want = "__imp__%s@%d" % by_ordinal[ordinal]
                if symbols and by_slot.get(slot) != want:
                    faults.append(f"{pe.path}: ordinal {ordinal} of {dll} is bound to "
                                  f"{by_slot.get(slot, 'no symbol')}, not {want}")
        elif low not in SYSTEM_DLLS:
            faults.append(f"{pe.path}: imports {dll}, which is not part of every Windows installation")
    if not found_crush:
        faults.append(f"{pe.path}: does not import CRUSH32.dll")
    if not symbols:
        faults.append(f"{pe.path}: no symbol table: the __stdcall sizes cannot be checked")
    return faults


def res_file(path):
    """{(type, name, language): bytes} of a compiled .res file."""
    with open(path, "rb") as f:
        d = f.read()

    def ident(o):
        if struct.unpack_from("<H", d, o)[0] == 0xFFFF:
            return struct.unpack_from("<H", d, o + 2)[0], o + 4
        end = o
        while struct.unpack_from("<H", d, end)[0]:
            end += 2
        return d[o:end].decode("utf-16-le"), end + 2

    out = {}
    o = 0
    while o + 8 <= len(d):
        size, header = struct.unpack_from("<II", d, o)
        rtype, p = ident(o + 8)
        rname, p = ident(p)
        p = (p + 3) & ~3
        lang = struct.unpack_from("<H", d, p + 6)[0]
        if size or rtype or rname:
            out[(rtype, rname, lang)] = d[o + header:o + header + size]
        o = (o + header + size + 3) & ~3
    return out


def version_of(resources):
    """The X.Y.Z of the fixed file version in a set of resources, or None."""
    for (rtype, _, _), data in resources.items():
        if rtype == RT_VERSION:
            i = data.find(struct.pack("<I", 0xFEEF04BD))
            if i >= 0:
                ms, ls = struct.unpack_from("<II", data, i + 8)
                return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}"
    return None


def describe(key):
    names = {1: "CURSOR", 2: "BITMAP", 3: "ICON", 4: "MENU", 5: "DIALOG", 6: "STRING", 14: "GROUP_ICON",
             16: "VERSION", 24: "MANIFEST"}
    rtype, rname, lang = key
    return f"{names.get(rtype, rtype)} {rname} (language {lang:#06x})"


def check_resources(args):
    faults = []
    pe = Pe(args.image)
    linked = pe.resources()
    with tempfile.TemporaryDirectory() as tmp:
        res = os.path.join(tmp, "script.res")
        cmd = args.windres + [f"-I{os.path.abspath(i)}" for i in args.include] + [
            f"-I{os.path.dirname(os.path.abspath(args.rc))}", "-O", "res", "-i", os.path.abspath(args.rc), "-o", res]
        run = subprocess.run(cmd, capture_output=True, text=True,
                             cwd=os.path.dirname(os.path.abspath(args.rc)))
        if run.returncode:
            return [f"{args.rc}: windres failed: {run.stderr.strip()}"]
        compiled = res_file(res)
    for key in sorted(set(compiled) | set(linked), key=str):
        if key not in linked:
            faults.append(f"{pe.path}: lacks {describe(key)} of the script")
        elif key not in compiled:
            faults.append(f"{pe.path}: has {describe(key)}, which the script does not make")
        elif linked[key] != compiled[key]:
            faults.append(f"{pe.path}: {describe(key)} differs from the script's "
                          f"({len(linked[key])} bytes against {len(compiled[key])})")
    if args.version:
        got = version_of(linked)
        if got != args.version:
            faults.append(f"{pe.path}: version resource says {got}, the project is {args.version}")
    return faults


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("dll")
    p.add_argument("image")
    p.add_argument("--header", required=True)
    p.add_argument("--def", dest="deffile", required=True)
    p = sub.add_parser("exe")
    p.add_argument("image")
    p.add_argument("--header", required=True)
    p = sub.add_parser("resources")
    p.add_argument("image")
    p.add_argument("--rc", required=True)
    p.add_argument("--windres", required=True, type=lambda s: s.split())
    p.add_argument("-I", dest="include", action="append", default=[])
    p.add_argument("--version")
    p = sub.add_parser("version")
    p.add_argument("image")
    args = parser.parse_args(argv)
    try:
        if args.command == "version":
            v = version_of(Pe(args.image).resources())
            if not v:
                print(f"{args.image}: no version resource", file=sys.stderr)
                return 1
            print(v)
            return 0
        faults = {"dll": check_dll, "exe": check_exe, "resources": check_resources}[args.command](args)
    except (PeError, OSError, struct.error, ValueError) as e:
        faults = [str(e)]
    for f in faults:
        print(f"check_pe: {f}", file=sys.stderr)
    if not faults:
        print(f"check_pe: {args.command} {args.image}: ok")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
