#!/usr/bin/env python3
"""Reads the HDR images of the Kelmora station's shared-memory ring into numpy arrays.

The station (kelmora_station --shm [--shm-name NAME], or "Share Images in Memory" in
its parameters dialog) puts every image it delivers into a ring of slots in the
shared-memory object /dev/shm/NAME (default kelmora), for any number of local readers,
and never waits for one: a reader that falls behind misses images and is told how
many. Each image is height rows, top down, of width pixels, each pixel three 32-bit
floats B, G, R of linear relative radiance; the ring's header gives the size.

For each image taken this prints its number (the station's, from 1) and, per colour,
the minimum, mean and maximum; --save-every K and --save-dir keep images as
read_pipe.py does, as DIR/image_<n>.npy or .exr, n the station's number. At the end it
says how many images it missed. Exits 1 when any image could not be kept.

    python3 tools/python/read_shm.py --name kelmora --save-every 10 --save-dir /tmp/hdr

In your own code:

    with ShmRing("kelmora") as ring:
        for number, image in ring.images():          # a copy, yours to keep
            ...
        for number, view in ring.images(copy=False):  # no copy: the slot itself
            ...                                       # use it, then
            if not ring.still_valid(number): ...      # was it overwritten meanwhile?

Needs numpy (Debian: python3-numpy). The ring is read without locks (x86-64's ordering
of loads is relied upon, as it is by the station's C++ reader through its fences).
"""
import argparse
import mmap
import os
import stat
import struct
import sys
import time

import numpy as np

import read_pipe

PROGRAM = "read_shm"
MAGIC = 0x474E49524D4C454B
LAYOUT_VERSION = 1
HEADER_BYTES = 4096
SLOT_TABLE = 256
SLOT_HEADER_BYTES = 64
MAX_SLOTS = (HEADER_BYTES - SLOT_TABLE) // SLOT_HEADER_BYTES
# RingHeader: magic, version, width, height, channels, sample type, slot count,
# image bytes, slot stride, writer pid (offsets 0 to 48; see shm_ring_layout.h).
HEADER = struct.Struct("=QIIIIIIQQi")
PUBLISHED, CLOSED = 56, 64


class RingError(Exception):
    pass


class RingBeingMade(RingError):
    """The station has made the object, not yet its header: it is whole within moments."""


class ShmRing:
    """The station's shared-memory ring `name`, mapped read-only."""

    def __init__(self, name):
        path = f"/dev/shm/{name}"
        if not name or "/" in name or name.startswith("."):
            raise RingError(f"'{name}' is no ring name (letters, digits, '.', '_' or '-')")
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
        try:
            st = os.fstat(fd)
            if not stat.S_ISREG(st.st_mode):
                raise RingError(f"{path} is not a shared-memory object")
            if st.st_uid != os.geteuid() or st.st_mode & 0o077:
                raise RingError(f"{path} belongs to another user or is open to others: it is not a station's of "
                                "this user")
            if st.st_size < HEADER_BYTES:
                raise RingBeingMade(f"the ring {name} is still being made: try again")
            self._map = mmap.mmap(fd, st.st_size, prot=mmap.PROT_READ)
        except BaseException:
            os.close(fd)
            raise
        self._fd = fd
        (magic, version, self.width, self.height, channels, sample, self.slots, self.image_bytes, self._stride,
         self._pid) = HEADER.unpack_from(self._map, 0)
        self._words = np.frombuffer(self._map, np.uint64, count=HEADER_BYTES // 8)
        if magic != MAGIC:
            self.close()
            raise RingBeingMade(f"the ring {name} is still being made, or is no station's ring: try again")
        if (version != LAYOUT_VERSION or channels != 3 or sample != 1 or not 1 <= self.slots <= MAX_SLOTS
                or self.image_bytes != self.width * self.height * 12 or self._stride < self.image_bytes
                or HEADER_BYTES + self.slots * self._stride > st.st_size):
            self.close()
            raise RingError(f"the ring {name} has a layout this reader does not know (version {version})")
        self.missed = 0
        self._number = self._published()  # a reader starts with the next image delivered

    def close(self):
        if self._map is not None:
            self._words = None
            self._map.close()
            self._map = None
            os.close(self._fd)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def _published(self):
        return int(self._words[PUBLISHED // 8])

    def _sequence(self, number):
        return int(self._words[(SLOT_TABLE + ((number - 1) % self.slots) * SLOT_HEADER_BYTES) // 8])

    def _view(self, number):
        offset = HEADER_BYTES + ((number - 1) % self.slots) * self._stride
        return np.frombuffer(self._map, np.float32, count=self.image_bytes // 4,
                             offset=offset).reshape(self.height, self.width, 3)

    def still_valid(self, number):
        """Whether image `number`, taken without a copy, is still whole in its slot."""
        return self._sequence(number) == 2 * number

    def _station_gone(self):
        if int(self._words[CLOSED // 8]) & 0xFFFFFFFF:  # the low half on this little-endian machine
            return True
        if os.fstat(self._fd).st_nlink == 0:
            return True
        try:
            os.kill(self._pid, 0)
        except ProcessLookupError:
            return True
        except PermissionError:
            pass
        return False

    def images(self, copy=True, poll=0.002):
        """Yields (number, image) for each image the station delivers from now on, as a
        height x width x 3 float32 array (B, G, R): a copy, or with copy=False a read-only
        view of the slot (check still_valid(number) after using it). Images overwritten
        before they were taken count in `missed`. Ends when the station ends the ring."""
        while True:
            newest = self._published()
            if newest > self._number:
                n = self._number + 1
                if newest - n >= self.slots:  # fallen behind: the newest is the safest to take
                    self.missed += newest - n
                    n = newest
                self._number = n
                if self._sequence(n) == 2 * n:
                    view = self._view(n)
                    image = view.copy() if copy else view
                    if not copy or self._sequence(n) == 2 * n:
                        yield n, image
                        continue
                self.missed += 1
                continue
            if self._station_gone() and self._published() == self._number:
                return
            time.sleep(poll)


def open_ring(name):
    """The ring `name`, waiting for the station to make it."""
    said, being_made = False, 0
    while True:
        try:
            return ShmRing(name)
        except (FileNotFoundError, RingBeingMade) as e:
            # An object that stays without a header for 5 s is no station's.
            being_made = being_made + 1 if isinstance(e, RingBeingMade) else 0
            if being_made > 50:
                raise
            if not said:
                print(f"{PROGRAM}: waiting for the station's shared-memory ring {name}", file=sys.stderr)
                said = True
            time.sleep(0.1)


def main():
    parser = argparse.ArgumentParser(prog=PROGRAM,
                                     description="Reads HDR images from the Kelmora station's shared-memory ring.")
    parser.add_argument("--name", default="kelmora", help="the ring's name (the station's --shm-name; default kelmora)")
    parser.add_argument("--count", type=int, default=0, metavar="N",
                        help="stop after N images (default: when the station stops)")
    parser.add_argument("--save-every", type=int, default=0, metavar="K", help="keep every K-th image")
    parser.add_argument("--save-dir", default=".", metavar="DIR", help="where kept images go (default .)")
    parser.add_argument("--format", choices=read_pipe.FORMATS, default="npy", help="file format of kept images")
    o = parser.parse_args()
    if o.count < 0 or o.save_every < 0:
        parser.error("--count and --save-every must be at least 0")
    read_pipe.PROGRAM = PROGRAM
    write = read_pipe.save_npy if o.format == "npy" else read_pipe.exr_writer()
    if write is None:
        return 2
    numbered_before = read_pipe.numbering_start(o.save_dir) if o.save_every else 0
    if numbered_before is None:
        return 1
    try:
        ring = open_ring(o.name)
    except (OSError, RingError) as e:
        print(f"{PROGRAM}: cannot read the ring {o.name}: {getattr(e, 'strerror', None) or e}", file=sys.stderr)
        return 1

    images, saves, saves_failed = 0, 0, 0
    with ring:
        for number, image in ring.images():
            images += 1
            print(read_pipe.statistics(number, image), flush=True)
            if o.save_every and images % o.save_every == 0:
                saves += 1
                path = os.path.join(o.save_dir, f"image_{numbered_before + number}.{o.format}")
                if not read_pipe.save(write, path, image):
                    saves_failed += 1
            if images == o.count:
                break
        missed = ring.missed
    print(f"{PROGRAM}: {images} whole images read")
    print(f"{PROGRAM}: {missed} images missed (the station delivered them while this reader was behind)")
    if saves_failed:
        print(f"{PROGRAM}: {saves_failed} of {saves} saves failed (see the lines above)")
        return 1
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(130)
