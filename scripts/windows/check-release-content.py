#!/usr/bin/env python3
"""Looks for what a release must not ship in a Windows build's files: what only a test build
carries (the test minisign public key, the update-service double's address and the
first-frame probe's names, each as bytes, as UTF-16 (what QStringLiteral stores on Windows)
and as a symbol's part), and debug data (a program or DLL with a .debug_* section). An NSIS
installer is searched whole and, unpacked, each file it packs.

  check-release-content.py [--expect-present] TEST_KEY.pub PATH...

PATHs are files or folders (searched whole). Without --expect-present, fails if any file
holds any of them; with it, fails unless each is found in some file, which shows on a test
build that the search sees what it looks for.
"""
import lzma
import pathlib
import struct
import sys

DEBUG_DATA = "debug data"


class Unreadable(Exception):
    pass


def needles(public_key_file):
    key = pathlib.Path(public_key_file).read_text().splitlines()[1].strip()
    return {
        "the test public key": key,
        "the update-service double's address": "localhost:18443",
        "the first-frame probe": "exitOnFirstFrameIfAsked",
        "the first-frame probe's switch": "ARDELO_BENCH_EXIT_ON_FIRST_FRAME",
        "the first-frame probe's output": "first-frame-ns",
    }


def pe_image(data):
    """The sections of a PE image, (name, address, size in the file, offset in the file)
    each, and its export directory's address; None for data that is no PE image."""
    if len(data) < 0x40 or data[:2] != b"MZ":
        return None
    pe = int.from_bytes(data[0x3C:0x40], "little")
    if data[pe : pe + 4] != b"PE\0\0":
        return None
    try:
        count, symbols_at, symbols, optional_size = struct.unpack_from("<2xH4xIIH", data, pe + 4)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + {0x10B: 96, 0x20B: 112}[magic]
        exports = struct.unpack_from("<I", data, directories)[0]
        # Names longer than 8 bytes (.debug_info among them) stand as "/offset" into the
        # string table after the symbol table.
        strings = symbols_at + 18 * symbols
        sections = []
        for header in range(optional + optional_size, optional + optional_size + 40 * count, 40):
            name = data[header : header + 8].rstrip(b"\0")
            if name[:1] == b"/" and name[1:].isdigit():
                at = strings + int(name[1:])
                if not symbols_at or at >= len(data):
                    raise Unreadable("a section's name points outside the file")
                name = data[at : data.index(b"\0", at)]
            address, size, offset = struct.unpack_from("<4xIII", data, header + 8)
            sections.append((name.decode("latin-1"), address, size, offset))
    except (KeyError, struct.error, ValueError) as error:
        raise Unreadable(f"a PE image whose headers cannot be read ({error})") from None
    return sections, exports


def export_name(data, sections, exports):
    """The name a DLL exports under, or None."""
    for _, address, size, offset in sections:
        if exports and address <= exports < address + size:
            try:
                name_at = struct.unpack_from("<I", data, offset + exports - address + 12)[0]
                if address <= name_at < address + size:
                    at = offset + name_at - address
                    return data[at : data.index(b"\0", at)].decode("latin-1")
            except (struct.error, ValueError):
                return None
    return None


NSIS_SIGNATURE = b"\xef\xbe\xad\xdeNullsoftInst"


def nsis_packed(data):
    """The files an NSIS installer packs (its script's header among them), each as it was
    before LZMA compressed it; None for data that is no NSIS installer. The data follows the
    installer's first header, at a multiple of 512 bytes: a block of the header, then one for
    each file, each block's length with its top bit set when the block is compressed; then
    the CRC."""
    at = data.find(NSIS_SIGNATURE)
    while at != -1 and (at - 4) % 512:
        at = data.find(NSIS_SIGNATURE, at + 1)
    if at == -1:
        return None
    start = at - 4
    flags = struct.unpack_from("<I", data, start)[0]
    total = struct.unpack_from("<i", data, at + 20)[0]
    no_crc = 4
    end = start + total - (0 if flags & no_crc else 4)
    if end > len(data):
        raise Unreadable("the file ends before its data")
    position, blocks = at + 24, []
    while position < end:
        length = struct.unpack_from("<I", data, position)[0]
        block = data[position + 4 : position + 4 + (length & 0x7FFFFFFF)]
        position += 4 + (length & 0x7FFFFFFF)
        if position > end:
            break
        if length & 0x80000000:
            # NSIS's LZMA stream: the coder's five bytes of properties, no length.
            try:
                block = lzma.LZMADecompressor(lzma.FORMAT_ALONE).decompress(
                    block[:5] + b"\xff" * 8 + block[5:])
            except lzma.LZMAError as error:
                raise Unreadable(f"a block not compressed with LZMA ({error})") from None
        blocks.append(block)
    if position != end or len(blocks) < 2:
        raise Unreadable("its data is not laid out block by block (solid compression?)")
    return blocks


def contents(paths):
    """Each file's name and bytes; an installer's packed files follow it, named after it."""
    for path in map(pathlib.Path, paths):
        if path.is_dir():
            found = sorted(p for p in path.rglob("*") if p.is_file())
        elif path.is_file():
            found = [path]
        else:
            sys.exit(f"check-release-content: no {path}")
        for file in found:
            data = file.read_bytes()
            yield str(file), data
            try:
                packed = nsis_packed(data) if pe_image(data) else None
            except (Unreadable, struct.error) as error:
                sys.exit(f"check-release-content: cannot unpack the installer {file}: {error}")
            for number, block in enumerate(packed or [], 1):
                yield f"{file}, packed file {number}", block


def debug_sections(data):
    """The .debug_* sections of a PE image, and its name: the DLL's own or None."""
    image = pe_image(data)
    if image is None:
        return None
    sections, exports = image
    names = [name for name, *_ in sections if name.startswith((".debug_", ".zdebug_"))]
    return names, export_name(data, *image)


def main(argv):
    expect_present = argv[:1] == ["--expect-present"]
    if expect_present:
        argv = argv[1:]
    if len(argv) < 2:
        sys.exit(__doc__)
    wanted = needles(argv[0])
    found = {name: [] for name in [*wanted, DEBUG_DATA]}
    checked = images = 0
    for where, data in contents(argv[1:]):
        checked += 1
        for name, text in wanted.items():
            if any(form in data for form in (text.encode(), text.encode("utf-16-le"))):
                found[name].append(where)
        try:
            image = debug_sections(data)
        except Unreadable as error:
            sys.exit(f"check-release-content: {where}: {error}")
        if image is not None:
            images += 1
            sections, exported_as = image
            if exported_as and not where.endswith(exported_as):
                where += f" ({exported_as})"
            if sections:
                found[DEBUG_DATA].append(f"{where} [{', '.join(sections)}]")
    if checked == 0:
        sys.exit("check-release-content: no files to check")
    if images == 0:
        sys.exit("check-release-content: no programs or DLLs among the files")
    if expect_present:
        missing = [name for name, where in found.items() if not where]
        for name in missing:
            print(f"not found: {name}", file=sys.stderr)
        return 1 if missing else 0
    status = 0
    for name, where in found.items():
        for path in where:
            print(f"{path} holds {name}", file=sys.stderr)
            status = 1
    if status == 0:
        print(f"{checked} files, {images} programs and DLLs among them, "
              "hold nothing of the test build and no debug data")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
