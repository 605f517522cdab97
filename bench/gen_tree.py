#!/usr/bin/env python3
"""Deterministic input trees for the benchmarks.

    gen_tree.py DATA_DIR KIND [--seed N]

KIND is one of
  small  50,000 image-named files of 1 to 64 KiB in about 2,000 folders up to
         depth 6, about 21,000 other files beside them, extensions in mixed
         letter case and about 5 % of the image names repeated elsewhere;
  slow   the same kinds as small, a tenth of them (5,000 images in 200
         folders): the source behind the slow-disk rows, where every open and
         read waits;
  large  40 image-named files of 50 MiB;
  huge   1,000,000 empty files (95 % image-named) in 1,000 folders, for the
         memory of a scan;
  wide   300,000 empty files (95 % image-named, a third of them with Korean
         names) in one folder: a scan puts a folder's entries in name order;
  same_size
         40,000 images of 4 KiB in 400 folders (sources/) and 40,000 other
         files of that size (present/), every one of them distinct: an output
         folder where "skip identical" finds every size taken and no file
         the same.

The tree goes to DATA_DIR/KIND. A stamp file DATA_DIR/KIND.stamp records the
generator version and seed; a tree whose stamp matches is reused as it is,
any other is removed and written again. The same seed always gives the same
names, sizes and bytes.
"""

import argparse
import os
import random
import shutil
import sys

GENERATOR_VERSION = 1
DEFAULT_SEED = 20261215

IMAGE_EXTENSIONS = [".avif", ".bmp", ".gif", ".heic", ".jpeg", ".jpg", ".png", ".tif", ".tiff", ".webp"]
OTHER_EXTENSIONS = [".txt", ".json", ".mp4", ".mov", ".xmp", ".db", ".html", ".cr2", ".pdf", ".zip"]

SMALL_IMAGES = 50_000
SMALL_OTHERS = 21_000
SMALL_FOLDERS = 2_000
SMALL_MAX_DEPTH = 6
SMALL_REPEAT_SHARE = 0.05

LARGE_FILES = 40
LARGE_SIZE = 50 * 1024 * 1024

SAME_SIZE_FILES = 40_000
SAME_SIZE_FOLDERS = 400
SAME_SIZE = 4096

HUGE_FILES = 1_000_000
HUGE_FOLDERS = 1_000
HUGE_IMAGE_SHARE = 0.95

WIDE_FILES = 300_000


def mixed_case(rng, extension):
    """Mostly lower case, as cameras and phones write them, with the rest upper or capitalised."""
    roll = rng.random()
    if roll < 0.6:
        return extension
    if roll < 0.9:
        return extension.upper()
    return "." + extension[1:].capitalize()


def write_file(path, size, block, index):
    # A per-file header keeps the files distinct; the rest is a slice of one
    # seeded random block, which is far quicker than fresh random bytes.
    header = index.to_bytes(8, "little")
    with open(path, "wb") as out:
        remaining = size
        first = True
        while remaining > 0:
            chunk = block[: min(remaining, len(block))]
            if first:
                chunk = header[: len(chunk)] + chunk[len(header):]
                first = False
            out.write(chunk)
            remaining -= len(chunk)


def make_folders(rng, root, count, max_depth):
    folders = [(root, 0)]
    for number in range(1, count):
        parent, depth = rng.choice(folders)
        while depth >= max_depth:
            parent, depth = rng.choice(folders)
        name = rng.choice(["album", "DCIM", "trip", "Export", "scan", "misc"]) + f"_{number:04d}"
        folders.append((os.path.join(parent, name), depth + 1))
    for folder, _ in folders:
        os.makedirs(folder, exist_ok=True)
    return [folder for folder, _ in folders]


def generate_small(rng, root, images=SMALL_IMAGES, others=SMALL_OTHERS, folder_count=SMALL_FOLDERS):
    folders = make_folders(rng, root, folder_count, SMALL_MAX_DEPTH)
    block = rng.randbytes(64 * 1024)
    taken = set()  # (folder, lower-cased name): no two files of one name in a folder
    used_names = []
    index = 0
    for number in range(images):
        if used_names and rng.random() < SMALL_REPEAT_SHARE:
            name = rng.choice(used_names)
            if rng.random() < 0.3:
                name = name.upper()
        else:
            name = f"IMG_{number:06d}" + mixed_case(rng, rng.choice(IMAGE_EXTENSIONS))
            used_names.append(name)
        folder = rng.choice(folders)
        while (folder, name.lower()) in taken:
            folder = rng.choice(folders)
        taken.add((folder, name.lower()))
        write_file(os.path.join(folder, name), rng.randint(1024, 64 * 1024), block, index)
        index += 1
    for number in range(others):
        name = f"doc_{number:06d}" + mixed_case(rng, rng.choice(OTHER_EXTENSIONS))
        write_file(os.path.join(rng.choice(folders), name), rng.randint(1, 16 * 1024), block, index)
        index += 1


def generate_large(rng, root):
    os.makedirs(root, exist_ok=True)
    block = rng.randbytes(1024 * 1024)
    for number in range(LARGE_FILES):
        write_file(os.path.join(root, f"large_{number:02d}.jpg"), LARGE_SIZE, block, number)


def generate_huge(rng, root):
    folders = [os.path.join(root, f"roll_{top:03d}", f"day_{sub:02d}") for top in range(100) for sub in range(10)]
    assert len(folders) == HUGE_FOLDERS
    per_folder = HUGE_FILES // HUGE_FOLDERS
    for folder_number, folder in enumerate(folders):
        os.makedirs(folder, exist_ok=True)
        for number in range(per_folder):
            serial = folder_number * per_folder + number
            if rng.random() < HUGE_IMAGE_SHARE:
                name = f"IMG_20240101_{serial:07d}" + mixed_case(rng, rng.choice(IMAGE_EXTENSIONS))
            else:
                name = f"IMG_20240101_{serial:07d}.xmp"
            os.close(os.open(os.path.join(folder, name), os.O_CREAT | os.O_WRONLY | os.O_EXCL, 0o644))


def generate_wide(rng, root):
    for number in range(WIDE_FILES):
        stem = (f"IMG_{number:06d}", f"DSC{number:06d}", f"사진 {number}")[number % 3]
        extension = mixed_case(rng, rng.choice(IMAGE_EXTENSIONS)) if rng.random() < HUGE_IMAGE_SHARE else ".xmp"
        os.close(os.open(os.path.join(root, stem + extension), os.O_CREAT | os.O_WRONLY | os.O_EXCL, 0o644))


def generate_slow(rng, root):
    generate_small(rng, root, SMALL_IMAGES // 10, SMALL_OTHERS // 10, SMALL_FOLDERS // 10)


def generate_same_size(rng, root):
    block = rng.randbytes(SAME_SIZE)
    per_folder = SAME_SIZE_FILES // SAME_SIZE_FOLDERS
    for number in range(SAME_SIZE_FILES):
        folder = os.path.join(root, "sources", f"roll_{number // per_folder:03d}")
        os.makedirs(folder, exist_ok=True)
        write_file(os.path.join(folder, f"IMG_{number:06d}.jpg"), SAME_SIZE, block, number)
    present = os.path.join(root, "present")
    os.makedirs(present)
    for number in range(SAME_SIZE_FILES):
        write_file(os.path.join(present, f"old_{number:06d}.jpg"), SAME_SIZE, block, SAME_SIZE_FILES + number)


GENERATORS = {"small": generate_small, "slow": generate_slow, "large": generate_large, "huge": generate_huge,
              "same_size": generate_same_size, "wide": generate_wide}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("data_dir")
    parser.add_argument("kind", choices=sorted(GENERATORS))
    parser.add_argument("--seed", type=int, default=DEFAULT_SEED)
    args = parser.parse_args()

    root = os.path.join(args.data_dir, args.kind)
    stamp_path = root + ".stamp"
    stamp = f"generator={GENERATOR_VERSION} kind={args.kind} seed={args.seed}\n"
    try:
        with open(stamp_path, encoding="utf-8") as existing:
            if existing.read() == stamp and os.path.isdir(root):
                return 0
    except FileNotFoundError:
        pass

    print(f"gen_tree: writing the {args.kind} tree to {root}", file=sys.stderr, flush=True)
    if os.path.lexists(stamp_path):
        os.remove(stamp_path)
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    GENERATORS[args.kind](random.Random(f"{args.kind}:{args.seed}"), root)
    os.sync()
    with open(stamp_path, "w", encoding="utf-8") as out:
        out.write(stamp)
    return 0


if __name__ == "__main__":
    sys.exit(main())
