#!/usr/bin/python3
"""zembrik's save states against a real emulator: BlastEm (Debian's blastem)
runs, under Xvfb, small ROMs this test assembles itself (Debian's m68k
binutils) that load registers, CRAM, VSRAM and VRAM of a scene; BlastEm's
own state (its gst and native formats) and its screenshot are taken with its
keys (p, `), and `zembrik --state` and `zembrik --screen` are held to them.

    /usr/bin/python3 tests/blastem_test.py build/test/zembrik

What was found of BlastEm 0.6 here: under Xvfb its OpenGL renderer (gl on)
shows a message box about vsync, dismissed by a click on its button; the
renderer without OpenGL (gl off) saves screenshots of half the frame, so gl
stays on. A screenshot is the whole frame, the active area at 13, 11, its
channel levels 0, 49, 87, 119, 146, 174, 206, 255 (at 13, 1 in V30).

Outside CI a machine without the emulator or a display server skips (exit 0,
said so); under CI (CI=true) that fails. Needs Pillow (python3-pil)."""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time

from PIL import Image

TOOL = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build/test/zembrik"
IN_CI = os.environ.get("CI") == "true"
BLASTEM = shutil.which("blastem") or "/usr/games/blastem"
NEEDED = [BLASTEM, "Xvfb", "xdotool", "m68k-linux-gnu-as", "m68k-linux-gnu-ld"]
LEVELS = {0: 0, 49: 36, 87: 73, 119: 109, 146: 146, 174: 182, 206: 219, 255: 255}  # BlastEm's level: ours

# The ROM: a header, then a loader of the data after it: registers (24
# command words), VRAM (32768 words), CRAM (64), VSRAM (40), the registers
# again (the display set last), and a loop.
ROM_SOURCE = r"""
    .org 0
    .long 0x00FFFE00, start
    .rept 62
    .long hang
    .endr
    .org 0x100
    .ascii "SEGA MEGA DRIVE (C)ZMBK 2024.JAN"
    .ascii "ZEMBRIK STATE TEST                              "
    .ascii "ZEMBRIK STATE TEST                              "
    .ascii "GM 00000000-00"
    .word 0
    .ascii "J               "
    .long 0, 0x3FFFF, 0xFF0000, 0xFFFFFF
    .org 0x1F0
    .ascii "JUE             "
start:
    move.w #0x2700, %sr
    move.b 0xA10001, %d0
    andi.b #0x0F, %d0
    beq.s 1f
    move.l #0x53454741, 0xA14000
1:  lea 0xC00004, %a1
    lea 0xC00000, %a0
    tst.w (%a1)
    lea regs(%pc), %a2
    moveq #23, %d1
2:  move.w (%a2)+, (%a1)
    dbra %d1, 2b
    move.w #0x8F02, (%a1)
    move.w #0x8134, (%a1)
    move.l #0x40000000, (%a1)
    lea vram(%pc), %a2
    move.w #0x7FFF, %d1
3:  move.w (%a2)+, (%a0)
    dbra %d1, 3b
    move.l #0xC0000000, (%a1)
    lea cram(%pc), %a2
    moveq #63, %d1
4:  move.w (%a2)+, (%a0)
    dbra %d1, 4b
    move.l #0x40000010, (%a1)
    lea vsram(%pc), %a2
    moveq #39, %d1
5:  move.w (%a2)+, (%a0)
    dbra %d1, 5b
    lea regs(%pc), %a2
    moveq #23, %d1
6:  move.w (%a2)+, (%a1)
    dbra %d1, 6b
hang:
    bra.s hang
    .balign 2
regs: .incbin "regs.bin"
cram: .incbin "cram.bin"
vsram: .incbin "vsram.bin"
vram: .incbin "vram.bin"
    .balign 0x40000, 0xFF
"""


def scene(seed, h40, v30, modes):
    """Registers, CRAM, VSRAM and VRAM of a scene: random tiles, both planes
    and the window filled, scrolling by `modes` (register 11), sprites of
    every size and flip linked in order, one at x = 0 after others."""
    rng = random.Random(seed)
    regs = [0x04, 0x44 | (0x08 if v30 else 0), 0x30, 0x2C, 0x07, 0x6C, 0, 0x25, 0, 0, 0xFF, modes,
            0x81 if h40 else 0x00, 0x37, 0, 2, 0x01, 0x8C, 0x00, 0, 0, 0, 0, 0]
    cram = [((i * 3 + 1) & 7) << 1 | ((i * 5 + 2) & 7) << 5 | ((i // 2 + 3) & 7) << 9 for i in range(64)]
    vram = bytearray(0x10000)
    for t in range(1, 301):
        for i in range(32):
            hi = 0 if rng.random() < 0.25 else rng.randrange(1, 16)
            lo = 0 if rng.random() < 0.25 else rng.randrange(1, 16)
            vram[t * 32 + i] = hi << 4 | lo
    for base, size in ((0xC000, 0x1000), (0xE000, 0x1000), (0xB000, 0x800)):
        for i in range(0, size, 2):
            struct.pack_into(">H", vram, base + i, rng.randrange(301) | (rng.randrange(32) << 11))
    for i in range(0, 240 * 4, 2):
        struct.pack_into(">H", vram, 0xDC00 + i, rng.randrange(1024))
    vsram = [rng.randrange(1024) for _ in range(40)]
    count = 60
    for n in range(count):
        x = rng.randrange(360) - 32
        if n == 30:
            x = -128  # a sprite at x = 0: hides the later sprites on its lines
        y = rng.randrange(260) - 32
        w, h = rng.randrange(1, 5), rng.randrange(1, 5)
        attributes = rng.randrange(1, 280) | (rng.randrange(32) << 11)
        struct.pack_into(">HBBHH", vram, 0xD800 + n * 8, (y + 128) & 0x3FF, (w - 1) << 2 | (h - 1),
                         n + 1 if n + 1 < count else 0, attributes, (x + 128) & 0x1FF)
    return regs, cram, vsram, vram


def build_rom(folder, regs, cram, vsram, vram):
    with open(os.path.join(folder, "regs.bin"), "wb") as f:
        f.write(b"".join(struct.pack(">H", 0x8000 | i << 8 | v) for i, v in enumerate(regs)))
    with open(os.path.join(folder, "cram.bin"), "wb") as f:
        f.write(b"".join(struct.pack(">H", c) for c in cram))
    with open(os.path.join(folder, "vsram.bin"), "wb") as f:
        f.write(b"".join(struct.pack(">H", v) for v in vsram))
    with open(os.path.join(folder, "vram.bin"), "wb") as f:
        f.write(bytes(vram))
    with open(os.path.join(folder, "rom.s"), "w") as f:
        f.write(ROM_SOURCE)
    subprocess.run(["m68k-linux-gnu-as", "-m68000", "-o", "rom.o", "rom.s"], cwd=folder, check=True)
    subprocess.run(["m68k-linux-gnu-ld", "-e", "0", "-Ttext=0", "--oformat", "binary", "-o", "rom.bin", "rom.o"],
                   cwd=folder, check=True)
    return os.path.join(folder, "rom.bin")


class Display:
    """A display server of its own (Xvfb), its number from -displayfd."""

    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten",
                                         "tcp"], pass_fds=[write], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number

    def close(self):
        self.process.terminate()
        self.process.wait(10)


def xdotool(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=20).stdout


def run_blastem(display, rom, work, state_format):
    """BlastEm on `rom` until its screenshot and its state are saved: the
    paths of both. A machine under load may keep BlastEm from showing its
    window in time: up to three tries."""
    for attempt in range(3):
        try:
            return run_blastem_once(display, rom, os.path.join(work, "try-%d" % attempt), state_format)
        except RuntimeError as e:
            if attempt == 2:
                raise
            print("     (%s; trying again)" % e)
    return None


def run_blastem_once(display, rom, work, state_format):
    home = os.path.join(work, "home-" + state_format)
    shots = os.path.join(work, "shots-" + state_format)
    os.makedirs(os.path.join(home, ".config", "blastem"))
    os.makedirs(shots)
    with open("/etc/blastem/default.cfg") as f:
        config = f.read()
    config = config.replace("state_format native", "state_format " + state_format)
    config = config.replace("screenshot_path $HOME", "screenshot_path " + shots)
    with open(os.path.join(home, ".config", "blastem", "blastem.cfg"), "w") as f:
        f.write(config)
    env = dict(os.environ, HOME=home, DISPLAY=display.name, SDL_AUDIODRIVER="dummy", XDG_DATA_HOME=home + "/data",
               XDG_CONFIG_HOME=home + "/.config")
    emulator = subprocess.Popen([BLASTEM, rom], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = None
        deadline = time.time() + 60
        while time.time() < deadline and emulator.poll() is None:
            for w in xdotool(env, "search", "--name", "BlastEm").split():
                title = xdotool(env, "getwindowname", w).strip()
                if "fps" in title:
                    window = w
                elif title == "BlastEm":
                    # The message box about vsync, drawn in the window: its
                    # button below the middle.
                    xdotool(env, "mousemove", "--window", w, "400", "234", "click", "1")
            if window:
                break
            time.sleep(0.5)
        if not window:
            raise RuntimeError("BlastEm showed no running window" +
                               (" (it ended, status %d)" % emulator.returncode if emulator.poll() is not None else ""))
        time.sleep(1.5)  # the ROM has loaded its scene long before
        xdotool(env, "key", "--window", window, "p")
        xdotool(env, "key", "--window", window, "grave")
        state_name = "quicksave.gst" if state_format == "gst" else "quicksave.state"
        deadline = time.time() + 20
        while time.time() < deadline:
            states = [os.path.join(d, state_name) for d, _, files in os.walk(home) if state_name in files]
            pictures = [os.path.join(shots, f) for f in os.listdir(shots) if f.endswith(".png")]
            if states and pictures:
                time.sleep(0.5)  # written whole
                return pictures[0], states[0]
            time.sleep(0.3)
        raise RuntimeError("BlastEm saved no state and screenshot")
    finally:
        emulator.kill()
        emulator.wait(10)


def compare(ours_png, shot_png):
    """The first pixel where our screen and BlastEm's active area differ, or
    None."""
    ours = Image.open(ours_png).convert("RGB")
    shot = Image.open(shot_png).convert("RGB")
    width, height = ours.size
    top = 11 if height == 224 else 1  # the active area's first line: V28 and V30
    o = ours.load()
    s = shot.load()
    for y in range(height):
        for x in range(width):
            theirs = tuple(LEVELS.get(c, -1) for c in s[x + 13, y + top])
            if theirs != o[x, y]:
                return "pixel %d,%d: ours %s, BlastEm's %s" % (x, y, o[x, y], s[x + 13, y + top])
    return None


def main():
    missing = [n for n in NEEDED if not shutil.which(n)]
    if missing:
        print("BlastEm test: missing %s" % ", ".join(missing))
        if IN_CI:
            return 1
        print("0 passed, 0 failed, 1 skipped")
        return 0
    passed = failed = 0
    work = tempfile.mkdtemp(prefix="zembrik-blastem-")
    try:
        display = Display()
    except (OSError, RuntimeError) as e:
        print("BlastEm test: no display server (%s)" % e)
        if IN_CI:
            return 1
        print("0 passed, 0 failed, 1 skipped")
        return 0
    try:
        scenes = [("H40 V28, scroll per line, 2-cell columns", scene(1, True, False, 0x07)),
                  ("H40 V28, scroll per cell", scene(2, True, False, 0x02)),
                  ("H32 V30, whole-screen scroll", scene(3, False, True, 0x00)),
                  ("H32 V28, scroll per line, 2-cell columns", scene(4, False, False, 0x07))]
        for name, (regs, cram, vsram, vram) in scenes:
            folder = os.path.join(work, "rom-%d" % (passed + failed))
            os.makedirs(folder)
            rom = build_rom(folder, regs, cram, vsram, vram)
            for state_format, format_line in (("gst", "format: GST"), ("native", "format: BlastEm")):
                label = "%s, %s state" % (name, state_format)
                try:
                    shot, state = run_blastem(display, rom, folder, state_format)
                    facts = subprocess.run([TOOL, "--state", state], capture_output=True, text=True)
                    problems = []
                    if facts.returncode != 0:
                        problems.append("--state: " + facts.stderr.strip())
                    lines = facts.stdout.splitlines()
                    if format_line not in lines:
                        problems.append("no line %r" % format_line)
                    for line in range(4):
                        want = "palette %d: " % line + " ".join("%04X" % (c & 0xEEE) for c in cram[line * 16:line * 16 + 16])
                        if want not in lines:
                            problems.append("no line %r" % want)
                    out = os.path.join(folder, "ours-%s.png" % state_format)
                    screen = subprocess.run([TOOL, "--screen", state, out], capture_output=True, text=True)
                    if screen.returncode != 0:
                        problems.append("--screen: " + screen.stderr.strip())
                    else:
                        difference = compare(out, shot)
                        if difference:
                            problems.append("the screen differs from BlastEm's at " + difference)
                except (RuntimeError, subprocess.SubprocessError, OSError) as e:
                    problems = [str(e)]
                if problems:
                    failed += 1
                    print("FAIL %s: %s" % (label, "; ".join(problems)))
                else:
                    passed += 1
                    print("ok   %s" % label)
    finally:
        display.close()
        if os.environ.get("ZEMBRIK_KEEP_BLASTEM"):  # the ROMs, states and screenshots kept to look at
            print("kept: " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
