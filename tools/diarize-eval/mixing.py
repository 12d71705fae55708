"""How the evaluation conversations are laid out and mixed, shared by the
synthetic corpus (corpus.py) and the real-voice one (voices.py): turn
lengths, where each turn starts (pauses, now and then an overlap with the end
of the previous turn), and the sum of the placed turns as a 16-bit WAV file.

Every sox call runs in repeatable mode: its dither (and pink noise) is
otherwise seeded at random, so the low bits of every file, the quiet frames
a speech detector sees, changed from one build of the corpus to the next.
"""
import array
import math
import os
import subprocess

RATE = 16000
OVERLAP_SHARE = 0.12  # turns that start before the previous one has ended


def run(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def sox(*args):
    run(["sox", "-R", *args])


def turn_seconds(rng):
    # Log-uniform between 0.5 and 20 s: many short turns, some long monologues.
    return math.exp(rng.uniform(math.log(0.5), math.log(20.0)))


class Timeline:
    """Start times of consecutive turns: a pause of 0.2-1.5 s after a turn
    (none one time in ten), and OVERLAP_SHARE of the turns overlapping the end
    of the previous one by up to a second (at most half of it)."""

    def __init__(self, rng, start=0.5):
        self.rng = rng
        self.cursor = start
        self.last = None  # (start, seconds) of the previous turn

    def place(self, seconds, steps_per_second=None):
        """Start of the next turn, lasting `seconds`, rounded to 1/steps_per_second when given."""
        rng = self.rng
        start = self.cursor
        if self.last is not None and rng.random() < OVERLAP_SHARE:
            prev_start, prev_seconds = self.last
            start = max(prev_start + prev_seconds / 2, self.cursor - rng.uniform(0.2, 1.0))
        if steps_per_second:
            start = round(start * steps_per_second) / steps_per_second
        self.last = (start, seconds)
        self.cursor = start + seconds + (rng.uniform(0.2, 1.5) if rng.random() > 0.1 else 0.0)
        return start


def write_mix(wav, placed, seconds, snr, workdir):
    """Sums (start seconds, samples) into one 16-bit WAV file of `seconds`,
    with pink noise `snr` dB below the speech level when snr is not None."""
    total = int(seconds * RATE)
    mix = array.array("f", bytes(4 * total))
    written = 0
    for start, samples in sorted(placed, key=lambda p: p[0]):
        begin = int(round(start * RATE))
        samples = samples[:max(0, total - begin)]
        end = begin + len(samples)
        # Add where an earlier piece already wrote, copy the rest (fast).
        shared = max(0, min(written, end) - begin)
        for i in range(shared):
            mix[begin + i] += samples[i]
        mix[begin + shared:end] = samples[shared:]
        written = max(written, end)
    raw = os.path.join(workdir, "mix.f32")
    with open(raw, "wb") as f:
        mix.tofile(f)
    if snr is None:
        sox("-t", "f32", "-r", str(RATE), "-c", "1", raw, "-b", "16", wav)
    else:
        # Pink noise SNR dB below the speech level (speech peaks sit near -3 dBFS).
        noise = os.path.join(workdir, "noise.wav")
        sox("-n", "-r", str(RATE), "-c", "1", "-b", "16", noise, "synth", str(total / RATE),
            "pinknoise", "vol", str(10 ** ((-12 - snr) / 20.0)))
        sox("-m", "-t", "f32", "-r", str(RATE), "-c", "1", raw, noise, "-b", "16", wav)
