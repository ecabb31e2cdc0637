"""Time from SIGINT to KeyboardInterrupt in a long run of the Munk example.

The example's fan is made 20 times denser (about 30,000 rays, minutes of work);
a child process starts the run, the parent sends SIGINT after a delay and the
child reports when the exception arrived. Also reports the mean time of one
ray (from a short run of the same fan), which the latency should not follow:
the rays in flight are abandoned when the run stops.

    .venv/bin/python bench/interrupt_latency.py [TRIALS]
"""

import json
import pathlib
import signal
import statistics
import subprocess
import sys
import time

import velm

CONFIG = pathlib.Path(__file__).resolve().parent.parent / "examples" / "munk_deep_water.json"

CHILD = r"""
import json, sys, time
import velm
config = json.loads(sys.stdin.read())
print("ready", flush=True)
try:
    velm.run_simulation(config)
    print("finished", flush=True)
except KeyboardInterrupt:
    print(time.monotonic(), flush=True)
"""


def dense_fan(config, factor):
    elev = config["source"]["launch_elev_deg"]
    step = (elev[1] - elev[0]) / factor
    config["source"]["launch_elev_deg"] = [elev[0] + step * i
                                           for i in range((len(elev) - 1) * factor + 1)]
    return config


def one_trial(config, delay_s):
    child = subprocess.Popen([sys.executable, "-c", CHILD], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    child.stdin.write(json.dumps(config))
    child.stdin.close()
    assert child.stdout.readline() == "ready\n"
    time.sleep(delay_s)
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    arrived = float(child.stdout.readline())
    child.wait()
    return arrived - sent


def main():
    trials = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    config = dense_fan(json.loads(CONFIG.read_text()), 20)
    rays = len(config["source"]["launch_elev_deg"]) * len(config["source"]["launch_azim_deg"])
    sample = json.loads(json.dumps(config))
    sample["source"]["launch_azim_deg"] = [0]
    sample["source"]["launch_elev_deg"] = sample["source"]["launch_elev_deg"][::20]
    start = time.perf_counter()
    velm.run_simulation(sample)
    n = len(sample["source"]["launch_elev_deg"])
    per_ray = (time.perf_counter() - start) / n
    latencies = [one_trial(config, 2.0 + 0.37 * t) for t in range(trials)]
    print(f"{rays} rays; mean wall time per ray {per_ray * 1e3:.1f} ms (from {n} rays)")
    print(f"SIGINT -> KeyboardInterrupt over {trials} trials: median "
          f"{statistics.median(latencies) * 1e3:.0f} ms, max {max(latencies) * 1e3:.0f} ms")


if __name__ == "__main__":
    main()
