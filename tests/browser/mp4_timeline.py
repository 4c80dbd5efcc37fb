#!/usr/bin/env python3
"""Our MP4s read the same in ffmpeg, GStreamer and Chromium: every track starts at 0 s (the AAC encoder's
delay is cut by the edit list, not shown as audio before the picture), the duration is the recording's,
and an ffmpeg stream copy keeps the picture at 0 s, so the .srt beside it stays in step.

Usage: mp4_timeline.py GEN CLI WORKDIR. Exit 0 pass, 1 fail, 77 skipped (a reader is missing)."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser_playback import Pipe, SKIP, find_chromium, play, run, verdict  # noqa: E402

SECONDS = 4.0  # the recording's length, to the sample and to the frame
TOLERANCE = 0.005  # far below one AAC frame (0.128 s) and one picture (0.1 s)
PAGE = """<!DOCTYPE html><html><body><video id="v" muted playsinline></video></body></html>"""


def ffprobe(path):
    done = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                           "format=start_time,duration:stream=codec_type,start_time", "-of", "json", path],
                          capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def gst_duration(path):
    done = subprocess.run(["gst-discoverer-1.0", "-t", "20", path], capture_output=True, text=True)
    for line in done.stdout.splitlines():
        if line.strip().startswith("Duration:"):
            h, m, s = line.split(":", 1)[1].strip().split(":")
            return int(h) * 3600 + int(m) * 60 + float(s)
    raise RuntimeError("gst-discoverer-1.0 gave no duration for %s: %s%s" % (path, done.stdout, done.stderr))


def main():
    gen, cli, work = sys.argv[1:4]
    chromium = find_chromium()
    missing = [name for name, found in (("ffprobe", shutil.which("ffprobe")),
                                        ("gst-discoverer-1.0", shutil.which("gst-discoverer-1.0")),
                                        ("chromium", chromium)) if not found]
    if missing:
        print("SKIPPED: %s missing (scripts/install-deps installs them)" % ", ".join(missing))
        return SKIP
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # CH-01 at 352x288, 10 fps, with audio: 40 pictures and 32,000 samples.
    run([gen, "plan", "rec.qmv", "--channels", "0:2:40:0", "--seconds", "4", "--name", "TIMELINE"], work)
    for folder, options in (("plain", ["--format", "mp4"]), ("web", ["--for-web"])):
        os.makedirs(os.path.join(work, folder))
        run([cli, "convert", "rec.qmv", "-o", folder] + options, work)
    with open(os.path.join(work, "page.html"), "w") as page:
        page.write(PAGE)

    failures = []

    def near(what, seen, expected):
        print("%s: %.4f" % (what, seen))
        if abs(seen - expected) > TOLERANCE:
            failures.append("%s is %.4f s, expected %.3f s" % (what, seen, expected))

    names = ["plain/rec_00.mp4", "web/rec_00.mp4"]
    for name in names:
        path = os.path.join(work, name)
        probed = ffprobe(path)
        near(name + " ffmpeg start", float(probed["format"]["start_time"]), 0.0)
        near(name + " ffmpeg duration", float(probed["format"]["duration"]), SECONDS)
        for stream in probed["streams"]:
            near("%s ffmpeg %s start" % (name, stream["codec_type"]), float(stream["start_time"]), 0.0)
        near(name + " GStreamer duration", gst_duration(path), SECONDS)
        copy = os.path.join(work, name.replace("/", "_copy_"))
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", path, "-map", "0", "-c", "copy", copy], check=True)
        video = [s for s in ffprobe(copy)["streams"] if s["codec_type"] == "video"]
        near(name + " stream copy's picture start", float(video[0]["start_time"]), 0.0)

    with tempfile.TemporaryDirectory(dir=work) as profile:
        pipe = Pipe(chromium, profile)
        try:
            for name in names:
                seen = play(pipe, "file://" + os.path.join(work, "page.html"), "file://" + os.path.join(work, name))
                near(name + " Chromium duration", float(seen["duration"] or 0), SECONDS)
        finally:
            pipe.close()
    return verdict(failures)


if __name__ == "__main__":
    sys.exit(main())
