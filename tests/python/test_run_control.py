"""Long runs under the caller's control: interrupts, progress off a terminal,
the per-ray memory budget, memory errors that say what, and the fatal-error
class by name."""

import functools
import json
import signal
import subprocess
import sys
import time

import pytest

import velm


def _endless(config, rays=2000, max_steps=200_000):
    # Steep rays in 100 m of water never reach their range: every ray takes
    # max_steps steps, so the run lasts minutes on an idle machine, far past
    # the first progress line (ten seconds in), and is always interrupted.
    config["source"]["launch_elev_deg"] = [80.0 + 10.0 * i / rays for i in range(rays)]
    config["beam"]["max_steps"] = max_steps
    config["beam"]["max_range_m"] = 1e9
    return config


# A process started in the background of a shell without job control (a
# build script's `make test &`) inherits SIGINT ignored, and Python then keeps
# it ignored: the child would never see the Ctrl-C it is sent. Its default
# disposition is what a user at a terminal has.
SIGINT_AS_AT_A_TERMINAL = functools.partial(signal.signal, signal.SIGINT, signal.SIG_DFL)


# Runs an endless configuration with the bar on (standard error is a pipe, not
# a terminal), reports the moment KeyboardInterrupt arrived, then runs again.
CHILD = r"""
import json, sys, time
import velm
config, small = json.loads(sys.stdin.read())
print("ready", flush=True)
try:
    velm.run_simulation(config)
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted", time.monotonic(), flush=True)
result = velm.run_simulation(small)
print("next", result["pressure_field"]["shape"], flush=True)
"""


def _interrupted(config, small, when_running):
    # Runs `config` in a child, calls `when_running(child)` once the run has
    # started, sends SIGINT, and returns the seconds from SIGINT to
    # KeyboardInterrupt and the child's report of its next run.
    child = subprocess.Popen([sys.executable, "-c", CHILD], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             preexec_fn=SIGINT_AS_AT_A_TERMINAL)
    try:
        child.stdin.write(json.dumps([config, small]))
        child.stdin.close()
        assert child.stdout.readline() == "ready\n"
        when_running(child)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.stdout.read(), child.stderr.read()
        child.wait(timeout=60)
    finally:
        child.kill()
    lines = out.splitlines()
    assert lines[0].startswith("interrupted"), (out, err)
    assert child.returncode == 0, err
    latency = float(lines[0].split()[1]) - sent
    print(f"SIGINT to KeyboardInterrupt: {latency:.3f} s")
    return latency, lines[1]


def test_sigint_stops_a_long_run_and_the_next_call_works(tiny_config):
    small = json.loads(json.dumps(tiny_config))
    config = _endless(tiny_config)
    config["beam"]["show_progress"] = True

    def after_a_progress_line(child):
        # Off a terminal the bar writes a plain line once it has something to
        # say (at least ten seconds in): proof the run is alive, and the moment
        # to interrupt it while its rays run.
        progress = child.stderr.readline()
        assert "/2000" in progress and " eta " in progress
        assert "\r" not in progress and "\x1b" not in progress

    _, next_run = _interrupted(config, small, after_a_progress_line)
    assert next_run == "next (1, 1, 2, 1)"


def _steep_rays(config):
    # Four near-vertical rays of a fan 0.25 degrees apart bounce between the
    # sea surface and a rigid seabed 5 km down for 100 000 steps of 10 m. Their
    # beams widen until every segment reaches all 101 x 101 receivers of a
    # vertical plane, so each ray takes seconds, far longer than the run's
    # polling interval: an interrupt must not wait for the rays in flight.
    box = [-20_000.0, 20_000.0]
    # A slight gradient keeps every step a single nominal one (in uniform
    # water a ray takes several at once).
    config["ssp"] = {"x_ssp_m": box, "y_ssp_m": box, "z_ssp_m": [0.0, 5000.0],
                     "c_m_s": [1500.0, 1501.0] * 4}
    config["bathymetry"] = {"x_bty_m": box, "y_bty_m": box, "z_bty_m": [5000.0] * 4}
    config["source"].update(position=[0.0, 0.0, 100.0], launch_elev_deg=[89.625, 89.875],
                            launch_azim_deg=[0.0, 0.25])
    config["receivers"].update(x_rcvr_m=[0.0], y_rcvr_m=[100.0 * i for i in range(101)],
                               z_rcvr_m=[10.0 + 49.0 * i for i in range(101)])
    config["beam"].update(step_m=10.0, max_steps=100_000, max_range_m=20_000.0)
    return config


def test_sigint_does_not_wait_for_a_ray_that_takes_seconds(tiny_config):
    small = json.loads(json.dumps(tiny_config))
    # Half a second in, every ray of the run is in flight and far from its end.
    latency, next_run = _interrupted(_steep_rays(tiny_config), small,
                                     lambda child: time.sleep(0.5))
    assert latency < 0.5
    assert next_run == "next (1, 1, 2, 1)"


class Alarm(Exception):
    pass


def test_exception_from_a_signal_handler_ends_the_run(tiny_config):
    def on_alarm(signum, frame):
        raise Alarm()

    previous = signal.signal(signal.SIGALRM, on_alarm)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.3)
        with pytest.raises(Alarm):
            velm.run_simulation(_endless(json.loads(json.dumps(tiny_config))))
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert velm.run_simulation(tiny_config)["pressure_field"]["shape"] == (1, 1, 2, 1)


def test_a_ray_that_outgrows_its_memory_budget_stops_the_run(tiny_config, capfd):
    tiny_config["source"]["launch_elev_deg"] = [90.0]
    tiny_config["beam"]["max_steps"] = 10**12
    tiny_config["beam"]["max_range_m"] = 1e9
    with pytest.raises(velm.FatalError) as info:
        velm.run_simulation(tiny_config)
    assert str(info.value) == (
        "beam.max_steps: a ray took 4194303 steps without reaching max_range_m, the most one "
        "ray's trace may hold (4194304 samples, 480 MiB); max_steps is 1000000000000: lower it "
        "or raise step_m")
    assert "velm: fatal error: beam.max_steps" in capfd.readouterr().err


def test_a_receiver_grid_too_large_for_memory_says_what_and_how_much(tiny_config):
    small = json.loads(json.dumps(tiny_config))
    # 1000 frequencies at 10^4 x 10^4 x 10^3 receivers: 8 * 10^14 bytes.
    tiny_config["source"]["freq_hz"] = [100.0] * 1000
    tiny_config["receivers"]["x_rcvr_m"] = [float(i) for i in range(10_000)]
    tiny_config["receivers"]["y_rcvr_m"] = [float(i) for i in range(10_000)]
    tiny_config["receivers"]["z_rcvr_m"] = [float(i % 100) for i in range(1000)]
    with pytest.raises(MemoryError) as info:
        velm.run_simulation(tiny_config)
    assert str(info.value) == (
        "cannot allocate receiver pressure field of shape (1000, 10000, 10000, 1000): "
        "800000000000000 bytes needed")
    # The failed run released what it had; an ordinary one works.
    assert velm.run_simulation(small)["pressure_field"]["shape"] == (1, 1, 2, 1)


def test_fatal_error_is_a_module_attribute_outside_all(tiny_config, capfd):
    assert velm.__all__ == ["__doc__", "run_simulation"]
    assert issubclass(velm.FatalError, BaseException)
    assert not issubclass(velm.FatalError, Exception)
    assert (velm.FatalError.__module__, velm.FatalError.__qualname__) == ("velm", "FatalError")
    tiny_config["bathymetry"]["x_bty_m"] = [0.0]
    tiny_config["bathymetry"]["z_bty_m"] = [100.0, 100.0]
    try:
        velm.run_simulation(tiny_config)
    except velm.FatalError as stop:
        caught = stop
    assert "velm: fatal error: " in capfd.readouterr().err
    assert type(caught) is velm.FatalError and str(caught)
