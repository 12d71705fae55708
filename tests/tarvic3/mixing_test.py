"""How the evaluation corpora lay out and mix their turns (tools/diarize-eval/mixing.py)."""
import array
import os
import random
import sys
import tempfile
import unittest
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "diarize-eval"))
import mixing  # noqa: E402


def samples(path):
    with wave.open(path) as f:
        out = array.array("h")
        out.frombytes(f.readframes(f.getnframes()))
        return out


class Mixing(unittest.TestCase):
    def test_the_same_turns_give_the_same_bytes(self):
        # sox dithers and makes noise from a random seed unless told otherwise:
        # the quiet frames of a corpus then changed with every build.
        tone = array.array("f", (0.3 if (i // 20) % 2 else -0.3 for i in range(mixing.RATE)))
        with tempfile.TemporaryDirectory() as workdir:
            files = []
            for name in ("a.wav", "b.wav"):
                path = os.path.join(workdir, name)
                mixing.write_mix(path, [(0.5, tone), (1.0, tone)], 3.0, 25, workdir)
                files.append(path)
            first, second = (samples(path) for path in files)
        self.assertEqual(len(first), 3 * mixing.RATE)
        self.assertEqual(first, second)
        # The overlap sums both turns; the tail has the noise only.
        overlap = max(abs(x) for x in first[int(1.2 * mixing.RATE):int(1.4 * mixing.RATE)])
        alone = max(abs(x) for x in first[int(0.6 * mixing.RATE):int(0.9 * mixing.RATE)])
        tail = max(abs(x) for x in first[int(2.2 * mixing.RATE):])
        self.assertGreater(overlap, 1.8 * alone)
        self.assertTrue(0 < tail < alone / 20)

    def test_turns_overlap_at_most_half_of_the_previous_turn(self):
        timeline = mixing.Timeline(random.Random(3))
        previous = None
        overlaps = 0
        for i in range(2000):
            seconds = 0.5 + (i % 7)
            start = timeline.place(seconds, steps_per_second=100)
            self.assertAlmostEqual(start * 100, round(start * 100), places=6)
            if previous is not None:
                prev_start, prev_seconds = previous
                self.assertGreaterEqual(start, prev_start + prev_seconds / 2 - 0.005)
                overlaps += start < prev_start + prev_seconds
            previous = (start, seconds)
        self.assertGreater(overlaps, 0)


if __name__ == "__main__":
    unittest.main()
