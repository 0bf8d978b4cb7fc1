#!/usr/bin/env python3
"""Prints, in the deb822 format, the apt sources the setup fetches from on its own: each of the
machine's enabled sources that serves its release (VERSION_CODENAME of /etc/os-release), with
binary and source indexes (deb deb-src), for that release and its backports. So the setup
names no host: it reuses the machine's mirrors and keys, and leaves the machine's sources alone.
"""
import glob
import sys


def release():
    for line in open("/etc/os-release"):
        if line.startswith("VERSION_CODENAME="):
            return line.split("=", 1)[1].strip().strip('"')
    sys.exit("apt_sources: /etc/os-release names no VERSION_CODENAME")


def deb822_stanzas(path):
    """The stanzas of a .sources file as dicts (continuation lines folded, comments dropped)."""
    stanzas, fields, key = [], {}, None
    for raw in open(path):
        line = raw.rstrip("\n")
        if line.startswith("#"):
            continue
        if not line.strip():
            if fields:
                stanzas.append(fields)
            fields, key = {}, None
        elif line[0] in " \t" and key:
            fields[key] += "\n" + line
        elif ":" in line:
            key, value = line.split(":", 1)
            key = key.strip().lower()
            fields[key] = value.strip()
    if fields:
        stanzas.append(fields)
    return stanzas


def one_line_entries(path):
    """The `deb [options] uri suite components...` lines of a .list file, as deb822 dicts."""
    for raw in open(path):
        words = raw.split("#", 1)[0].split()
        if len(words) < 3 or words[0] != "deb":
            continue
        fields = {"types": "deb"}
        words = words[1:]
        if words[0].startswith("["):
            options = []
            while words:
                options.append(words.pop(0))
                if options[-1].endswith("]"):
                    break
            for option in " ".join(options).strip("[]").split():
                if option.startswith("signed-by="):
                    fields["signed-by"] = option.split("=", 1)[1]
        fields["uris"], fields["suites"] = words[0], words[1]
        fields["components"] = " ".join(words[2:])
        yield fields


def main():
    codename = release()
    entries = []
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        entries += deb822_stanzas(path)
    for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
        try:
            entries += list(one_line_entries(path))
        except FileNotFoundError:
            pass
    seen = set()
    for e in entries:
        if e.get("enabled", "yes").lower() == "no" or "deb" not in e.get("types", "").split():
            continue
        if codename not in e.get("suites", "").split():
            continue
        key = (e["uris"], e.get("components", "main"))
        if key in seen:
            continue
        seen.add(key)
        print("Types: deb deb-src")
        print("URIs: " + e["uris"])
        print(f"Suites: {codename} {codename}-backports")
        print("Components: " + e.get("components", "main"))
        if "signed-by" in e:
            print("Signed-By: " + e["signed-by"])
        print()
    if not seen:
        sys.exit(f"apt_sources: no apt source of the machine serves its release '{codename}'")


main()
