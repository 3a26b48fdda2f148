#!/usr/bin/env python3
"""Watches how long this machine keeps a waiting process from running, until SIGTERM.

Sleeps 5 ms at a time and keeps the longest oversleep; on SIGTERM prints one line,
"LONGEST_MS STEAL_MS": the longest stall in milliseconds and the CPU time the
hypervisor took from this machine's processors meanwhile (steal, /proc/stat).

A stall longer than the station's queue absorbs (the allowed queued sets plus the one in
processing, a set period each) loses sets however fast the station is: the camera keeps
shooting while nothing runs. The benchmark prints these figures beside each run so that
such a loss can be told from the station's own.
"""
import os
import signal
import sys
import time

TICK = 0.005


def steal_ms():
    with open("/proc/stat") as stat:
        fields = stat.readline().split()  # "cpu user nice system idle iowait irq softirq steal ..."
    return int(fields[8]) * 1000 / os.sysconf("SC_CLK_TCK")


def main():
    longest = 0.0
    start_steal = steal_ms()

    def report(*_):
        print("%.0f %.0f" % (longest * 1000, steal_ms() - start_steal), flush=True)
        sys.exit(0)

    signal.signal(signal.SIGTERM, report)
    last = time.monotonic()
    while True:
        time.sleep(TICK)
        now = time.monotonic()
        longest = max(longest, now - last - TICK)
        last = now


if __name__ == "__main__":
    main()
