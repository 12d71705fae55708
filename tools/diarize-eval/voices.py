#!/usr/bin/env python3
"""Conversations of real human voices, for developing and measuring diarization.

The recordings come from two Debian packages (scripts/install-deps installs
them): klettres-data, where each language's letters and syllables were
recorded by one person, and pocketsphinx-testdata (an audiobook reader and a
card-game speaker). About a third of the speakers is held out: the "heldout"
set is made of them only, the "dev" set and the per-speaker files (what
parameters are learned from) of the others only. Two splits exist (--split):
"first", a third drawn at random, which left both continuous-speech
speakers held out and dev with syllables only, and "second" (the default),
one continuous-speech speaker on each side.

Conversations are assembled like the synthetic ones (corpus.py): turns of one
or several clips of one speaker, pauses between turns, now and then an
overlap, a level per speaker. The reference RTTM covers voiced audio only:
a turn's segments are its 10 ms frames within 35 dB of the clip's loudest,
with pauses of up to 0.3 s bridged, so longer pauses inside a turn are not
speech. Everything follows from the seeds, so the same packages give the
same files.

    voices.py <out-dir> --set dev|heldout|speakers [--split first|second] [--channels N]
"""
import argparse
import array
import concurrent.futures
import glob
import json
import math
import os
import random
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mixing import RATE, Timeline, sox, turn_seconds, write_mix  # noqa: E402
from channels import write_speaker_file  # noqa: E402

GENERATOR_VERSION = 2
KLETTRES = "/usr/share/klettres"
POCKETSPHINX = "/usr/share/pocketsphinx/test/data"
LANGUAGES = ["ar", "cs", "da", "de", "en", "en_GB", "es", "fr", "he", "hu", "it", "lt", "ml", "nb", "nds", "nl",
             "pt_BR", "ru", "tn", "uk"]
CONTINUOUS = ["cards", "librivox"]  # continuous speech; the klettres speakers say letters and syllables
# Speakers never used to learn or tune. The first split drew a third of them
# with a fixed seed; both continuous-speech speakers fell into it, so what was
# tuned on dev (syllables only) met another kind of speech when held out.
# The second keeps one continuous-speech speaker on each side (the held-out
# one drawn with the same seed) and the first split's held-out syllable
# speakers, so that no held-out speaker was ever tuned on: 6 of 22.
FIRST_HELD_OUT = sorted(random.Random(19).sample(sorted(LANGUAGES + CONTINUOUS), 7))
SECOND_HELD_OUT = sorted([random.Random(19).choice(CONTINUOUS)] + [s for s in FIRST_HELD_OUT if s not in CONTINUOUS])
SPLITS = {"first": FIRST_HELD_OUT, "second": SECOND_HELD_OUT}

FRAME = RATE // 100
VOICED_DB = 35.0       # a frame within this of the clip's loudest frame is voiced
BRIDGED_PAUSE = 0.3    # shorter pauses inside a turn stay in its segment


def speakers():
    return sorted(LANGUAGES + CONTINUOUS)


def sources(speaker):
    if speaker == "librivox":
        return sorted(glob.glob(f"{POCKETSPHINX}/librivox/*.wav"))
    if speaker == "cards":
        return sorted(glob.glob(f"{POCKETSPHINX}/cards/*.wav"))
    return sorted(glob.glob(f"{KLETTRES}/{speaker}/*/*.ogg"))


def load_clip(path):
    """16 kHz mono float samples, ends trimmed, peak at -1 dBFS."""
    with tempfile.TemporaryDirectory() as workdir:
        out = os.path.join(workdir, "clip.f32")
        sox(path, "-r", str(RATE), "-c", "1", "-t", "f32", out,
            "silence", "1", "0.02", "0.5%", "reverse", "silence", "1", "0.02", "0.5%", "reverse", "norm", "-1")
        samples = array.array("f")
        with open(out, "rb") as f:
            samples.frombytes(f.read())
    return samples, voiced_frames(samples)


def voiced_frames(samples):
    """Per 10 ms frame: voiced (within VOICED_DB of the loudest frame)."""
    levels = []
    for i in range(0, len(samples) - FRAME + 1, FRAME):
        energy = sum(x * x for x in samples[i:i + FRAME]) / FRAME
        levels.append(10 * math.log10(energy + 1e-12))
    top = max(levels, default=-120.0)
    return [level > top - VOICED_DB for level in levels]


def load_clips(pool, executor):
    """speaker → [(samples, voiced frames)], clips shorter than 0.2 s left out."""
    paths = [(speaker, path) for speaker in pool for path in sources(speaker)]
    clips = {speaker: [] for speaker in pool}
    for (speaker, _), clip in zip(paths, executor.map(load_clip, [p for _, p in paths], chunksize=8)):
        if len(clip[0]) >= RATE // 5:
            clips[speaker].append(clip)
    return clips


def segments(voiced, start):
    """Voiced frames → [begin, end) seconds, pauses up to BRIDGED_PAUSE bridged."""
    out = []
    for i, v in enumerate(voiced):
        if not v:
            continue
        t = start + i / 100.0
        if out and t - out[-1][1] <= BRIDGED_PAUSE:
            out[-1][1] = t + 0.01
        else:
            out.append([t, t + 0.01])
    return out


def conversation(out_dir, stem, names, minutes, seed, clips):
    rng = random.Random(seed)
    count = len(names)
    gains = [10 ** (-rng.uniform(0.0, 10.0) / 20.0) for _ in names]
    target = minutes * 60.0
    placed, truth = [], []  # (start, samples); (speaker index, voiced frames at 10 ms, start)
    timeline, previous = Timeline(rng), None
    while timeline.cursor < target:
        speaker = rng.choice([s for s in range(count) if s != previous])
        want = min(turn_seconds(rng), target - timeline.cursor + 0.5)
        samples, voiced = array.array("f"), []
        while len(samples) < want * RATE:
            clip, clip_voiced = rng.choice(clips[names[speaker]])
            if samples:
                pause = int(rng.uniform(0.1, 0.7) * 100) * FRAME
                samples.extend(array.array("f", bytes(4 * pause)))
                voiced.extend([False] * (pause // FRAME))
            samples.extend(clip[:len(clip_voiced) * FRAME])
            voiced.extend(clip_voiced)
        level = gains[speaker] * 10 ** (rng.uniform(-2.0, 2.0) / 20.0)
        samples = array.array("f", (x * level for x in samples))
        # On the 10 ms grid of the voiced frames.
        start = timeline.place(len(samples) / RATE, steps_per_second=100)
        placed.append((start, samples))
        truth.append((speaker, voiced, start))
        previous = speaker

    with tempfile.TemporaryDirectory() as workdir:
        write_mix(os.path.join(out_dir, stem + ".wav"), placed, timeline.cursor + 0.5, None, workdir)
    with open(os.path.join(out_dir, stem + ".rttm"), "w") as f:
        for speaker, voiced, start in truth:
            for begin, end in segments(voiced, start):
                f.write(f"SPEAKER {stem} 1 {begin:.3f} {end - begin:.3f} <NA> <NA> {names[speaker]} <NA> <NA>\n")
    return stem


def speaker_file(out_dir, name, clips, channels):
    """All clips of one speaker, raw float32: what parameters are learned from."""
    write_speaker_file(os.path.join(out_dir, name + ".f32"), name, [clip for clip, _ in clips], channels)
    return name


# name: (speaker pool, list of (file stem, speakers, minutes, seed))
SETS = {
    "dev": ("dev", [(f"dev-two-{i:02d}", 2, 3.5, 600 + i) for i in range(6)]
            + [(f"dev-three-{i:02d}", 3, 3.5, 700 + i) for i in range(4)]
            + [(f"dev-four-{i:02d}", 4, 3.5, 800 + i) for i in range(4)]),
    "heldout": ("heldout", [(f"real-two-{i:02d}", 2, 3.5, 900 + i) for i in range(4)]
                + [(f"real-three-{i:02d}", 3, 3.5, 1000 + i) for i in range(3)]
                + [(f"real-four-{i:02d}", 4, 3.5, 1100 + i) for i in range(3)]),
    "speakers": ("dev", []),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out_dir")
    parser.add_argument("--set", required=True, choices=sorted(SETS))
    parser.add_argument("--split", default="second", choices=sorted(SPLITS))
    parser.add_argument("--channels", type=int, default=0,
                        help="speakers set: random recording channels per speaker besides its own")
    parser.add_argument("--jobs", type=int, default=8)
    args = parser.parse_args()
    pool_name, files = SETS[args.set]
    held_out = SPLITS[args.split]
    pool = [s for s in speakers() if (s in held_out) == (pool_name == "heldout")]
    os.makedirs(args.out_dir, exist_ok=True)
    stamp = os.path.join(args.out_dir, "voices.json")
    wanted = {"version": GENERATOR_VERSION, "set": args.set, "files": [c[0] for c in files], "pool": pool}
    if args.channels:
        wanted["channels"] = args.channels
    try:
        with open(stamp) as f:
            if json.load(f) == wanted:
                return 0
    except (OSError, ValueError):
        pass
    with concurrent.futures.ProcessPoolExecutor(max_workers=args.jobs) as executor:
        clips = load_clips(pool, executor)
        if args.set == "speakers":
            futures = [executor.submit(speaker_file, args.out_dir, name, clips[name], args.channels) for name in pool]
        else:
            futures = []
            for stem, count, minutes, seed in files:
                names = random.Random(seed).sample(pool, count)
                futures.append(executor.submit(conversation, args.out_dir, stem, names, minutes, seed,
                                               {n: clips[n] for n in names}))
        for future in futures:
            print("voices:", future.result(), file=sys.stderr)
    with open(stamp, "w") as f:
        json.dump(wanted, f)
    return 0


if __name__ == "__main__":
    sys.exit(main())
