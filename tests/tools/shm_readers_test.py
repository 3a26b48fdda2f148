#!/usr/bin/env python3
"""The shared-memory ring with three readers at once against the console station, which
dumps every image too: the Python client, a C++ reader that is stopped for a while, and
a C++ reader killed while it reads.

Every image a reader takes is whole and equal, bit for bit, to the station's dump of
the same image (the ring's image n is the dump counted n - 1). The stopped reader says
how many images it missed; the killed one leaves nothing behind and takes nothing from
the others; the station goes on delivering while its readers stall or die, and removes
its ring at the end.

usage: shm_readers_test.py BIN_DIR SOURCE_DIR
"""
import glob
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

os.environ.setdefault("OPENCV_IO_ENABLE_OPENEXR", "1")  # OpenCV 4.6 reads no EXR otherwise
import cv2  # noqa: E402
import numpy as np  # noqa: E402

BIN, SOURCE = sys.argv.pop(1), sys.argv.pop(1)
CLIENT = os.path.join(SOURCE, "tools", "python", "read_shm.py")
CAMERA = os.path.join(SOURCE, "cameras", "kelmora_sim.zrml")
WIDTH, HEIGHT = 320, 240


def wait_for(condition, what, limit=60):
    """Waits for `condition` (a bound on a hang, not a guess at how long it takes)."""
    end = time.monotonic() + limit
    while not condition():
        if time.monotonic() > end:
            raise AssertionError(f"gave up waiting for {what}")
        time.sleep(0.02)


def count(folder, pattern):
    return len(glob.glob(os.path.join(folder, pattern)))


class ThreeReaders(unittest.TestCase):
    def test_every_image_taken_is_whole_and_stalls_and_kills_cost_the_station_nothing(self):
        with tempfile.TemporaryDirectory() as work:
            name = f"kelmora-test-{os.getpid()}"
            folders = {k: os.path.join(work, k) for k in ("dumps", "python", "stalled", "killed")}
            for folder in folders.values():
                os.mkdir(folder)
            log = lambda k: open(os.path.join(work, k + ".log"), "w")
            python = subprocess.Popen([sys.executable, CLIENT, "--name", name, "--save-every", "1", "--save-dir",
                                       folders["python"]], stdout=log("python"), stderr=subprocess.STDOUT)
            reader = [os.path.join(BIN, "kelmora_pipe_reader"), "--shm", name, "--format", "exr"]
            stalled = subprocess.Popen(reader + ["--save-every", "1", "--save-dir", folders["stalled"]],
                                       stdout=log("stalled"), stderr=subprocess.STDOUT)
            killed = subprocess.Popen(reader, stdout=log("killed"), stderr=subprocess.STDOUT)
            station = subprocess.Popen([os.path.join(BIN, "kelmora_station"), "--camera-file", CAMERA, "--mode",
                                        "Seq3_Small", "--files", "--shm", "--shm-name", name, "--save-dir",
                                        folders["dumps"]], stdout=log("station"), stderr=subprocess.STDOUT)
            try:
                wait_for(lambda: count(folders["stalled"], "*.exr") >= 3, "the stalled reader's first images")
                stalled.send_signal(signal.SIGSTOP)
                stopped_at = count(folders["dumps"], "*.bin")
                wait_for(lambda: count(folders["dumps"], "*.bin") >= stopped_at + 20, "images while it is stopped")
                stalled.send_signal(signal.SIGCONT)
                killed.send_signal(signal.SIGKILL)
                killed.wait()
                dumped = count(folders["dumps"], "*.bin")
                wait_for(lambda: count(folders["dumps"], "*.bin") >= dumped + 20, "images after the kill")
                wait_for(lambda: count(folders["python"], "*.npy") >= 20, "the Python client's images")
                station.send_signal(signal.SIGINT)
                self.assertEqual(station.wait(timeout=60), 0)
                self.assertEqual(python.wait(timeout=60), 0)
                self.assertEqual(stalled.wait(timeout=60), 0)
            finally:
                for p in (python, stalled, killed, station):
                    if p.poll() is None:
                        p.kill()
                        p.wait()
            logs = {k: open(os.path.join(work, k + ".log")).read() for k in ("python", "stalled", "station")}

            # The station went on delivering while a reader was stopped (waited for above);
            # a busy machine may still cost it sets, which its ledger then counts.
            ledger = re.search(r"^Ledger: \d+ complete sets = (\d+) delivered", logs["station"], re.M)
            self.assertIsNotNone(ledger, logs["station"])
            self.assertNotIn("DOES NOT ADD UP", logs["station"])
            dumps = {}
            for path in glob.glob(os.path.join(folders["dumps"], "*.bin")):
                k = int(re.fullmatch(r"\d{14}\.(\d+)\.bin", os.path.basename(path))[1])
                dumps[k + 1] = path
            self.assertEqual(len(dumps), int(ledger[1]))

            def check(folder, pattern, load):
                taken = 0
                for path in glob.glob(os.path.join(folder, pattern)):
                    n = int(re.search(r"image_(\d+)\.", path)[1])
                    expected = np.fromfile(dumps[n], np.float32).reshape(HEIGHT, WIDTH, 3)
                    self.assertTrue(np.array_equal(load(path), expected), f"{path} is not image {n}")
                    taken += 1
                return taken

            self.assertGreater(check(folders["python"], "*.npy", np.load), 20)
            # OpenCV gives the EXR channels back in B, G, R order, as the station sends them.
            self.assertGreater(check(folders["stalled"], "*.exr", lambda p: cv2.imread(p, cv2.IMREAD_UNCHANGED)), 3)
            missed = re.search(r"^kelmora_pipe_reader: (\d+) images missed", logs["stalled"], re.M)
            self.assertIsNotNone(missed, logs["stalled"])
            self.assertGreaterEqual(int(missed[1]), 10, "the stopped reader did not say what it missed")
            self.assertEqual(os.listdir(folders["killed"]), [])
            self.assertFalse(os.path.exists(f"/dev/shm/{name}"), "the station left its ring behind")


if __name__ == "__main__":
    unittest.main()
