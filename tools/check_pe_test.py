#!/usr/bin/env python3
"""Shows that check_pe.py finds each fault it is there for: it runs on copies of the built
32-bit Cobaltkeep.exe and CRUSH32.dll, each copy changed in one way, and on changed copies of
the header and the .def.

Usage: check_pe_test.py WIN32_BUILD_DIR   (the build folder holding bin/ and src/version.h)
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import check_pe  # noqa: E402

BUILD = None
HEADER = os.path.join(REPO, "crush", "include", "crush32.h")
DEF = os.path.join(REPO, "crush", "crush32.def")
RC = os.path.join(REPO, "src", "ui", "Cobaltkeep.rc")
WINDRES = "i686-w64-mingw32-windres"


def run(*args):
    r = subprocess.run([sys.executable, os.path.join(HERE, "check_pe.py"), *args],
                       capture_output=True, text=True)
    return r.returncode, r.stderr


class CheckPe(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.exe = os.path.join(self.tmp, "Cobaltkeep.exe")
        self.dll = os.path.join(self.tmp, "CRUSH32.dll")
        shutil.copy(os.path.join(BUILD, "bin", "Cobaltkeep.exe"), self.exe)
        shutil.copy(os.path.join(BUILD, "bin", "CRUSH32.dll"), self.dll)
        self.version = check_pe.version_of(check_pe.Pe(self.exe).resources())

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def check_dll(self, header=HEADER, deffile=DEF):
        return run("dll", self.dll, "--header", header, "--def", deffile)

    def check_exe(self, header=HEADER):
        return run("exe", self.exe, "--header", header)

    def check_resources(self, version=None):
        return run("resources", self.exe, "--rc", RC, "--windres", WINDRES, "-I", os.path.join(BUILD, "src"),
                   "--version", version or self.version)

    def patch(self, path, offset, data):
        with open(path, "r+b") as f:
            f.seek(offset)
            f.write(data)

    def changed(self, path, old, new):
        with open(path) as f:
            text = f.read()
        self.assertIn(old, text)
        out = os.path.join(self.tmp, os.path.basename(path))
        with open(out, "w") as f:
            f.write(text.replace(old, new, 1))
        return out

    def test_the_built_files_pass(self):
        for rc, err in (self.check_dll(), self.check_exe(), self.check_resources()):
            self.assertEqual((rc, err), (0, ""))

    def test_a_64_bit_machine_field_is_refused(self):
        pe = check_pe.Pe(self.dll)
        e_lfanew = struct.unpack_from("<I", pe.data, 0x3C)[0]
        self.patch(self.dll, e_lfanew + 4, struct.pack("<H", 0x8664))
        rc, err = self.check_dll()
        self.assertEqual(rc, 1)
        self.assertIn("not i386", err)

    def test_an_exe_without_the_gui_subsystem_is_refused(self):
        pe = check_pe.Pe(self.exe)
        e_lfanew = struct.unpack_from("<I", pe.data, 0x3C)[0]
        self.patch(self.exe, e_lfanew + 24 + 68, struct.pack("<H", 3))
        rc, err = self.check_exe()
        self.assertEqual(rc, 1)
        self.assertIn("not Windows GUI", err)

    def test_a_compiler_runtime_dll_among_the_imports_is_refused(self):
        for image, check in ((self.exe, self.check_exe), (self.dll, self.check_dll)):
            with self.subTest(image=os.path.basename(image)):
                pe = check_pe.Pe(image)
                at = pe.data.find(b"msvcrt.dll\0")
                self.assertGreater(at, 0)
                self.patch(image, at, b"libgcc.dll\0")
                rc, err = check()
                self.assertEqual(rc, 1)
                self.assertIn("imports libgcc.dll, which is not part of every Windows", err)

    def test_an_import_bound_to_the_wrong_ordinal_is_found(self):
        pe = check_pe.Pe(self.exe)
        crush = dict(pe.imports())["CRUSH32.dll"]
        slot, ordinal, _ = next(e for e in crush if e[1] == 1)
        # Both the lookup table and the address table name the ordinal; change both.
        for off in {pe.offset(slot)} | self._lookup_offsets(pe, slot):
            self.patch(self.exe, off, struct.pack("<I", 0x80000000 | 10))
        rc, err = self.check_exe()
        self.assertEqual(rc, 1)
        self.assertIn("ordinal 10 of CRUSH32.dll is bound to __imp__EngineAddFile@4, not __imp__EngineEnd@0", err)

    def test_an_import_of_an_undeclared_ordinal_is_found(self):
        pe = check_pe.Pe(self.exe)
        slot = dict(pe.imports())["CRUSH32.dll"][0][0]
        for off in {pe.offset(slot)} | self._lookup_offsets(pe, slot):
            self.patch(self.exe, off, struct.pack("<I", 0x80000000 | 77))
        rc, err = self.check_exe()
        self.assertEqual(rc, 1)
        self.assertIn("imports ordinal 77 from CRUSH32.dll, which the header does not declare", err)

    def _lookup_offsets(self, pe, slot):
        rva, _ = pe.directory(check_pe.DIR_IMPORT)
        while True:
            lookup, _, _, name, iat = struct.unpack_from("<IIIII", pe.data, pe.offset(rva))
            if not name:
                return set()
            if iat <= slot < iat + 4096 and pe.cstr(name) == "CRUSH32.dll":
                return {pe.offset(lookup + slot - iat)} if lookup else set()
            rva += 20

    def test_swapped_export_addresses_are_found(self):
        pe = check_pe.Pe(self.dll)
        o = pe.offset(pe.directory(check_pe.DIR_EXPORT)[0])
        base, _, _, funcs = struct.unpack_from("<IIII", pe.data, o + 16)
        a, b = pe.offset(funcs + 4 * (1 - base)), pe.offset(funcs + 4 * (10 - base))
        ra, rb = pe.data[a:a + 4], pe.data[b:b + 4]
        self.patch(self.dll, a, rb)
        self.patch(self.dll, b, ra)
        rc, err = self.check_dll()
        self.assertEqual(rc, 1)
        self.assertRegex(err, r"ordinal 1 leads to 0x[0-9a-f]+ \(_EngineEnd@0\), not to _EngineAddFile@4")
        self.assertRegex(err, r"ordinal 10 leads to 0x[0-9a-f]+ \(_EngineAddFile@4\), not to _EngineEnd@0")

    def test_exports_by_name_are_refused(self):
        pe = check_pe.Pe(self.dll)
        o = pe.offset(pe.directory(check_pe.DIR_EXPORT)[0])
        self.patch(self.dll, o + 24, struct.pack("<I", 1))
        rc, err = self.check_dll()
        self.assertEqual(rc, 1)
        self.assertIn("exports 1 names; it must export by ordinal only", err)

    def test_def_faults_are_found(self):
        cases = [
            ("EngineSetArchive@8   @30 NONAME", "EngineSetArchive@4   @30 NONAME",
             "EngineSetArchive@4 but its declaration takes 8 bytes"),
            ("EngineRun@0          @32 NONAME", "EngineRun@0          @32", "EngineRun is exported with its name"),
            ("EngineFindNext@4     @29 NONAME", "EngineFindNext@4     @28 NONAME",
             "EngineFindNext is ordinal 28, the header says 29"),
            ("    EngineLastError@0    @40 NONAME\n", "", "EngineLastError (ordinal 40) is not exported"),
        ]
        for old, new, fault in cases:
            with self.subTest(new=new):
                rc, err = self.check_dll(deffile=self.changed(DEF, old, new))
                self.assertEqual(rc, 1)
                self.assertIn(fault, err)

    def test_a_declaration_whose_arguments_changed_is_found(self):
        header = self.changed(HEADER, "EngineAddFile(const char* filePath);",
                              "EngineAddFile(const char* filePath, int32_t flags);")
        rc, err = self.check_dll(header=header)
        self.assertEqual(rc, 1)
        self.assertIn("EngineAddFile@4 but its declaration takes 8 bytes", err)
        self.assertIn("no function _EngineAddFile@8 for ordinal 1 (the code has _EngineAddFile@4)", err)
        rc, err = self.check_exe(header=header)
        self.assertEqual(rc, 1)
        self.assertIn("bound to __imp__EngineAddFile@4, not __imp__EngineAddFile@8", err)

    def test_a_declaration_without_its_ordinal_is_found(self):
        header = self.changed(HEADER, "/* Ordinal 29. The next entry", "/* The next entry")
        rc, err = self.check_dll(header=header)
        self.assertEqual(rc, 1)
        self.assertIn("EngineFindNext has no \"Ordinal N.\" comment before its declaration", err)

    def test_a_64_bit_argument_counts_eight_bytes(self):
        header = self.changed(HEADER, "EngineCloseCatalog(int32_t handle);", "EngineCloseCatalog(uint64_t handle);")
        self.assertEqual(check_pe.header_functions(header)["EngineCloseCatalog"], (12, 8))
        self.assertEqual(check_pe.header_functions(HEADER)["EngineSetCallback"], (37, 8))

    def test_a_resource_that_differs_from_the_script_is_found(self):
        pe = check_pe.Pe(self.exe)
        # The waiting dialog's caption text, in the linked template only.
        at = pe.data.find("Waiting for Threads".encode("utf-16-le"))
        self.assertGreater(at, 0)
        self.patch(self.exe, at, "w".encode("utf-16-le"))
        rc, err = self.check_resources()
        self.assertEqual(rc, 1)
        self.assertIn("DIALOG 130 (language 0x0409) differs from the script's", err)

    def test_a_version_other_than_the_projects_is_found(self):
        rc, err = self.check_resources(version="9.9.9")
        self.assertEqual(rc, 1)
        self.assertIn(f"version resource says {self.version}, the project is 9.9.9", err)


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.path.isdir(os.path.join(sys.argv[1], "bin")):
        sys.exit(__doc__)
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main()
