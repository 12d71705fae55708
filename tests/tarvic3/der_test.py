"""The DER scorer of tools/diarize-eval against cases worked out by hand."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "diarize-eval"))
import der  # noqa: E402


class DiarizationErrorRate(unittest.TestCase):
    def check(self, reference, hypothesis, collar, missed, false_alarm, confusion, total):
        result = der.score(reference, hypothesis, collar=collar)
        self.assertAlmostEqual(result["total"], total, places=6)
        self.assertAlmostEqual(result["missed"], missed, places=6)
        self.assertAlmostEqual(result["false_alarm"], false_alarm, places=6)
        self.assertAlmostEqual(result["confusion"], confusion, places=6)
        self.assertAlmostEqual(result["der"], (missed + false_alarm + confusion) / total, places=6)
        return result

    def test_hand_computed_cases(self):
        cases = [
            # name, reference, hypothesis, collar, missed, false alarm, confusion, scored reference time
            ("labels differ, turns equal", [(0, 10, "A"), (12, 20, "B")], [(0, 10, "7"), (12, 20, "3")], 0, 0, 0, 0, 18),
            ("late start and extra tail", [(0, 10, "A")], [(1, 12, "X")], 0, 1, 2, 0, 10),
            ("one voice for two speakers", [(0, 10, "A"), (10, 20, "B")], [(0, 20, "X")], 0, 0, 0, 10, 20),
            ("overlap heard as one voice", [(0, 10, "A"), (5, 10, "B")], [(0, 10, "X")], 0, 5, 0, 0, 15),
            ("boundary error inside the collar", [(0, 10, "A")], [(0.2, 9.8, "X")], 0.25, 0, 0, 0, 9.5),
            ("boundary error without collar", [(0, 10, "A")], [(0.2, 9.8, "X")], 0, 0.4, 0, 0, 10),
            ("nothing found", [(0, 4, "A"), (2, 6, "B")], [], 0, 8, 0, 0, 8),
        ]
        for name, reference, hypothesis, collar, missed, false_alarm, confusion, total in cases:
            with self.subTest(name):
                self.check(reference, hypothesis, collar, missed, false_alarm, confusion, total)

    def test_mapping_is_optimal_not_greedy(self):
        # Overlaps: X with A 10 s, X with B 9 s, Y with A 8 s. Greedy (X→A) keeps
        # 10 s correct; the optimal X→B, Y→A keeps 17 s, so confusion is 27 − 17.
        reference = [(0, 18, "A"), (18, 27, "B")]
        hypothesis = [(8, 27, "X"), (0, 8, "Y")]
        result = self.check(reference, hypothesis, 0, 0, 0, 10, 27)
        self.assertEqual(result["mapping"], {"X": "B", "Y": "A"})

    def test_window_scores_only_its_frames(self):
        reference = [(0, 10, "A"), (10, 20, "B")]
        hypothesis = [(0, 10, "1"), (10, 20, "0")]
        self.assertEqual(der.score(reference, hypothesis, collar=0, begin=0, end=10)["mapping"], {"1": "A"})
        self.assertEqual(der.score(reference, hypothesis, collar=0, begin=10, end=20)["mapping"], {"0": "B"})

    def test_reads_rttm_and_diarize_output(self):
        line = 'SPEAKER conv 1 1.500 2.250 <NA> <NA> spk0 <NA> <NA>\n'
        path = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"der-test-{os.getpid()}.rttm")
        with open(path, "w") as f:
            f.write(line)
        try:
            self.assertEqual(der.read_rttm(path), [(1.5, 3.75, "spk0")])
        finally:
            os.remove(path)
        self.assertEqual(der.turns_from_json('{"turns":[{"start":0.48,"end":2.00,"speaker":1}]}'), [(0.48, 2.0, "1")])


if __name__ == "__main__":
    unittest.main()
