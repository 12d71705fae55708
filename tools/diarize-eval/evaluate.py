#!/usr/bin/env python3
"""Runs the diarize command over a corpus and prints a table of DER, speaker
counts and speed.

    evaluate.py --corpus <dir> --models <dir> --diarize <program> [<program args>…]

Every <name>.wav with a <name>.rttm beside it is diarized as
`<program> [args] diarize-style <name>.wav <models>` (the program gets the
audio path and the models directory as its last two arguments) on one core,
and scored with a 0.25 s collar. For conversations of 20 minutes or more, the
speaker mapping of the first and of the last five minutes are compared: a
column that changed speaker shows as a swap. Extra files can be passed with
--extra <label>=<path>=<rttm> (a recording of a corpus file, say).
"""
import argparse
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import der  # noqa: E402


def diarize(command, audio, models):
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    started = time.monotonic()
    process = subprocess.Popen(["taskset", "-c", "0"] + command + [audio, models], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=env)
    out, err = process.communicate()
    seconds = time.monotonic() - started
    if process.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} {audio}: exit {process.returncode}: {err.decode().strip()}")
    return der.turns_from_json(out.decode()), seconds


def audio_seconds(reference):
    return max(t[1] for t in reference)


def evaluate(name, audio, rttm, command, models):
    reference = der.read_rttm(rttm)
    hypothesis, seconds = diarize(command, audio, models)
    duration = float(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", audio],
                                    capture_output=True, text=True, check=True).stdout)
    result = der.score(reference, hypothesis)
    row = {
        "name": name,
        "minutes": duration / 60,
        "ref_speakers": len({t[2] for t in reference}),
        "found": len({t[2] for t in hypothesis}),
        "der": result["der"],
        "missed": result["missed"] / result["total"] if result["total"] else 0,
        "false_alarm": result["false_alarm"] / result["total"] if result["total"] else 0,
        "confusion": result["confusion"] / result["total"] if result["total"] else 0,
        "rtf": seconds / duration,
        "swaps": None,
    }
    if duration >= 20 * 60:
        head = der.score(reference, hypothesis, begin=0, end=300)["mapping"]
        tail = der.score(reference, hypothesis, begin=duration - 300, end=duration)["mapping"]
        row["swaps"] = sum(1 for column, speaker in head.items() if column in tail and tail[column] != speaker)
        row["mapping_head"], row["mapping_tail"] = head, tail
    return row


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--models", required=True)
    parser.add_argument("--extra", action="append", default=[])
    parser.add_argument("--json", help="also write the rows here")
    parser.add_argument("--diarize", nargs=argparse.REMAINDER, required=True)
    args = parser.parse_args()

    jobs = []
    for file in sorted(os.listdir(args.corpus)):
        if file.endswith(".wav") and os.path.exists(os.path.join(args.corpus, file[:-4] + ".rttm")):
            jobs.append((file[:-4], os.path.join(args.corpus, file), os.path.join(args.corpus, file[:-4] + ".rttm"),
                         False))
    for extra in args.extra:
        label, audio, rttm = extra.split("=", 2)
        jobs.append((label, audio, rttm, True))

    rows = []
    header = f"{'conversation':<22}{'min':>6}{'spk':>5}{'found':>7}{'DER%':>8}{'miss%':>8}{'FA%':>7}{'conf%':>7}{'RTF':>9}  swaps"
    print(header)
    print("-" * len(header))
    for name, audio, rttm, extra in jobs:
        row = evaluate(name, audio, rttm, args.diarize, args.models)
        row["extra"] = extra
        rows.append(row)
        swaps = "" if row["swaps"] is None else str(row["swaps"])
        print(f"{row['name']:<22}{row['minutes']:>6.1f}{row['ref_speakers']:>5}{row['found']:>7}"
              f"{100 * row['der']:>8.1f}{100 * row['missed']:>8.1f}{100 * row['false_alarm']:>7.1f}"
              f"{100 * row['confusion']:>7.1f}{row['rtf']:>9.4f}  {swaps}", flush=True)

    print("-" * len(header))
    # Group figures are over the corpus; extra rows (copies, takes) stand alone.
    for label, wanted in (("2 speakers", lambda r: r["ref_speakers"] == 2 and r["minutes"] < 20 and not r["extra"]),
                          ("3-4 speakers", lambda r: r["ref_speakers"] >= 3 and r["minutes"] < 20 and not r["extra"])):
        group = [r for r in rows if wanted(r)]
        if group:
            mean = sum(r["der"] for r in group) / len(group)
            right = sum(1 for r in group if r["found"] == r["ref_speakers"])
            print(f"{label:<14} mean DER {100 * mean:5.1f}%   speaker count right {right}/{len(group)}")
    corpus = [r for r in rows if r["minutes"] < 20 and not r["extra"]]
    if corpus:
        mean = sum(r["der"] for r in corpus) / len(corpus)
        right = sum(1 for r in corpus if r["found"] == r["ref_speakers"])
        off = max(abs(r["found"] - r["ref_speakers"]) for r in corpus)
        print(f"{'all':<14} mean DER {100 * mean:5.1f}%   speaker count right {right}/{len(corpus)}, at most {off} off")
    total_audio = sum(r["minutes"] * 60 for r in rows)
    total_time = sum(r["rtf"] * r["minutes"] * 60 for r in rows)
    if total_audio:
        print(f"speed: {total_time:.1f} s for {total_audio / 60:.1f} min of audio, real-time factor "
              f"{total_time / total_audio:.4f} (one hour ≈ {3600 * total_time / total_audio:.1f} s)")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(rows, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
