#!/usr/bin/env python3
"""Writes the fuzz targets' inputs that are not fixtures: seeds/<target>/ (formats no fixture
holds as a file; fixtures are named in seeds/<target>.list instead of copied) and the
regressions/<target>/ inputs found before the fuzz targets existed (each once ended the process
or cost gigabytes). Inputs the fuzzers find are saved as they were found, not made here."""
import glob
import os
import plistlib
import subprocess
from plistlib import UID

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def write(kind, target, name, data):
    os.makedirs(os.path.join(HERE, kind, target), exist_ok=True)
    with open(os.path.join(HERE, kind, target, name), "wb") as f:
        f.write(data)


def binary(value):
    return plistlib.dumps(value, fmt=plistlib.FMT_BINARY, sort_keys=False)


def xmlUIDs(value):
    # XML has no UID type: archives write {"CF$UID": n}.
    if isinstance(value, UID):
        return {"CF$UID": value.data}
    if isinstance(value, dict):
        return {k: xmlUIDs(v) for k, v in value.items()}
    if isinstance(value, list):
        return [xmlUIDs(v) for v in value]
    return value


def archive(objects, root=1, fmt=plistlib.FMT_BINARY):
    top = {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": UID(root)},
           "$objects": objects}
    if fmt == plistlib.FMT_XML:
        top = xmlUIDs(top)
    return plistlib.dumps(top, fmt=fmt, sort_keys=False)


ARRAY_CLASS = {"$classname": "NSArray", "$classes": ["NSArray", "NSObject"]}

# libplist asserts (and ends the process) when it meets a dictionary key holding NUL.
write("regressions", "property_list", "nul-in-key.bplist", binary({"Destinations": [{"ID\0x": "a"}]}))
write("regressions", "property_list", "nul-in-key.xml",
      b'<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
      b'<key>ID&#0;x</key><string>a</string></dict></plist>\n')
# One 16 KiB string referenced 50,000 times: a 1 MB file that libplist copies into 800 MB.
write("regressions", "property_list", "string-shared-50000-times.bplist", binary(["s" * 16384] * 50000))

# A keyed archive whose arrays share their strings and each other: each level doubles the
# decoded size, so 40 levels stand for a terabyte.
objects = ["$null", None, ARRAY_CLASS, "x" * 1000]
objects[1] = {"$class": UID(2), "NS.objects": [UID(3), UID(3)]}
for level in range(40):
    objects.append({"$class": UID(2), "NS.objects": [UID(len(objects) - 1)] * 2})
objects[1], objects[-1] = objects[-1], objects[1]
write("regressions", "keyed_archive", "shared-strings.bplist", archive(objects))
write("regressions", "keyed_archive", "string-shared-50000-times.bplist",
      archive(["$null", {"$class": UID(2), "NS.objects": [UID(3)] * 50000}, ARRAY_CLASS,
               "y" * 1000]))
# 40,000 objects: one array of distinct strings, and a chain of arrays each holding the next.
strings = [f"s{i}" for i in range(40000)]
write("regressions", "keyed_archive", "objects-40000.bplist",
      archive(["$null", {"$class": UID(2), "NS.objects": [UID(3 + i) for i in range(40000)]},
               ARRAY_CLASS] + strings))
chain = ["$null"]
for i in range(40000):
    chain.append({"$class": UID(40001), "NS.objects": [UID(i + 2)] if i + 1 < 40000 else []})
chain.append(ARRAY_CLASS)
write("regressions", "keyed_archive", "chain-40000.bplist", archive(chain))


def chronosync(fmt):
    return archive([
        "$null",
        {"$class": UID(2), "NS.objects": [UID(3), UID(9)]},
        {"$classname": "NSMutableArray", "$classes": ["NSMutableArray", "NSArray", "NSObject"]},
        {"$class": UID(4), "NAME": UID(5), "SDAT": UID(6), "SUMY": UID(7), "RNAM": UID(8)},
        {"$classname": "DocumentRef", "$classes": ["DocumentRef", "NSObject"]},
        "Documents to Archive",
        {"$class": UID(10), "NS.time": 790000000.0},
        "Synced 12 files. Errors: 3",
        "\"Backups/Mac\" on \"Archive\"",
        {"$class": UID(4), "NAME": UID(11), "LINK": UID(12)},
        {"$classname": "NSDate", "$classes": ["NSDate", "NSObject"]},
        "Photos",
        {"$class": UID(13), "NS.base": UID(0), "NS.relative": UID(14)},
        {"$classname": "NSURL", "$classes": ["NSURL", "NSObject"]},
        "file:///Volumes/Archive/",
    ], fmt=fmt)


write("seeds", "keyed_archive", "chronosync.bplist", chronosync(plistlib.FMT_BINARY))
write("seeds", "keyed_archive", "chronosync.xml", chronosync(plistlib.FMT_XML))
write("seeds", "keyed_archive", "values.bplist", archive([
    "$null",
    {"$class": UID(2), "NS.objects": [UID(3), UID(4), UID(5), UID(0)]},
    {"$classname": "NSArray", "$classes": ["NSArray", "NSObject"]},
    "text", 42, {"$class": UID(6), "NS.data": b"\x00\x01bytes"},
    {"$classname": "NSMutableData", "$classes": ["NSMutableData", "NSData", "NSObject"]},
]))

# What the fake tools of the fixtures and the sample Mac print, and Backblaze's files as the parts
# of one input.

def run(tool, *arguments):
    done = subprocess.run([tool, *arguments], capture_output=True)
    return done.stdout + b"\n" + done.stderr


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


macs = sorted(glob.glob(os.path.join(ROOT, "tests/fixtures/*/*/"))) + \
    [os.path.join(ROOT, "examples/sample-mac/")]
for mac in macs:
    name = os.path.basename(os.path.dirname(os.path.dirname(mac))) + "-" + \
        os.path.basename(os.path.dirname(mac))
    arqc = os.path.join(mac, "Applications/Arq.app/Contents/Resources/arqc")
    if os.path.exists(arqc):
        write("seeds", "arq", name, run(arqc, "stats"))
    ccc = os.path.join(mac, "Applications/Carbon Copy Cloner.app/Contents/MacOS/ccc")
    if os.path.exists(ccc):
        write("seeds", "ccc", name, run(ccc, "--history", "-c", "-d") + b"\x1e" +
              run(ccc, "--print-schedules", "-c", "-d"))
    bz = os.path.join(mac, "Library/Backblaze.bzpkg/bzdata/")
    if os.path.exists(bz):
        paused = os.path.exists(bz + "pauseinfo.xml")
        write("seeds", "backblaze", name, (b"\x01" if paused else b"\x00") + b"\x1e".join([
            read(bz + "bzreports/bzstat_lastbackupcompleted.xml"),
            read(bz + "bzreports/bzstat_remainingbackup.xml"), read(bz + "bzinfo.xml"),
            read(bz + "pauseinfo.xml")]))

# Hand-written seeds for the formats no fixture holds on its own.
S = "\x1e"
for name, text in {
    "iso": "2026-07-26T06:11:22Z", "iso-offset": "2026-07-26T06:11:22.5+02:00",
    "iso-compact-offset": "0001-01-01T00:30:00+0100", "stamp": "2026-03-29-023000",
    "log": "2026-07-26 18:11:22.348728+1200", "superduper": "2026-05-01 21:00:00 +0200",
    "vorta": "2025-03-01 14:05:09.123456", "duplicati": "20250301T140509Z",
}.items():
    write("seeds", "dates", name, text.encode())

settings = plistlib.dumps({"SDtargetVolumeName": "Backup SSD", "SDsourceVolumeName": "Mac"},
                          fmt=plistlib.FMT_BINARY)
log = ("{\\rtf1\\ansi\\ansicpg1252\n\\cf2 | 21:00:01 | Info | SuperDuper!, 3.10\\\n"
       "| 21:00:02 | Info | ...ACTION: Copying files from \\'93Macintosh HD\\'94 \\\n"
       "| 21:04:00 | Error | Could not copy \\{file\\}\\cf3 extra\\\n"
       "| 21:04:01 | Info | ...ACTION: Cleaning up\\\n}").encode()
write("seeds", "superduper", "failed", settings + S.encode() + log)
write("seeds", "superduper", "completed", settings + S.encode() +
      b"| 21:00:02 | Info | ...ACTION: Copying files\\\n| 21:04:00 | Info | Copy complete.\\\n")
write("seeds", "superduper", "settings-only", settings)

write("seeds", "secrets_json", "secrets", b'{"ntfyTopic": "quorvane-macbookpro-1f3a5b7c9d0e2f46",\n'
      b' "pushoverUser": "u2f5k", "pushoverToken": "a7\\u00e9", "stray": 3}\n')

feed = b'{"version": "2.1.0", "notes": "Faster checks.", "notes_url": "https://example.com/n",' \
       b' "download_url": "https://example.com/Quorvane-2.1.0.dmg"}'
write("seeds", "update_feed", "newer", feed + S.encode() + b"1.4.2")
write("seeds", "update_feed", "same", feed + S.encode() + b"2.1")
write("seeds", "update_feed", "bad-signature", feed + S.encode() + b"1.0" + S.encode() +
      b"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==")

write("seeds", "offmac_request", "ntfy", S.join([
    "https://ntfy.sh", "quorvane-macbookpro-1f3a5b7c9d0e2f46", "Backups overdue",
    "Ann\u2019s Backup has not finished a backup in 4 days.", "u2f5k", "a7x"]).encode())
write("seeds", "offmac_request", "local-http", S.join([
    "http://192.168.1.20:8080/", "alerts", "T\r\nX-Injected: 1", "b", "", "token"]).encode())

write("seeds", "local_model", "answer", b'{"id": "c1", "choices": [{"index": 0, "message": {"role": '
      b'"assistant", "content": "  Time Machine could not reach the NAS.  "}}]}')
write("seeds", "local_model", "url", b"http://127.0.0.1:11434/v1")

# Duplicati's server databases in both schemas, made from the fixtures' SQL.
for schema in ("schema-old", "schema-new"):
    target = os.path.join(HERE, "seeds", "duplicati_db", schema + ".sqlite")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.exists(target):
        os.remove(target)
    sql = read(os.path.join(ROOT, "tests/fixtures/duplicati", schema + ".sql")) + \
        read(os.path.join(ROOT, "tests/fixtures/duplicati/jobs.sql"))
    subprocess.run(["sqlite3", target], input=sql, check=True, stdout=subprocess.DEVNULL)
