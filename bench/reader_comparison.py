#!/usr/bin/env python3
"""How many layered documents each renderer brings within 40 dB of
Photoshop's own composite: ours (from render_accuracy's output) against
psd-tools' composite(), an open-source reader, over the documents whose
layers need more than pixels: adjustment, fill or shape layers, and layers
with enabled effects.

    render_accuracy ../shared/corpus --all > ours.txt
    reader_comparison.py --ours ours.txt [--corpus ../shared/corpus] [--cache FILE]

Each side is compared with the stored composite as its own reader decodes
it (ours through our colour conversion, psd-tools' through its own), on
8-bit RGB laid on white. A document a reader refuses or fails on counts as
not within 40 dB. Needs python3-psd-tools and python3-numpy; psd-tools
runs in a child process a document, so that one that hangs or fails costs
only itself. With --cache, psd-tools' results are kept in FILE (JSON) and
read back on the next run, so that a new render of ours costs only its own.
"""
import argparse
import csv
import json
import math
import os
import re
import subprocess
import sys

ADJUSTMENT_KINDS = {
    'brightnesscontrast', 'levels', 'curves', 'exposure', 'vibrance', 'huesaturation',
    'colorbalance', 'blackandwhite', 'photofilter', 'channelmixer', 'colorlookup', 'invert',
    'posterize', 'threshold', 'selectivecolor', 'gradientmap'
}
FILL_KINDS = {'solidcolorfill', 'gradientfill', 'patternfill', 'shape'}


def flat_rgb(image):
    import numpy
    image = image.convert('RGBA')
    pixels = numpy.asarray(image).astype(numpy.float64)
    alpha = pixels[..., 3:4] / 255.0
    return pixels[..., :3] * alpha + 255.0 * (1.0 - alpha)


def one(path):
    """Prints the document's categories and psd-tools' PSNR (or 'failed')."""
    import numpy
    from psd_tools import PSDImage
    psd = PSDImage.open(path)
    categories = set()
    for layer in psd.descendants():
        if not layer.is_visible():
            continue
        kind = layer.kind
        if kind in ADJUSTMENT_KINDS:
            categories.add('adjustment')
        if kind in FILL_KINDS:
            categories.add('fill or shape')
        try:
            effects = layer.effects
            if effects.enabled and any(e.enabled for e in effects):
                categories.add('effects')
        except Exception:  # noqa: BLE001 (a reader's own failure is no category)
            pass
    print('categories', ','.join(sorted(categories)))
    if not categories:
        return
    stored = psd.topil()
    try:
        rendered = psd.composite(force=True)
    except Exception as error:  # noqa: BLE001
        print('failed', type(error).__name__)
        return
    if stored is None or rendered is None or stored.size != rendered.size:
        print('failed size')
        return
    error = numpy.mean((flat_rgb(stored) - flat_rgb(rendered)) ** 2)
    print('psnr', 99.0 if error == 0 else min(99.0, 10 * math.log10(255.0 ** 2 / error)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--ours', help="render_accuracy --all output")
    parser.add_argument('--corpus', default=os.path.join(os.path.dirname(__file__), '..', '..',
                                                         'shared', 'corpus'))
    parser.add_argument('--one', help=argparse.SUPPRESS)
    parser.add_argument('--timeout', type=float, default=300)
    parser.add_argument('--cache', help="JSON file of psd-tools' results, read and extended")
    args = parser.parse_args()
    if args.one:
        one(args.one)
        return
    if not args.ours:
        parser.error('--ours is required')
    ours = {}
    line = re.compile(r'^\s+([\d.]+) dB\s+(\S+)\s*$')
    with open(args.ours, encoding='utf-8') as handle:
        every = False
        for text in handle:
            every = every or text.startswith('every comparison')
            match = line.match(text)
            if every and match:
                ours[os.path.realpath(match.group(2))] = float(match.group(1))
    rows = []
    with open(os.path.join(args.corpus, 'manifest.tsv'), encoding='utf-8') as handle:
        for entry in csv.DictReader(handle, delimiter='\t'):
            if entry['has_layers'] == 'yes' and entry['has_real_merged_data'] == '1':
                rows.append(entry['path'])
    cache = {}
    if args.cache and os.path.exists(args.cache):
        with open(args.cache, encoding='utf-8') as handle:
            cache = json.load(handle)
    totals = {}
    for relative in rows:
        path = os.path.realpath(os.path.join(args.corpus, relative))
        if relative in cache:
            output = cache[relative]
        else:
            try:
                result = subprocess.run([sys.executable, __file__, '--one', path],
                                        capture_output=True, text=True, timeout=args.timeout,
                                        check=False)
                output = result.stdout
            except subprocess.TimeoutExpired:
                output = ''
            cache[relative] = output
            if args.cache:
                with open(args.cache, 'w', encoding='utf-8') as handle:
                    json.dump(cache, handle)
        categories = []
        theirs = None
        for text in output.splitlines():
            if text.startswith('categories '):
                categories = [c for c in text[len('categories '):].split(',') if c]
            elif text.startswith('psnr '):
                theirs = float(text.split()[1])
        mine = ours.get(path)
        if categories:
            print(f'{relative}\t{",".join(categories)}\tours {mine}\tpsd-tools {theirs}',
                  flush=True)
        for category in categories:
            count = totals.setdefault(category, [0, 0, 0])
            count[0] += 1
            count[1] += 1 if mine is not None and mine >= 40 else 0
            count[2] += 1 if theirs is not None and theirs >= 40 else 0
    print()
    print('documents with a stored composite whose layers need more than pixels:')
    for category, (documents, mine, theirs) in sorted(totals.items()):
        print(f'  {category}: {documents} documents; within 40 dB: ours {mine}, '
              f'psd-tools {theirs}')


if __name__ == '__main__':
    main()
