#!/usr/bin/env python3
"""Reads the HDR images of the Kelmora station's pipe into numpy arrays.

The pipe carries a plain sequence of images with no header, size or delimiter: each
image is height rows, top down, of width pixels, each pixel three 32-bit floats B, G, R
(native byte order) of linear relative radiance. The frame size is the camera mode's.
The stream ends when the station stops its capture; a stream that ends inside an image
means the size given is not the camera's.

For each whole image this prints its number and, per colour, the minimum, mean and
maximum; with --save-every K it keeps every K-th image as DIR/image_<n>.npy (the array
as received: H x W x 3, float32, B G R) or, with --format exr, as DIR/image_<n>.exr
(32-bit float channels R, G, B, written by OpenCV's Python binding). n counts the images
read, after the highest image_<n> already in DIR: no file there is ever replaced, and
a file is written whole or not at all. Exits 1 when any image could not be kept.

    python3 tools/python/read_pipe.py --width 320 --height 240 --save-every 10 --save-dir /tmp/hdr

Needs numpy (Debian: python3-numpy); EXR files need OpenCV (python3-opencv). In your
own code, read_images() yields the arrays from any binary stream.
"""
import argparse
import io
import os
import re
import stat
import sys
import tempfile

import numpy as np

PROGRAM = "read_pipe"
FORMATS = ("npy", "exr")


def read_images(stream, width, height):
    """Yields each whole image of `stream` as a height x width x 3 float32 array (B, G, R).

    Raises EOFError when the stream ends inside an image."""
    size = width * height * 12
    while True:
        image = np.empty((height, width, 3), np.float32)
        view = memoryview(image).cast("B")
        got = 0
        while got < size:
            n = stream.readinto(view[got:])
            if not n:
                break
            got += n
        if got == 0:
            return
        if got < size:
            raise EOFError(f"the stream ended inside an image ({got} of {size} bytes): "
                           "are --width x --height the camera mode's frame size?")
        yield image


def why_not_private(st):
    """Why the file `st` describes cannot be the pipe, or None when it can."""
    if stat.S_ISLNK(st.st_mode):
        return "it is a symbolic link: remove it, or choose another --pipe"
    if not stat.S_ISFIFO(st.st_mode) or st.st_uid != os.geteuid() or st.st_mode & 0o177:
        return ("it is not a FIFO that only this user may open (mode 0600): remove it (the next run makes a "
                "private one), or choose another --pipe")
    return None


def open_pipe(path):
    """Opens the station's FIFO for reading, made (mode 0600) when missing.

    As the station does, refuses a path that is a symbolic link or anything but a FIFO
    that only this user may open: the images must not come from anyone else. Raises
    OSError saying why."""
    try:
        os.mkfifo(path, 0o600)
    except FileExistsError:
        pass
    checked = os.lstat(path)
    if why := why_not_private(checked):
        raise OSError(why)
    print(f"{PROGRAM}: waiting for the station on {path}", file=sys.stderr, flush=True)
    fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
    opened = os.fstat(fd)
    if (opened.st_dev, opened.st_ino) != (checked.st_dev, checked.st_ino):
        os.close(fd)
        raise OSError("it was replaced while it was being opened: try again")
    return os.fdopen(fd, "rb", buffering=0)


def statistics(n, image):
    pixels = image.reshape(-1, 3)
    low, mean, high = pixels.min(axis=0), pixels.mean(axis=0, dtype=np.float64), pixels.max(axis=0)
    colours = "  ".join(f"{name} min {low[c]:.6g} mean {mean[c]:.6g} max {high[c]:.6g}" for c, name in enumerate("BGR"))
    return f"image {n}: {colours}"


def highest_image_number(folder):
    """The highest n of the entries image_<n>.npy or .exr in `folder` (0 when none).

    Every kind of entry counts: a symbolic link or a FIFO takes its name too. Numbers of
    more than 18 digits are left out, as no run reaches them. Raises OSError when the
    folder cannot be listed."""
    pattern = re.compile(r"image_(\d{1,18})\.(?:%s)" % "|".join(FORMATS))
    numbers = (re.fullmatch(pattern, name) for name in os.listdir(folder))
    return max((int(m[1]) for m in numbers if m), default=0)


def numbering_start(folder):
    """The number after which kept images are numbered: the highest image_<n> already
    in `folder`, said once when there is one; None after saying why the folder cannot
    be listed."""
    try:
        highest = highest_image_number(folder)
    except OSError as e:
        print(f"{PROGRAM}: cannot list the save folder {folder} ({e.strerror}): give --save-dir an existing "
              "folder this user may read and write", file=sys.stderr)
        return None
    if highest:
        print(f"{PROGRAM}: continuing after image_{highest} already in {folder}", file=sys.stderr)
    return highest


def write_whole_file(path, fill, suffix=""):
    """Puts a file at `path` once `fill(file, temporary_path)` has written it whole.

    The file is written as a fresh temporary one beside `path` (made exclusively, so
    never through a planted link or into a FIFO), then linked to `path`, which never
    replaces anything (FileExistsError); on any failure the temporary file goes, so that
    nothing truncated is left to be taken for a result. `suffix` ends the temporary
    file's name, for writers that go by the extension."""
    folder, name = os.path.split(path)
    fd, temporary = tempfile.mkstemp(prefix=name + ".", suffix=suffix, dir=folder or ".")
    try:
        with os.fdopen(fd, "wb") as file:
            os.fchmod(file.fileno(), 0o644)
            fill(file, temporary)
        os.link(temporary, path)
    finally:
        os.unlink(temporary)


def save_npy(path, image):
    # Encoded in memory: numpy's own writes lose the system's reason for a failure.
    encoded = io.BytesIO()
    np.save(encoded, image)
    write_whole_file(path, lambda file, _: file.write(encoded.getbuffer()))


def exr_writer():
    """A function that keeps an image as an EXR file (through OpenCV), or None after
    saying how to get OpenCV."""
    os.environ.setdefault("OPENCV_IO_ENABLE_OPENEXR", "1")  # OpenCV 4.6 leaves EXR off otherwise
    try:
        import cv2
    except ImportError:
        print(f"{PROGRAM}: --format exr needs OpenCV's Python binding (Debian: apt-get install python3-opencv); "
              "or use --format npy", file=sys.stderr)
        return None

    def save_exr(path, image):
        def fill(_, temporary):
            # OpenCV writes only to a file it opens by name, chosen by its extension.
            try:
                written = cv2.imwrite(temporary, image)
            except cv2.error as e:
                raise ValueError(f"OpenCV's EXR writer failed: {e}") from e
            if not written:
                raise ValueError("OpenCV's EXR writer refused it")
        write_whole_file(path, fill, suffix=".exr")
    return save_exr


def save(write, path, image):
    """Keeps `image` at `path`; False after saying why."""
    try:
        write(path, image)
        return True
    except FileExistsError as e:
        print(f"{PROGRAM}: could not write {path} ({e.strerror}): another program wrote that name meanwhile, and it "
              "was left as it is; give each reader its own --save-dir", file=sys.stderr)
    except (OSError, ValueError) as e:
        why = e.strerror if isinstance(e, OSError) and e.strerror else str(e)
        print(f"{PROGRAM}: could not write {path} ({why}): give --save-dir a folder this user may write to, on a "
              "disk with room", file=sys.stderr)
    return False


def main():
    parser = argparse.ArgumentParser(prog=PROGRAM, description="Reads HDR images from the Kelmora station's pipe.")
    parser.add_argument("--width", type=int, required=True, help="the camera mode's frame width")
    parser.add_argument("--height", type=int, required=True, help="the camera mode's frame height")
    parser.add_argument("--pipe", default="/tmp/kelmora", help="the station's pipe (default /tmp/kelmora)")
    parser.add_argument("--count", type=int, default=0, metavar="N",
                        help="stop after N images (default: when the station stops)")
    parser.add_argument("--save-every", type=int, default=0, metavar="K", help="keep every K-th image")
    parser.add_argument("--save-dir", default=".", metavar="DIR", help="where kept images go (default .)")
    parser.add_argument("--format", choices=FORMATS, default="npy", help="file format of kept images")
    o = parser.parse_args()
    if o.width <= 0 or o.height <= 0 or o.count < 0 or o.save_every < 0:
        parser.error("--width and --height must be above 0, --count and --save-every at least 0")
    if o.width * o.height * 12 > 2**31 - 1:  # the station sends an image as one write of at most this
        parser.error(f"{o.width} x {o.height} is larger than any image the station sends: give the camera mode's "
                     "frame size")

    write = save_npy if o.format == "npy" else exr_writer()
    if write is None:
        return 2
    numbered_before = numbering_start(o.save_dir) if o.save_every else 0
    if numbered_before is None:
        return 1
    try:
        stream = open_pipe(o.pipe)
    except OSError as e:
        print(f"{PROGRAM}: cannot read the pipe {o.pipe}: {e.strerror or e}", file=sys.stderr)
        return 1

    images, saves, saves_failed, status = 0, 0, 0, 0
    with stream:
        try:
            for image in read_images(stream, o.width, o.height):
                images += 1
                print(statistics(images, image), flush=True)
                if o.save_every and images % o.save_every == 0:
                    saves += 1
                    path = os.path.join(o.save_dir, f"image_{numbered_before + images}.{o.format}")
                    if not save(write, path, image):
                        saves_failed += 1
                if images == o.count:
                    break
        except EOFError as e:
            print(f"{PROGRAM}: {e}", file=sys.stderr)
            status = 1
    print(f"{PROGRAM}: {images} whole images read")
    if saves_failed:
        print(f"{PROGRAM}: {saves_failed} of {saves} saves failed (see the lines above)")
        status = 1
    return status


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(130)
