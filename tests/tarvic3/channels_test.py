"""Random recording channels for learning (tools/diarize-eval/channels.py)."""
import array
import math
import os
import random
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "diarize-eval"))
import channels  # noqa: E402
from mixing import RATE  # noqa: E402


def vowel(seconds=0.5):
    # A 150 Hz voice with a few harmonics.
    return array.array("f", (0.3 * sum(math.sin(2 * math.pi * 150 * k * i / RATE) / k for k in range(1, 8))
                             for i in range(int(seconds * RATE))))


def read(path):
    out = array.array("f")
    with open(path, "rb") as f:
        out.frombytes(f.read())
    return out


class Channels(unittest.TestCase):
    def test_a_speaker_file_is_repeatable_and_holds_other_sessions(self):
        # The learned file must come out the same from the same packages.
        clips = [vowel() for _ in range(6)]
        with tempfile.TemporaryDirectory() as workdir:
            first, second, plain = (os.path.join(workdir, name) for name in ("a.f32", "b.f32", "c.f32"))
            channels.write_speaker_file(first, "someone", clips, 3)
            channels.write_speaker_file(second, "someone", clips, 3)
            channels.write_speaker_file(plain, "someone", clips, 0)
            heard, again, recorded = read(first), read(second), read(plain)
        self.assertEqual(heard, again)
        pause = int(0.3 * RATE)
        expected = array.array("f")
        for clip in clips:
            expected.extend(clip)
            expected.extend(array.array("f", bytes(4 * pause)))
        self.assertEqual(recorded, expected)
        self.assertNotEqual(heard, recorded)

    def test_a_channel_colours_the_voice_and_adds_a_floor(self):
        rng = random.Random(5)
        channel = channels.random_channel(rng)
        clip = vowel()
        heard = channels.apply(clip, channel, "noise")
        self.assertEqual(heard, channels.apply(clip, channel, "noise"))
        self.assertNotEqual(heard, channels.apply(clip, channel, "other noise"))
        # Level: peak at -1 dBFS less the channel's gain.
        peak = max(abs(x) for x in heard)
        self.assertAlmostEqual(20 * math.log10(peak), -1.0 - channel[1], delta=1.0)
        # Silence in, the noise floor out: far below the voice but not zero.
        quiet = channels.apply(array.array("f", bytes(4 * RATE // 2)) + clip, channel, "noise")
        floor = math.sqrt(sum(x * x for x in quiet[:RATE // 4]) / (RATE // 4))
        self.assertTrue(0 < floor < peak / 30)


if __name__ == "__main__":
    unittest.main()
