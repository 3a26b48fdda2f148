#!/usr/bin/env python3
"""The Python client of the pipe (tools/python/read_pipe.py) as a user runs it.

Against the console station: every image the station delivers arrives whole, as an
H x W x 3 float32 array equal, bit for bit, to one the station dumps of a set of the
same camera. The station sends an image to the pipe or to a dump file, never both, so
the dump comes from a second run; set numbers of two runs cannot be lined up (they
count from the board's set-up, through sets shot while the capture starts), so the
camera's scene is still and the images are matched by content: a set shows one of the
camera's two noise variants, by its number's parity.

Against a FIFO fed here: images kept as EXR read back (OpenCV) with the same values,
an image that cannot be kept is reported, leaves no file behind and fails the run while
the reading goes on, and a stream that ends inside an image is an error. (What the
readers do with earlier and planted entries of the save folder:
reader_save_folder_test.sh.)

usage: read_pipe_test.py BIN_DIR SOURCE_DIR
"""
import glob
import os
import re
import resource
import subprocess
import sys
import tempfile
import unittest

os.environ.setdefault("OPENCV_IO_ENABLE_OPENEXR", "1")  # OpenCV 4.6 reads no EXR otherwise
import cv2  # noqa: E402
import numpy as np  # noqa: E402

BIN, SOURCE = sys.argv.pop(1), sys.argv.pop(1)
CLIENT = os.path.join(SOURCE, "tools", "python", "read_pipe.py")
CAMERA = os.path.join(SOURCE, "tests", "tools", "still_camera.zrml")
WIDTH, HEIGHT = 64, 48


def station(work, *outputs):
    """Runs the console station for a second of capture; its stdout."""
    run = subprocess.run([os.path.join(BIN, "kelmora_station"), "--camera-file", CAMERA, "--mode", "Still3_Tiny",
                          "--save-dir", work, "--duration", "1", *outputs], capture_output=True, text=True)
    assert run.returncode == 0, f"the station exited with {run.returncode}\n{run.stdout}\n{run.stderr}"
    return run.stdout


def ledger(stdout):
    """Delivered and discarded sets of the station's ledger."""
    m = re.search(r"^Ledger: \d+ complete sets = (\d+) delivered \+ (\d+) discarded by acquisition \+ (\d+) "
                  r"discarded by processing", stdout, re.M)
    assert m, f"no ledger in\n{stdout}"
    return int(m[1]), int(m[2]) + int(m[3])


def client(work, *options, file_size_limit=None):
    """Starts the client on the pipe in `work`, keeping every image there; with
    `file_size_limit` (bytes), files larger than that cannot be written, as on a full disk."""
    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, resource.RLIM_INFINITY))
    return subprocess.Popen([sys.executable, CLIENT, "--pipe", os.path.join(work, "pipe"), "--width", str(WIDTH),
                             "--height", str(HEIGHT), "--save-every", "1", "--save-dir", work, *options],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            preexec_fn=limit if file_size_limit else None)


def numbered(work, extension):
    """The files image_<n>.<extension> in `work`, in the order of n."""
    files = glob.glob(os.path.join(work, f"image_*.{extension}"))
    return sorted(files, key=lambda f: int(re.search(r"image_(\d+)\.", f)[1]))


class AgainstTheStation(unittest.TestCase):
    def test_every_delivered_image_arrives_as_a_dumped_set(self):
        with tempfile.TemporaryDirectory() as work:
            dump_dir = os.path.join(work, "dump")
            dumped_count, _ = ledger(station(dump_dir, "--files"))
            dumps = [np.fromfile(f, np.float32) for f in glob.glob(os.path.join(dump_dir, "*.bin"))]
            self.assertEqual(len(dumps), dumped_count)
            variants = {d.tobytes() for d in dumps}
            self.assertEqual(len(variants), 2, "a still scene dumps two images, one per noise variant")

            reader = client(work)
            self.addCleanup(reader.kill)  # a station that fails before connecting leaves it waiting
            stdout = station(os.path.join(work, "out"), "--pipe", "--pipe-path", os.path.join(work, "pipe"))
            read_out, read_err = reader.communicate()  # the station has closed the pipe: the client ends
            self.assertEqual(reader.returncode, 0, read_err)
            delivered, discarded = ledger(stdout)
            self.assertGreater(delivered, 0)
            self.assertIn(f"read_pipe: {delivered} whole images read\n", read_out)
            self.assertEqual(len(re.findall(r"^image \d+: B min ", read_out, re.M)), delivered)

            images = [np.load(f) for f in numbered(work, "npy")]
            self.assertEqual(len(images), delivered)
            for n, image in enumerate(images, 1):
                self.assertEqual((image.shape, image.dtype), ((HEIGHT, WIDTH, 3), np.float32), f"image {n}")
                self.assertTrue(image.tobytes() in variants, f"image {n} is none of the station's dumped sets")
            if discarded == 0:  # then the sets were consecutive, so their variants alternate
                for n in range(1, delivered):
                    self.assertFalse(np.array_equal(images[n - 1], images[n]), f"images {n} and {n + 1} are one set")


class AgainstAFifo(unittest.TestCase):
    def feed(self, work, data, *options, file_size_limit=None):
        """Runs the client while `data` goes into its pipe; its status, stdout and stderr."""
        pipe = os.path.join(work, "pipe")
        os.mkfifo(pipe, 0o600)
        reader = client(work, *options, file_size_limit=file_size_limit)
        with open(pipe, "wb") as f:  # returns once the client has opened the pipe
            f.write(data)
        out, err = reader.communicate()
        return reader.returncode, out, err

    def test_exr_files_hold_the_images_as_sent(self):
        rng = np.random.default_rng(7)
        sent = rng.uniform(0, 1e6, size=(2, HEIGHT, WIDTH, 3)).astype(np.float32)
        with tempfile.TemporaryDirectory() as work:
            status, out, err = self.feed(work, sent.tobytes(), "--format", "exr")
            self.assertEqual(status, 0, err)
            files = numbered(work, "exr")
            self.assertEqual([os.path.basename(f) for f in files], ["image_1.exr", "image_2.exr"])
            for image, path in zip(sent, files):
                np.testing.assert_array_equal(cv2.imread(path, cv2.IMREAD_UNCHANGED), image, path)

    def test_an_image_that_cannot_be_kept_is_reported_leaves_nothing_and_reading_goes_on(self):
        with tempfile.TemporaryDirectory() as work:
            # A full disk: each .npy (over 36 KB) fails part-way.
            status, out, err = self.feed(work, bytes(2 * WIDTH * HEIGHT * 12), file_size_limit=4096)
            self.assertEqual(status, 1, err)
            self.assertIn(f"could not write {work}/image_1.npy (File too large): give --save-dir", err)
            self.assertIn("read_pipe: 2 whole images read\nread_pipe: 2 of 2 saves failed", out)
            self.assertEqual(os.listdir(work), ["pipe"], "a file written in part was left behind")

    def test_a_stream_ending_inside_an_image_is_an_error(self):
        whole = WIDTH * HEIGHT * 12
        with tempfile.TemporaryDirectory() as work:
            status, out, err = self.feed(work, bytes(whole + whole // 2))
            self.assertEqual(status, 1)
            self.assertIn(f"the stream ended inside an image ({whole // 2} of {whole} bytes)", err)
            self.assertIn("read_pipe: 1 whole images read\n", out)


if __name__ == "__main__":
    unittest.main()
