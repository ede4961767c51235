#!/usr/bin/env python3
"""Whether the JPEGs keep what the documents say about themselves.

Converts every document of a folder with jopalite-convert, then reads each
source and its JPEG with exiftool (and the JPEG with exiv2) and prints, for
the documents that hold XMP, EXIF or IPTC: how many JPEGs hold the same
kinds, for each of exiftool and exiv2; how many of the caption, creator,
copyright and keywords the source had are equal in the JPEG; and every
document where something differs.

    metadata_check.py --convert build/bin/jopalite-convert [--corpus ../shared/corpus]
                      [--work DIR] [-- CONVERTER OPTIONS...]

Needs exiftool (libimage-exiftool-perl) and exiv2.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

# Each field as exiftool names it in the groups that may hold it.
FIELDS = {
    "caption": ["XMP-dc:Description", "IPTC:Caption-Abstract", "IFD0:ImageDescription"],
    "creator": ["XMP-dc:Creator", "IPTC:By-line", "IFD0:Artist"],
    "copyright": ["XMP-dc:Rights", "IPTC:CopyrightNotice", "IFD0:Copyright"],
    "keywords": ["XMP-dc:Subject", "IPTC:Keywords"],
}


# Tags the conversion changes on purpose (the JPEG's size, colours and
# resolution), or that say where exiftool found the block. The orientation is
# kept as the document states it.
CHANGED = {"ImageWidth", "ImageHeight", "ExifImageWidth", "ExifImageHeight",
           "XResolution", "YResolution", "ResolutionUnit", "ColorMode", "Format",
           "ICCProfileName", "ColorSpace", "BitsPerSample", "SamplesPerPixel",
           "PhotometricInterpretation", "DocumentAncestors", "CurrentIPTCDigest",
           "ExifByteOrder", "XMPToolkit"}
KEPT_GROUPS = ("IFD0", "ExifIFD", "GPS", "InteropIFD", "IPTC")


def kept(key):
    group, _, name = key.partition(":")
    return (group in KEPT_GROUPS or group.startswith("XMP-")) and name not in CHANGED


def facts_wrong(tags):
    """What the JPEG's metadata says that the JPEG itself does not."""
    wrong = []
    width, height = tags.get("File:ImageWidth"), tags.get("File:ImageHeight")
    expected = {"ExifIFD:ExifImageWidth": width, "ExifIFD:ExifImageHeight": height,
                "XMP-exif:ExifImageWidth": width, "XMP-exif:ExifImageHeight": height,
                "XMP-dc:Format": "image/jpeg"}
    if "JFIF:ResolutionUnit" in tags and tags["JFIF:ResolutionUnit"] == "inches":
        for axis in ("XResolution", "YResolution"):
            for group in ("IFD0", "XMP-tiff"):
                expected[f"{group}:{axis}"] = tags[f"JFIF:{axis}"]
    for key, value in expected.items():
        if key in tags and str(tags[key]) != str(value):
            wrong.append(f"{key} {tags[key]!r}, not {value!r}")
    return wrong


def kinds_exiftool(tags):
    found = set()
    for key in tags:
        group = key.split(":", 1)[0]
        if group.startswith("XMP-"):
            found.add("XMP")
        elif group in ("IFD0", "ExifIFD", "GPS", "InteropIFD"):
            found.add("EXIF")
        elif group == "IPTC":
            found.add("IPTC")
    return found


def kinds_exiv2(path):
    run = subprocess.run(["exiv2", "-q", "-pa", path], capture_output=True, text=True,
                         errors="replace")
    found = set()
    for line in run.stdout.splitlines():
        prefix = line.split(".", 1)[0]
        if prefix in ("Exif", "Iptc", "Xmp"):
            found.add(prefix.upper())
    return found, run.stderr.strip()


def exiftool(paths):
    """exiftool's reading of each path, by path (the first group of each tag kept)."""
    out = {}
    for start in range(0, len(paths), 200):
        batch = paths[start:start + 200]
        run = subprocess.run(["exiftool", "-j", "-G1", "-a", "-charset", "iptc=UTF8"] + batch,
                             capture_output=True, text=True, errors="replace")
        for entry in json.loads(run.stdout or "[]"):
            out[entry["SourceFile"]] = entry
    return out


def normal(value):
    if isinstance(value, list):
        return [str(v) for v in value]
    return [str(value)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--convert", required=True)
    parser.add_argument("--corpus", default=os.path.join(os.path.dirname(__file__), "..", "..",
                                                         "shared", "corpus"))
    parser.add_argument("--work")
    parser.add_argument("extra", nargs="*")
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="metadata_check.")
    pairs = []
    statuses = []
    # PSD and PSB documents of the same name would share a JPEG: one run each.
    for ext in ("psd", "psb"):
        run = subprocess.run([args.convert, "--json", "--quiet", "--keep-tree", "--ext", ext,
                              "-o", os.path.join(work, ext)] + args.extra + [args.corpus],
                             capture_output=True, text=True)
        statuses.append(run.returncode)
        for line in run.stdout.splitlines():
            record = json.loads(line)
            if record.get("result") == "converted":
                pairs.append((record["source"], record["target"]))
    sources = exiftool([s for s, _ in pairs])
    targets = exiftool([t for _, t in pairs])

    holding = 0
    same_exiftool = 0
    same_exiv2 = 0
    fields_had = {name: 0 for name in FIELDS}
    fields_equal = {name: 0 for name in FIELDS}
    differences = []
    facts_right = 0
    other_had = 0
    other_equal = 0
    for source, target in pairs:
        before = sources.get(source, {})
        after = targets.get(target, {})
        wanted = kinds_exiftool(before)
        if not wanted:
            continue
        holding += 1
        got = kinds_exiftool(after)
        exiv2_got, exiv2_error = kinds_exiv2(target)
        if wanted <= got:
            same_exiftool += 1
        else:
            differences.append(f"{source}: exiftool finds {sorted(got)} of {sorted(wanted)}")
        if wanted <= exiv2_got and not exiv2_error:
            same_exiv2 += 1
        else:
            differences.append(f"{source}: exiv2 finds {sorted(exiv2_got)} of {sorted(wanted)}"
                               + (f" ({exiv2_error[:120]})" if exiv2_error else ""))
        wrong = facts_wrong(after)
        facts_right += 0 if wrong else 1
        differences.extend(f"{source}: {w}" for w in wrong)
        for key, value in before.items():
            if kept(key):
                other_had += 1
                if normal(value) == normal(after.get(key)):
                    other_equal += 1
                else:
                    differences.append(f"{source}: {key} {str(value)[:80]!r} -> "
                                       f"{str(after.get(key))[:80]!r}")
        for name, keys in FIELDS.items():
            for key in keys:
                if key in before:
                    fields_had[name] += 1
                    if normal(before[key]) == normal(after.get(key)):
                        fields_equal[name] += 1
                    else:
                        differences.append(f"{source}: {key} {before[key]!r} -> "
                                           f"{after.get(key)!r}")
    print(f"converted: {len(pairs)} (converter exit statuses {statuses}: some documents "
          "of the corpus cannot be converted)")
    print(f"holding XMP, EXIF or IPTC: {holding}")
    print(f"  JPEG holds the same kinds, exiftool: {same_exiftool}/{holding}")
    print(f"  JPEG holds the same kinds, exiv2 (no error): {same_exiv2}/{holding}")
    for name in FIELDS:
        print(f"  {name}: {fields_equal[name]}/{fields_had[name]} equal")
    print(f"  pixel size, format and resolution true of the JPEG: "
          f"{facts_right}/{holding}")
    print(f"  every other tag of XMP, EXIF and IPTC: {other_equal}/{other_had} equal")
    for line in differences:
        print("  differs:", line)
    return 0 if not differences else 1


if __name__ == "__main__":
    sys.exit(main())
