#!/usr/bin/python3
"""Stand-in for the Windows registry tools, for the file association tests.

Copied by the tests into a temporary folder as "reg.exe" (and as "ie4uinit.exe"). Everything it
keeps sits beside it:
  registry.json  the registry: {lower-case key: {"path": key, "values": {lower-case name: [name, data]}}}
                 ("" is a key's unnamed value); created empty when absent
  calls.jsonl    one JSON array per run: the program's file name followed by its arguments
  fail-key.txt   when present, an "add" to exactly this key (any case) fails with exit code 1

It speaks the subset of reg.exe that the player uses:
  reg add KEY (/ve | /v NAME) /t REG_SZ /d DATA /f     creates the key and its parents
  reg delete KEY /v NAME /f                            exit 1 when the key or value is absent
  reg delete KEY /f                                    removes the key with its subkeys; 1 when absent
  reg query KEY                                        lists values and subkeys as reg.exe does (CR LF)
ie4uinit.exe only records its run and exits with 1, so the tests see its failure being ignored.
"""
import json
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
registry_path = os.path.join(here, "registry.json")
program = os.path.basename(sys.argv[0])
args = sys.argv[1:]

with open(os.path.join(here, "calls.jsonl"), "a", encoding="utf-8") as log:
    log.write(json.dumps([program] + args, ensure_ascii=False) + "\n")

if program.lower().startswith("ie4uinit"):
    sys.exit(1)


def fail(message, code=1):
    sys.stderr.write("ERROR: " + message + "\r\n")
    sys.exit(code)


def load():
    if not os.path.exists(registry_path):
        return {}
    with open(registry_path, encoding="utf-8") as f:
        return json.load(f)


def save(registry):
    with open(registry_path, "w", encoding="utf-8") as f:
        json.dump(registry, f, ensure_ascii=False, indent=1)


def full_name(key):
    head, _, rest = key.partition("\\")
    if head.upper() == "HKCU":
        head = "HKEY_CURRENT_USER"
    return head + ("\\" + rest if rest else "")


def option(name):
    """The word after /name, or None; True for a flag without a value."""
    for i, arg in enumerate(args):
        if arg.lower() == name:
            if name in ("/ve", "/f"):
                return True
            if i + 1 >= len(args):
                fail("Invalid syntax.")
            return args[i + 1]
    return None


if len(args) < 2:
    fail("Invalid syntax.")
command, key = args[0].lower(), args[1]
registry = load()
lower = key.lower()

if command == "add":
    fail_key = os.path.join(here, "fail-key.txt")
    if os.path.exists(fail_key) and open(fail_key, encoding="utf-8").read().strip().lower() == lower:
        fail("Access is denied.")
    if option("/t") != "REG_SZ" or option("/d") is None or option("/f") is not True:
        fail("Invalid syntax.")
    name = "" if option("/ve") is True else option("/v")
    if name is None:
        fail("Invalid syntax.")
    parts = key.split("\\")
    for n in range(1, len(parts) + 1):
        path = "\\".join(parts[:n])
        registry.setdefault(path.lower(), {"path": path, "values": {}})
    registry[lower]["values"][name.lower()] = [name, option("/d")]
    save(registry)
    print("The operation completed successfully.", end="\r\n")
elif command == "delete":
    if option("/f") is not True:
        fail("Invalid syntax.")
    name = option("/v")
    if lower not in registry:
        fail("The system was unable to find the specified registry key or value.")
    if name is not None:
        if name.lower() not in registry[lower]["values"]:
            fail("The system was unable to find the specified registry key or value.")
        del registry[lower]["values"][name.lower()]
    else:
        for k in [k for k in registry if k == lower or k.startswith(lower + "\\")]:
            del registry[k]
    save(registry)
    print("The operation completed successfully.", end="\r\n")
elif command == "query":
    if lower not in registry:
        fail("The system was unable to find the specified registry key or value.")
    out = ["", full_name(registry[lower]["path"])]
    for name, data in registry[lower]["values"].values():
        out.append("    %s    REG_SZ    %s" % (name or "(Default)", data))
    out.append("")
    for k, entry in sorted(registry.items()):
        if k.startswith(lower + "\\") and "\\" not in k[len(lower) + 1:]:
            out.append(full_name(entry["path"]))
    sys.stdout.write("\r\n".join(out) + "\r\n")
else:
    fail("Invalid syntax.")
