#!/usr/bin/env python3
"""Records a conversation through the helper's "record" command on the
simulated desktop: the world's system output plays the WAV file, the
microphone plays silence (or --mic <wav>). Recording runs in real time and is
stopped, with the line "stop", once the file has played through.

    record.py --helper <orvik_helper> --wav <conversation.wav> --out <take.m4a> [--mic <wav>]
"""
import argparse
import json
import os
import subprocess
import sys
import threading
import time
import wave


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--helper", required=True)
    parser.add_argument("--wav", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--mic")
    args = parser.parse_args()

    with wave.open(args.wav) as w:
        seconds = w.getnframes() / w.getframerate()
    mic = {"kind": "wav", "path": os.path.abspath(args.mic)} if args.mic else {"kind": "silence"}
    world = {"audio": {
        "devices": [
            {"uid": "out", "name": "Speakers", "output": True, "rate": 48000},
            {"uid": "mic", "name": "Built-in Microphone", "inputs": [1], "rate": 48000, "source": mic},
        ],
        "defaultInput": "mic", "defaultOutput": "out",
        "system": {"kind": "wav", "path": os.path.abspath(args.wav)},
        "permission": {"preflight": 0, "answer": 0},
    }}
    world_file = args.out + ".world.json"
    with open(world_file, "w") as f:
        json.dump(world, f)

    env = dict(os.environ, ORVIK_SIM_WORLD=world_file)
    process = subprocess.Popen([args.helper, "record", args.out], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=env, text=True)
    errors = []
    threading.Thread(target=lambda: errors.extend(process.stderr), daemon=True).start()
    line = process.stdout.readline().strip()
    if line != "ready":
        process.kill()
        process.wait()
        sys.exit(f"record.py: the recorder did not start ({line!r}): {''.join(errors).strip()}")
    # The system source starts playing with the capture; the file loops, so stop after one pass.
    time.sleep(seconds)
    process.stdin.write("stop\n")
    process.stdin.flush()
    rest, _ = process.communicate(timeout=60)
    if process.returncode != 0:
        sys.exit(f"record.py: record exited {process.returncode}: {''.join(errors).strip()}")
    print(f"record: {args.out} ({seconds:.1f} s) {rest.strip()}", file=sys.stderr)
    os.remove(world_file)
    return 0


if __name__ == "__main__":
    sys.exit(main())
