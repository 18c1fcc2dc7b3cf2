#!/usr/bin/env python3
"""lmms_test.py DLL VENTRIX WORKDIR

Renders a test signal through the 32-bit Windows VST 2 module DLL in LMMS 1.2
(Debian's i386 build, which runs Windows plug-ins in Wine), once at the
plug-in's defaults and once with a factory program chosen by the project, and
compares every sample with the Linux build's `VENTRIX render --block 256`
(LMMS processes in periods of 256 frames): they must be equal bit for bit.
"""
import os
import shutil
import signal
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
LMMS_LIB = "/usr/lib/i386-linux-gnu/lmms"
RATE = 44100
FRAMES = 3 * RATE
PERIOD = 256
PROGRAM = 5


def write_wav(path, channels, samples):
    data = struct.pack("<%df" % len(samples), *samples)
    fmt = struct.pack("<HHIIHH", 3, channels, RATE, RATE * 4 * channels, 4 * channels, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)


def read_wav(path):
    d = open(path, "rb").read()
    if d[:4] != b"RIFF" or d[8:12] != b"WAVE":
        raise SystemExit("%s: not a WAV file" % path)
    i, fmt, data = 12, None, None
    while i + 8 <= len(d):
        cid, n = d[i:i + 4], struct.unpack("<I", d[i + 4:i + 8])[0]
        if cid == b"fmt ":
            fmt = d[i + 8:i + 8 + n]
        elif cid == b"data":
            data = d[i + 8:i + 8 + n]
        i += 8 + n + (n & 1)
    tag, channels, rate = struct.unpack("<HHI", fmt[:8])
    bits = struct.unpack("<H", fmt[14:16])[0]
    if tag == 0xFFFE:
        tag = struct.unpack("<H", fmt[24:26])[0]
    if tag != 3 or bits != 32 or rate != RATE:
        raise SystemExit("%s: want 32-bit float at %d Hz, found format %d, %d bits, %d Hz" % (path, RATE, tag, bits, rate))
    return channels, struct.unpack("<%df" % (len(data) // 4), data)


def test_signal():
    """Decaying plucks at a few pitches, every value a multiple of 2^-24."""
    out, state = [], 12345
    for note, period in enumerate([200, 150, 112, 84, 63, 47]):
        line = []
        for _ in range(period):
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            line.append((state >> 7) - (1 << 23))
        for k in range(FRAMES // 6):
            v = line[k % period]
            line[k % period] = (v + line[(k + 1) % period]) * 498 // 1000
            out.append((v * 7 // 10) / (1 << 24))
    return out + [0.0] * (FRAMES - len(out))


def run_lmms(dll, wav, frames, program, work, log):
    project = os.path.join(work, "project.mmp")
    subprocess.run([sys.executable, os.path.join(HERE, "project.py"), dll, wav, str(frames), str(RATE), project]
                   + ([str(program)] if program is not None else []), check=True)
    out = os.path.join(work, "render.wav")
    command = ["lmms", "--allowroot", "render", project, "-f", "wav", "-a", "-s", str(RATE), "-x", "1", "-o", out]
    if not os.environ.get("DISPLAY"):
        command = ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24"] + command
    with open(log, "w") as f:
        p = subprocess.Popen(command, stdout=f, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            rc = p.wait(timeout=240)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            raise SystemExit("LMMS did not finish within 240 s; its log: %s" % log)
    text = open(log, errors="replace").read()
    # Without the plug-in LMMS renders the track dry and still succeeds.
    if "RemotePlugin::DebugMessage: inputs:" not in text or rc != 0 or not os.path.exists(out):
        raise SystemExit("LMMS did not render through the plug-in (exit %d); its log:\n%s" % (rc, text))
    return read_wav(out)


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    dll, ventrix, work = (os.path.abspath(a) for a in sys.argv[1:])
    for need in (os.path.join(LMMS_LIB, "RemoteVstPlugin"), os.path.join(LMMS_LIB, "libvsteffect.so")):
        if not os.path.exists(need):
            raise SystemExit("LMMS with Windows VST support is not installed (%s is missing): "
                             "scripts/deps.sh installs lmms:i386 and lmms-vst-server:i386" % need)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "home"))
    # LMMS keeps its settings in HOME and the Wine prefix is its own.
    os.environ["HOME"] = os.path.join(work, "home")
    os.environ["WINEPREFIX"] = os.path.join(work, "wine")
    os.environ["WINEDEBUG"] = "-all"
    os.environ["WINEDLLOVERRIDES"] = "mscoree,mshtml="

    x = test_signal()
    wav = os.path.join(work, "in.wav")
    # LMMS leaves out the clip's last period: a tail of silence keeps the signal whole.
    write_wav(wav, 1, x + [0.0] * (8 * PERIOD))
    failures = []
    for program in (None, PROGRAM):
        name = "defaults" if program is None else "program %d" % program
        started = time.time()
        channels, got = run_lmms(dll, wav, len(x) + 8 * PERIOD, program, work, os.path.join(work, "lmms.log"))
        seconds = time.time() - started
        ref = os.path.join(work, "reference.wav")
        subprocess.run([ventrix, "render", wav, ref, "--block", str(PERIOD)]
                       + (["--program", str(program)] if program is not None else []),
                       check=True, stderr=subprocess.DEVNULL)
        ref_channels, want = read_wav(ref)
        if channels != 2 or ref_channels != 2:
            failures.append("%s: %d channels from LMMS, %d from the reference" % (name, channels, ref_channels))
            continue
        n = 2 * len(x)
        differ = [i for i in range(n) if got[i] != want[i]]
        sounding = sum(1 for v in got[:n] if v != 0.0)
        print("%s: LMMS %.1f s, %d of %d samples sounding, %d differ" % (name, seconds, sounding, n, len(differ)))
        if sounding < n // 2:
            failures.append("%s: LMMS rendered mostly silence (%d of %d samples sound)" % (name, sounding, n))
        for i in differ[:5]:
            failures.append("%s: frame %d channel %d: LMMS %.9g, reference %.9g" % (name, i // 2, i % 2, got[i], want[i]))
    if failures:
        raise SystemExit("\n".join(failures))


if __name__ == "__main__":
    main()
