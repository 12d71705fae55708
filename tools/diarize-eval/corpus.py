#!/usr/bin/env python3
"""Synthetic conversations for measuring diarization.

Each conversation is a 16 kHz mono 16-bit WAV file plus a reference RTTM of
who speaks when. Speech comes from espeak-ng with distinct voices (variant,
pitch, speed, level); turns last 0.5 to 20 seconds, separated by pauses and
now and then overlapping the previous turn; optional pink noise underneath.
sox resamples, trims and converts. Everything follows from the seed, so the
same arguments give the same corpus.

    corpus.py <out-dir> [--set default|quick|recording]
    corpus.py <out-dir> --set speakers [--channels N]   (voices to learn from)
"""
import argparse
import array
import concurrent.futures
import json
import os
import random
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mixing import RATE, Timeline, run, sox, turn_seconds, write_mix  # noqa: E402
from channels import write_speaker_file  # noqa: E402

GENERATOR_VERSION = 4

# Distinct voices: espeak-ng voice+variant, pitch (0-99), words per minute, level in dB.
VOICES = [
    ("en-us+m1", 35, 165, -2.0),
    ("en+f2", 65, 155, -4.0),
    ("en-gb+m7", 50, 145, -1.0),
    ("en+f4", 75, 175, -3.0),
    ("en-us+m3", 25, 150, -5.0),
    ("en-gb+f1", 55, 160, -2.5),
    ("en-us+m5", 45, 180, -3.5),
    ("en+f5", 85, 150, -1.5),
]

# Voices to learn from (corpus.py --set speakers), none of them one the
# conversations use: other variants, pitches and speeds.
LEARNING_VOICES = [
    ("en+m2", 40, 160, 0.0),
    ("en-us+m4", 30, 150, 0.0),
    ("en-gb+m6", 55, 170, 0.0),
    ("en+f3", 70, 160, 0.0),
    ("en-us+Andy", 45, 155, 0.0),
    ("en+Annie", 60, 165, 0.0),
    ("en-gb+belinda", 80, 150, 0.0),
    ("en-us+john", 20, 170, 0.0),
    ("en+linda", 50, 145, 0.0),
    ("en-gb+steph", 90, 160, 0.0),
    ("en-us+david", 35, 140, 0.0),
    ("en+michel", 60, 175, 0.0),
]

WORDS = """the a of to and in is it you that he was for on are with as I his they be at one have this from
or had by word but what some we can out other were all there when up use your how said an each she which
do their time if will way about many then them write would like so these her long make thing see him two
has look more day could go come did number sound no most people my over know water than call first who
may down side been now find any new work part take get place made live where after back little only round
man year came show every good me give our under name very through just form sentence great think say help
low line differ turn cause much mean before move right boy old too same tell does set three want air well
also play small end put home read hand port large spell add even land here must big high such follow act
why ask men change went light kind off need house picture try us again animal point mother world near build
self earth father head stand own page should country found answer school grow study still learn plant cover
food sun four between state keep eye never last let thought city tree cross farm hard start might story saw
far sea draw left late run while press close night real life few north open seem together next white
children begin got walk example ease paper group always music those both mark often letter until mile river
car feet care second book carry took science eat room friend began idea fish mountain stop once base hear
horse cut sure watch color face wood main enough plain girl usual young ready above ever red list though
feel talk bird soon body dog family direct pose leave song measure door product black short numeral class
wind question happen complete ship area half rock order fire south problem piece told knew pass since top
whole king space heard best hour better true during hundred five remember step early hold west ground
interest reach fast verb sing listen six table travel less morning ten simple several vowel toward war lay
against pattern slow center love person money serve appear road map rain rule govern pull cold notice voice
unit power town fine certain fly fall lead cry dark machine note wait plan figure star box noun field rest
correct able pound done beauty drive stood contain front teach week final gave green oh quick develop ocean
warm free minute strong special mind behind clear tail produce fact street inch multiply nothing course stay
wheel full force blue object decide surface deep moon island foot system busy test record boat common gold
possible plane stead dry wonder laugh thousand ago ran check game shape equate hot miss brought heat snow
tire bring yes distant fill east paint language among""".split()

# name: list of (file stem, speakers, minutes, noise SNR in dB or None, seed)
SETS = {
    "default": [(f"two-{i:02d}", 2, 5, 25 if i % 3 == 2 else None, 100 + i) for i in range(10)]
    + [(f"three-{i:02d}", 3, 5, 25 if i % 2 else None, 200 + i) for i in range(5)]
    + [(f"four-{i:02d}", 4, 5, 25 if i % 2 else None, 300 + i) for i in range(5)]
    + [("long-three", 3, 30, None, 400)],
    "quick": [("two-00", 2, 2, None, 100), ("three-00", 3, 2, None, 200)],
    # Played through the simulated desktop and recorded in real time: short.
    "recording": [("rec-two", 2, 1, None, 500)],
    # Not conversations: one file per learning voice (see LEARNING_VOICES).
    "speakers": [],
}
LEARNING_SENTENCES = 24


def sentence(rng, words):
    parts = []
    for i in range(words):
        parts.append(rng.choice(WORDS))
        if i + 1 < words and rng.random() < 0.08:
            parts[-1] += rng.choice([",", "."])
    return " ".join(parts) + "."


def synthesize(voice, text, workdir, stem):
    """espeak-ng → 16 kHz mono float samples with leading and trailing silence trimmed."""
    name, pitch, speed, level = voice
    raw = os.path.join(workdir, stem + ".wav")
    out = os.path.join(workdir, stem + ".f32")
    run(["espeak-ng", "-v", name, "-p", str(pitch), "-s", str(speed), "-w", raw, text])
    sox(raw, "-r", str(RATE), "-c", "1", "-t", "f32", out,
        "silence", "1", "0.02", "0.5%", "reverse", "silence", "1", "0.02", "0.5%", "reverse",
        "norm", "-1", "gain", str(level))
    samples = array.array("f")
    with open(out, "rb") as f:
        samples.frombytes(f.read())
    return samples


def conversation(out_dir, stem, speakers, minutes, snr, seed):
    rng = random.Random(seed)
    voices = rng.sample(VOICES, speakers)
    labels = [f"spk{i}" for i in range(speakers)]
    target = minutes * 60.0
    turns = []  # (start seconds, speaker index, samples)
    timeline = Timeline(rng)
    previous = None
    with tempfile.TemporaryDirectory() as workdir:
        while timeline.cursor < target:
            speaker = rng.choice([s for s in range(speakers) if s != previous])
            seconds = min(turn_seconds(rng), target - timeline.cursor + 0.5)
            words = max(1, round(seconds * voices[speaker][2] / 60.0))
            samples = synthesize(voices[speaker], sentence(rng, words), workdir, f"t{len(turns)}")
            if not samples:
                continue
            turns.append((timeline.place(len(samples) / RATE), speaker, samples))
            previous = speaker

        write_mix(os.path.join(out_dir, stem + ".wav"), [(start, samples) for start, _, samples in turns],
                  timeline.cursor + 0.5, snr, workdir)

    with open(os.path.join(out_dir, stem + ".rttm"), "w") as f:
        for start, speaker, samples in turns:
            f.write(f"SPEAKER {stem} 1 {start:.3f} {len(samples) / RATE:.3f} <NA> <NA> {labels[speaker]} <NA> <NA>\n")
    return stem


def learning_voice_file(out_dir, voice, channels):
    """About a minute of one learning voice, raw float32, like voices.py's speaker files."""
    rng = random.Random(f"learning/{voice[0]}")
    with tempfile.TemporaryDirectory() as workdir:
        clips = [synthesize(voice, sentence(rng, rng.randint(4, 12)), workdir, f"s{i}")
                 for i in range(LEARNING_SENTENCES)]
    name = "espeak-" + voice[0].replace("+", "-")
    write_speaker_file(os.path.join(out_dir, name + ".f32"), name, [c for c in clips if c], channels)
    return name


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out_dir")
    parser.add_argument("--set", default="default", choices=sorted(SETS))
    parser.add_argument("--channels", type=int, default=0,
                        help="speakers set: random recording channels per voice besides its own")
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)
    stamp = os.path.join(args.out_dir, "corpus.json")
    wanted = {"version": GENERATOR_VERSION, "set": args.set, "files": [c[0] for c in SETS[args.set]]}
    if args.set == "speakers":
        wanted.update(voices=[v[0] for v in LEARNING_VOICES], channels=args.channels)
    try:
        with open(stamp) as f:
            if json.load(f) == wanted:
                return 0
    except (OSError, ValueError):
        pass
    with concurrent.futures.ProcessPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(conversation, args.out_dir, *c) for c in SETS[args.set]]
        if args.set == "speakers":
            futures = [pool.submit(learning_voice_file, args.out_dir, v, args.channels) for v in LEARNING_VOICES]
        for future in futures:
            print("corpus:", future.result(), file=sys.stderr)
    with open(stamp, "w") as f:
        json.dump(wanted, f)
    return 0


if __name__ == "__main__":
    sys.exit(main())
