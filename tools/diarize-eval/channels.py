"""Random recording channels: what a microphone and a room do to a voice.

Every klettres-data speaker was recorded in one session, so what tells the
development speakers apart is partly their microphones and rooms. Passing
each speaker's clips through several random channels puts that variation
inside every speaker, where a learned speaker transform must ignore it.

A channel is a short chain of sox effects (a high-pass and a low-pass
corner, a spectral tilt, two or three peaks or dips, now and then a small
room) plus a level and a noise floor. Nothing changes the pitch or the
formants: those belong to the voice. Everything follows from the random
generator given, and sox runs in repeatable mode, so the same seed gives the
same samples.
"""
import array
import os
import random
import tempfile

from mixing import RATE, sox


def random_channel(rng):
    """A channel: (sox effects after the clip's own trim and level, gain dB, noise dB below the peak)."""
    effects = ["highpass", f"{rng.uniform(50, 300):.0f}", "lowpass", f"{rng.uniform(3500, 7800):.0f}"]
    effects += ["bass", f"{rng.uniform(-6, 6):.1f}", "treble", f"{rng.uniform(-6, 6):.1f}"]
    for _ in range(rng.randint(2, 3)):
        effects += ["equalizer", f"{2 ** rng.uniform(7.5, 12.5):.0f}", f"{rng.uniform(0.5, 2.0):.2f}o",
                    f"{rng.uniform(-8, 8):.1f}"]
    if rng.random() < 0.5:
        # A small room: some reverberance, damped highs, no pre-delay.
        effects += ["reverb", f"{rng.uniform(10, 50):.0f}", "50", f"{rng.uniform(10, 60):.0f}"]
    effects += ["norm", "-1"]
    return effects, rng.uniform(0.0, 10.0), rng.uniform(35.0, 55.0)


def apply(samples, channel, seed):
    """The samples (16 kHz float) as heard through the channel; seed draws its noise."""
    effects, gain_db, noise_db = channel
    with tempfile.TemporaryDirectory() as workdir:
        raw, out = os.path.join(workdir, "in.f32"), os.path.join(workdir, "out.f32")
        with open(raw, "wb") as f:
            samples.tofile(f)
        sox("-t", "f32", "-r", str(RATE), "-c", "1", raw, "-t", "f32", out, *effects, "gain", f"{-gain_db:.1f}")
        heard = array.array("f")
        with open(out, "rb") as f:
            heard.frombytes(f.read())
    # White noise under the peak (-1 dBFS before the gain).
    sigma = 10 ** ((-1.0 - gain_db - noise_db) / 20.0)
    noise = random.Random(seed)
    return array.array("f", (x + noise.gauss(0.0, sigma) for x in heard))


def write_speaker_file(path, name, clips, channels):
    """One speaker's clips with 0.3 s pauses as raw float32. With channels,
    each clip is heard as recorded or through one of that many random
    channels of this speaker's, so that the file holds several sessions."""
    rng = random.Random(f"channels/{name}")
    drawn = [random_channel(rng) for _ in range(channels)]
    samples = array.array("f")
    for i, clip in enumerate(clips):
        which = rng.randrange(channels + 1) if channels else 0
        samples.extend(clip if which == 0 else apply(clip, drawn[which - 1], f"noise/{name}/{i}"))
        samples.extend(array.array("f", bytes(4 * int(0.3 * RATE))))
    with open(path, "wb") as f:
        samples.tofile(f)
