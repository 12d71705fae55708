#!/usr/bin/env python3
"""Diarization error rate.

Reference and hypothesis are lists of turns (start, end, speaker). Time is
scored in 10 ms frames; frames within `collar` seconds of a reference turn's
start or end are not scored. Per scored frame with R reference and H
hypothesis speakers active, and C of the hypothesis speakers mapped onto an
active reference speaker:
    missed = max(0, R - H), false alarm = max(0, H - R),
    confusion = min(R, H) - C,
and DER = (missed + false alarm + confusion) / total reference speaker time.
The mapping of hypothesis to reference speakers is one-to-one and chosen to
maximise the time both are active together (the optimal mapping).

    der.py <reference.rttm> <hypothesis.rttm|turns.json>
"""
import json
import sys

STEP = 0.01


def read_rttm(path):
    turns = []
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 8 and fields[0] == "SPEAKER":
                start, duration = float(fields[3]), float(fields[4])
                turns.append((start, start + duration, fields[7]))
    return turns


def turns_from_json(text):
    """The line "diarize" prints: {"turns":[{"start","end","speaker"}…]}."""
    return [(t["start"], t["end"], str(t["speaker"])) for t in json.loads(text)["turns"]]


def _frame(seconds):
    return int(round(seconds / STEP))


def _activity(turns, labels, frames):
    """Per frame, a bit mask of the active speakers (bit i = labels[i])."""
    index = {label: i for i, label in enumerate(labels)}
    active = [0] * frames
    for start, end, speaker in turns:
        bit = 1 << index[speaker]
        for t in range(max(0, _frame(start)), min(frames, _frame(end))):
            active[t] |= bit
    return active


def optimal_mapping(overlap, n_ref, n_hyp):
    """One-to-one hypothesis → reference mapping maximising the summed overlap
    (overlap[h][r] frames). Dynamic programme over subsets of reference speakers."""
    best = {0: (0, ())}
    for h in range(n_hyp):
        following = {}
        for used, (score, pairs) in best.items():
            options = [(used, score, pairs)]
            for r in range(n_ref):
                if not used & (1 << r) and overlap[h][r] > 0:
                    options.append((used | (1 << r), score + overlap[h][r], pairs + ((h, r),)))
            for key, value, chosen in options:
                if key not in following or following[key][0] < value:
                    following[key] = (value, chosen)
        best = following
    score, pairs = max(best.values(), key=lambda item: item[0])
    return dict(pairs), score


def score(reference, hypothesis, collar=0.25, begin=None, end=None):
    """Scores `hypothesis` against `reference` (lists of (start, end, speaker)).
    `begin`/`end` (seconds) restrict scoring to a window. Returns a dict with
    seconds of "total", "missed", "false_alarm", "confusion", the "der"
    fraction and the chosen "mapping" (hypothesis label → reference label)."""
    ref_labels = sorted({t[2] for t in reference})
    hyp_labels = sorted({t[2] for t in hypothesis})
    last = max([t[1] for t in reference] + [t[1] for t in hypothesis] + [0.0])
    frames = _frame(last) + 1
    ref = _activity(reference, ref_labels, frames)
    hyp = _activity(hypothesis, hyp_labels, frames)

    scored = [True] * frames
    half = _frame(collar)
    for start, stop, _ in reference:
        for edge in (_frame(start), _frame(stop)):
            for t in range(max(0, edge - half), min(frames, edge + half)):
                scored[t] = False
    first = 0 if begin is None else max(0, _frame(begin))
    limit = frames if end is None else min(frames, _frame(end))

    n_ref, n_hyp = len(ref_labels), len(hyp_labels)
    overlap = [[0] * n_ref for _ in range(n_hyp)]
    total = missed = false_alarm = 0
    pairs = {}
    for t in range(first, limit):
        if not scored[t]:
            continue
        r, h = ref[t], hyp[t]
        nr, nh = bin(r).count("1"), bin(h).count("1")
        total += nr
        missed += max(0, nr - nh)
        false_alarm += max(0, nh - nr)
        if r and h:
            pairs[(r, h)] = pairs.get((r, h), 0) + 1
    for (r, h), count in pairs.items():
        for i in range(n_hyp):
            if h >> i & 1:
                for j in range(n_ref):
                    if r >> j & 1:
                        overlap[i][j] += count
    mapping, correct = optimal_mapping(overlap, n_ref, n_hyp)
    both = sum(min(bin(r).count("1"), bin(h).count("1")) * count for (r, h), count in pairs.items())
    confusion = both - correct
    return {
        "total": total * STEP,
        "missed": missed * STEP,
        "false_alarm": false_alarm * STEP,
        "confusion": confusion * STEP,
        "der": (missed + false_alarm + confusion) / total if total else 0.0,
        "mapping": {hyp_labels[h]: ref_labels[r] for h, r in mapping.items()},
    }


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    reference = read_rttm(sys.argv[1])
    with open(sys.argv[2]) as f:
        text = f.read()
    hypothesis = turns_from_json(text) if text.lstrip().startswith("{") else read_rttm(sys.argv[2])
    result = score(reference, hypothesis)
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main())
