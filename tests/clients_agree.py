#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""One verdict everywhere: runs every client of libzex over the same archives and compares
what each says of every member.

The clients, as their users get them: zextra (the native command on libzex: `zextra test
--json`), the Python package from its wheel (`python -m zex test --json` in the venv that
python/ci-test leaves in build-python/), and the npm package installed from its tarball
(build-wasm/dist/, left by web/ci-test) under node, through tests/clients_agree.mjs.

The archives: every archive of tests/corpus and of ../shared/corpus (skipped with a message when
absent), and damaged ones made here: cut at a 512-byte boundary, a byte flipped in compressed
data, a sector zeroed, an encrypted archive read without and with its password, and one whose
two entries share their data. Per member the clients must agree on the name, the method's
name, the verdict, and for a sound member on the SHA-256 of its bytes, which for the corpus must
also be the manifest's. An archive that a client refuses whole must be refused by all.
A disagreement prints a table of the members that differ and the status is 1.
  tests/clients_agree.py [--zextra PATH] [--python PATH] [--tarball PATH]
With --write-variants DIR it only writes the damaged archives into DIR, with variants.json
naming each one's password (or null), for the page's test in a browser to read the same bytes:
  tests/clients_agree.py --write-variants DIR
"""
import argparse
import glob
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The npm package's error codes (web/package/index.d.ts, ZexError.code) as the verdict words
# that zextra.1 and the Python README document for `test --json`. A code without a word here
# is compared as it is, so that it shows as a disagreement.
NODE_VERDICTS = {
    None: "ok",
    "CRC_MISMATCH": "crc-mismatch",
    "SIZE_MISMATCH": "size-mismatch",
    "TRUNCATED": "truncated",
    "DAMAGED": "damaged",
    "READ_ERROR": "read-error",
    "BAD_ARCHIVE": "bad-header",
    "BAD_PASSWORD": "bad-password",
    "ENCRYPTED": "encrypted",
    "UNSUPPORTED_METHOD": "unsupported",
    # entry.bytes() stops a member that would make more than its declared size there
    # (web/package/README.md), with this code: zextra's and Python's size-mismatch, "the data
    # decodes to another size than the headers declare".
    "LIMIT_REACHED": "size-mismatch",
}

# An archive refused whole: the npm package's code, and the commands' one line
# "PROGRAM: ARCHIVE: MESSAGE" on standard error (zextra.1, the README's section "Python"),
# as one word each. An archive whose records cannot be read is "unreadable" in every client:
# zextra reads such an archive again for what it holds and says "damaged archive: N of M
# members salvageable" for a missing or a broken directory alike (zextra.1), where Python says
# "not a ZIP archive" or "damaged archive: REASON" and node "NOT_AN_ARCHIVE" or "BAD_ARCHIVE".
NODE_REFUSALS = {
    "NOT_AN_ARCHIVE": "unreadable",
    "BAD_ARCHIVE": "unreadable",
    "OVERLAPPING_ENTRIES": "overlapping-entries",
}


def refusal(message):
    if message == "damaged archive: overlapping entries":
        return "overlapping-entries"
    if message == "not a ZIP archive" or message.startswith("damaged archive: "):
        return "unreadable"
    return message

PASSWORD = "zex-secret"

# What each archive made here must give, so that a damage that lands nowhere is seen: the
# verdicts of its members in order, or the one word of its refusal.
VARIANTS = {
    "deflated.zip": ["ok", "ok"],
    "legacy-flipped.zip": ["crc-mismatch"],
    "legacy-zeroed.zip": ["crc-mismatch"],
    "legacy-cut.zip": "unreadable",
    "deflated-flipped.zip": ["truncated", "ok"],
    "deflated-zeroed.zip": ["size-mismatch", "ok"],
    "deflated-cut.zip": "unreadable",
    "encrypted.zip": ["encrypted", "ok", "encrypted"],
    "encrypted-password.zip": ["ok", "ok", "ok"],
    "encrypted-wrong.zip": ["bad-password", "ok", "bad-password"],
    "overlapping.zip": "overlapping-entries",
}


# --- Archives made here -------------------------------------------------------------------

def crc_tables():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    return table


CRC_TABLE = crc_tables()


class TraditionalCipher:
    """PKWARE's traditional encryption: three 32-bit keys stirred by every plain byte."""

    def __init__(self, password):
        self.keys = [0x12345678, 0x23456789, 0x34567890]
        for byte in password:
            self.update(byte)

    def crc_byte(self, crc, byte):
        return CRC_TABLE[(crc ^ byte) & 0xFF] ^ (crc >> 8)

    def update(self, byte):
        k = self.keys
        k[0] = self.crc_byte(k[0], byte)
        k[1] = ((k[1] + (k[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k[2] = self.crc_byte(k[2], k[1] >> 24)

    def encrypt(self, data):
        out = bytearray()
        for byte in data:
            temp = (self.keys[2] | 2) & 0xFFFF
            out.append(byte ^ (((temp * (temp ^ 1)) >> 8) & 0xFF))
            self.update(byte)
        return bytes(out)


def make_zip(members):
    """A plain archive of (name, method, content, password-or-None) members, no data
    descriptors, dated 1994-06-01 12:00."""
    local = bytearray()
    central = bytearray()
    dos_time, dos_date = 12 << 11, (14 << 9) | (6 << 5) | 1
    for name, method, content, password in members:
        raw = name.encode("ascii")
        crc = zlib.crc32(content)
        if method == 8:
            packer = zlib.compressobj(6, zlib.DEFLATED, -15)
            data = packer.compress(content) + packer.flush()
        else:
            data = content
        flags = 0
        if password is not None:
            flags |= 1
            # The twelve-byte header: eleven bytes of no meaning, then the CRC's high byte,
            # which a password's check compares.
            header = bytes((7 * i + 3) & 0xFF for i in range(11)) + bytes([crc >> 24])
            data = TraditionalCipher(password.encode()).encrypt(header + data)
        offset = len(local)
        fixed = struct.pack("<HHHHHIIIHH", 20, flags, method, dos_time, dos_date, crc, len(data), len(content), len(raw), 0)
        local += b"PK\3\4" + fixed + raw + data
        central += b"PK\1\2" + struct.pack("<H", 20) + fixed + struct.pack("<HHHII", 0, 0, 0, 0x20, offset) + raw
    count = len(members)
    end = b"PK\5\6" + struct.pack("<HHHHIIH", 0, 0, count, count, len(central), len(local), 0)
    return bytes(local + central + end)


def central_entries(data):
    """(local header offset, compressed size) of each central entry, read from the end record."""
    end = data.rfind(b"PK\5\6")
    count, size, start = struct.unpack_from("<HII", data, end + 10)
    entries = []
    pos = start
    for _ in range(count):
        csize, = struct.unpack_from("<I", data, pos + 20)
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, pos + 28)
        offset, = struct.unpack_from("<I", data, pos + 42)
        entries.append((offset, csize))
        pos += 46 + name_len + extra_len + comment_len
    return entries, start


def data_start(data, offset):
    name_len, extra_len = struct.unpack_from("<HH", data, offset + 26)
    return offset + 30 + name_len + extra_len


def damaged_variants(corpus_archives, work):
    """The damaged archives, written into work; returns (path, password-or-None) pairs."""
    made = []

    def write(name, data, password=None):
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(data)
        made.append((path, password))

    # A text of some size, so that Deflate has a few blocks and every damage lands in data.
    text = b"".join(b"line %05d of the clients' agreement test, where every client reads the same\r\n" % n for n in range(400))
    deflated = make_zip([("TEXT.TXT", 8, text, None), ("STORED.TXT", 0, text[:3000], None)])
    write("deflated.zip", deflated)

    # The base of the damage to legacy data: the first corpus archive (by name) whose first
    # member's data spans two whole sectors before the central directory.
    legacy = None
    for path in corpus_archives:
        with open(path, "rb") as f:
            data = f.read()
        try:
            entries, directory = central_entries(data)
        except (struct.error, ValueError):
            continue
        if entries and entries[0][1] >= 1536 and data_start(data, entries[0][0]) + entries[0][1] <= directory:
            legacy = data
            break

    for label, base in (("legacy", legacy), ("deflated", deflated)):
        if base is None:
            continue
        entries, directory = central_entries(base)
        start = data_start(base, entries[0][0])
        middle = start + entries[0][1] // 2
        flipped = bytearray(base)
        flipped[middle] ^= 0x55
        write(label + "-flipped.zip", bytes(flipped))
        sector = middle // 512 * 512
        zeroed = bytearray(base)
        zeroed[max(sector, start):min(sector + 512, directory)] = bytes(min(sector + 512, directory) - max(sector, start))
        write(label + "-zeroed.zip", bytes(zeroed))
        write(label + "-cut.zip", base[:max(512, len(base) // 2 // 512 * 512)])

    encrypted = make_zip([("SECRET.TXT", 8, text, PASSWORD), ("PLAIN.TXT", 0, text[:500], None), ("STORED.SEC", 0, text[:700], PASSWORD)])
    write("encrypted.zip", encrypted)
    write("encrypted-password.zip", encrypted, PASSWORD)
    write("encrypted-wrong.zip", encrypted, "not-the-password")

    # Two central entries that point at the same local header: the archive is refused whole.
    one = make_zip([("TWICE.TXT", 8, text, None)])
    entries, directory = central_entries(one)
    entry = one[directory:one.rfind(b"PK\5\6")]
    end = b"PK\5\6" + struct.pack("<HHHHIIH", 0, 0, 2, 2, 2 * len(entry), directory, 0)
    write("overlapping.zip", one[:directory] + entry + entry + end)
    return made


# --- The clients --------------------------------------------------------------------------

def run(command, cwd=None):
    return subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=300)


def read_command(program, command, paths, password):
    """Member records and refusals from a `test --json` command (zextra or python -m zex)."""
    results = {}
    args = command + (["--password", password] if password else []) + paths
    done = run(args)
    for line in done.stdout.splitlines():
        record = json.loads(line)
        if record.get("type") != "member":
            continue
        results[(record["archive"], record["index"])] = (record["name"], record["method_name"], record["verdict"], record["sha256"] if record["verdict"] == "ok" else None)
    for line in done.stderr.splitlines():
        for path in paths:
            prefix = "%s: %s: " % (program, path)
            if line.startswith(prefix):
                results[(path, "archive")] = ("", "", refusal(line[len(prefix):]), None)
    return results, done


def read_node(script_dir, paths, password):
    results = {}
    done = run(["node", "clients_agree.mjs"] + (["--password", password] if password else []) + paths, cwd=script_dir)
    for line in done.stdout.splitlines():
        record = json.loads(line)
        if record["type"] == "archive":
            results[(record["archive"], "archive")] = ("", "", NODE_REFUSALS.get(record["code"], record["code"]), None)
            continue
        verdict = NODE_VERDICTS.get(record["code"], record["code"])
        results[(record["archive"], record["index"])] = (record["name"], record["method_name"], verdict, record["sha256"] if verdict == "ok" else None)
    return results, done


def manifest(corpus):
    expected = {}
    path = os.path.join(corpus, "MANIFEST.tsv")
    if not os.path.exists(path):
        return expected
    with open(path, encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            row = dict(zip(header, line.rstrip("\n").split("\t")))
            expected[(os.path.join(corpus, row["archive"]), int(row["index"]))] = row["sha256"]
    return expected


def corpus_archives():
    """The corpora compared, and their archives in order of name."""
    corpora = [os.path.join(ROOT, "tests", "corpus")]
    shared = os.environ.get("ZEX_SHARED_CORPUS", os.path.join(os.path.dirname(ROOT), "shared", "corpus"))
    if os.path.isdir(shared):
        corpora.append(os.path.abspath(shared))
    else:
        print("clients_agree: %s is absent: the shared corpus is not compared" % shared)
    archives = []
    for corpus in corpora:
        archives += sorted(p for p in glob.glob(os.path.join(corpus, "*")) if p.lower().endswith(".zip"))
    return corpora, archives


def write_variants(folder):
    """The damaged archives alone, in folder, for a client that runs elsewhere (the page)."""
    os.makedirs(folder, exist_ok=True)
    _, archives = corpus_archives()
    made = damaged_variants(archives, folder)
    with open(os.path.join(folder, "variants.json"), "w", encoding="utf-8") as f:
        json.dump([{"file": os.path.basename(path), "password": password} for path, password in made], f, indent=1)
    return 0


def main():
    parser = argparse.ArgumentParser(description="Compares every client's verdicts on the same archives.")
    parser.add_argument("--zextra", default=os.path.join(ROOT, "build", "zextra", "zextra"))
    parser.add_argument("--python", default=os.path.join(ROOT, "build-python", "venv", "bin", "python"))
    parser.add_argument("--tarball", default=None)
    parser.add_argument("--write-variants", metavar="DIR", default=None)
    options = parser.parse_args()
    if options.write_variants:
        return write_variants(options.write_variants)
    tarballs = [options.tarball] if options.tarball else sorted(glob.glob(os.path.join(ROOT, "build-wasm", "dist", "zex-*.tgz")))
    for what, path in (("zextra", options.zextra), ("the wheel's venv", options.python)):
        if not os.access(path, os.X_OK):
            sys.exit("clients_agree: %s is not at %s" % (what, path))
    if len(tarballs) != 1:
        sys.exit("clients_agree: no npm tarball in build-wasm/dist (web/ci-test packs it)")

    corpora, archives = corpus_archives()
    expected = {}
    for corpus in corpora:
        expected.update(manifest(corpus))

    work = tempfile.mkdtemp(prefix="zex-clients-")
    try:
        variants = damaged_variants(archives, work)
        node_dir = os.path.join(work, "node")
        os.mkdir(node_dir)
        with open(os.path.join(node_dir, "package.json"), "w") as f:
            f.write('{ "name": "zex-clients-agree", "private": true }\n')
        installed = run(["npm", "install", "--offline", "--no-audit", "--no-fund", "--no-package-lock", "--silent", tarballs[0]], cwd=node_dir)
        if installed.returncode != 0:
            sys.exit("clients_agree: the npm tarball did not install:\n" + installed.stderr)
        shutil.copy(os.path.join(ROOT, "tests", "clients_agree.mjs"), node_dir)

        groups = {None: archives + [p for p, pw in variants if pw is None]}
        for path, password in variants:
            if password is not None:
                groups.setdefault(password, []).append(path)
        clients = {"zextra": {}, "python": {}, "node": {}}
        for password, paths in groups.items():
            for name, (results, done) in (
                ("zextra", read_command("zextra", [options.zextra, "test", "--json"], paths, password)),
                ("python", read_command("zex", [options.python, "-m", "zex", "test", "--json"], paths, password)),
                ("node", read_node(node_dir, paths, password)),
            ):
                if done.returncode not in (0, 1, 3):
                    sys.exit("clients_agree: %s ended with status %d:\n%s" % (name, done.returncode, done.stderr))
                clients[name].update(results)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    keys = sorted(set().union(*clients.values()), key=lambda k: (k[0], str(k[1])))
    differ = []
    for key in keys:
        seen = [clients[name].get(key) for name in clients]
        bad = len(set(seen)) != 1
        want = expected.get(key)
        # A corpus member of a method that no client decodes has nothing to prove; any other
        # must read as the manifest says.
        unsupported = all(s is not None and s[2] == "unsupported" for s in seen)
        if want is not None and not unsupported and any(s is None or s[2] != "ok" or s[3] != want for s in seen):
            bad = True
        if bad:
            differ.append((key, seen, want))
    for path, _ in variants:
        name = os.path.basename(path)
        for client, results in clients.items():
            got = results.get((path, "archive"), (None, None, None))[2]
            if got is None:
                got = [results[k][2] for k in sorted(k for k in results if k[0] == path and k[1] != "archive")]
            if got != VARIANTS[name]:
                differ.append(((name, "made"), [None] * len(clients), None))
                print("clients_agree: %s gives %s in %s, not %s" % (name, got, client, VARIANTS[name]))
    members = sum(1 for k in keys if k[1] != "archive")
    if not members or not clients["node"]:
        sys.exit("clients_agree: no member was compared")
    if differ:
        print("clients_agree: %d of %d records differ:" % (len(differ), len(keys)))
        for (archive, index), seen, want in differ:
            shown = os.path.relpath(archive, ROOT) if archive.startswith(ROOT) else os.path.basename(archive)
            print("%s [%s]%s" % (shown, index, "  manifest " + want[:12] if want else ""))
            for name, s in zip(clients, seen):
                print("    %-7s %s" % (name, "(nothing)" if s is None else "%s | %s | %s | %s" % (s[0], s[1], s[2], (s[3] or "")[:12])))
        return 1
    print("clients_agree: zextra, python and node agree on %d members of %d archives" % (members, len({k[0] for k in keys})))
    return 0


if __name__ == "__main__":
    sys.exit(main())
