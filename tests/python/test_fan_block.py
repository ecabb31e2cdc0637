"""Fan blocks: velm.run_fan_block and velmtools.merge_results against whole runs."""

import array
import functools
import inspect
import json
import os
import subprocess
import sys
import threading
import warnings
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np
import pytest

import velm
from velmtools.merge import fan_blocks, merge_results, pack_result


def fan_config(cfg, receivers="grid", paths=False):
    # 7 x 9 = 63 rays over a rigid seabed, so beams reflect at both boundaries
    # and most receivers get several arrivals.
    cfg["source"].update(launch_elev_deg=[-12.0 + 3.0 * i for i in range(9)],
                         launch_azim_deg=[-15.0 + 5.0 * i for i in range(7)],
                         freq_hz=[100.0, 300.0])
    if receivers == "grid":
        cfg["receivers"].update(x_rcvr_m=[-20.0, 0.0, 20.0], y_rcvr_m=[60.0, 130.0, 250.0],
                                z_rcvr_m=[20.0, 50.0, 90.0])
    else:
        cfg["receivers"] = {"config_type": "array", "x_rcvr_m": [0.0, 15.0, -30.0, 5.0],
                            "y_rcvr_m": [80.0, 150.0, 220.0, 40.0],
                            "z_rcvr_m": [50.0, 10.0, 85.0, 60.0]}
    cfg["beam"]["store_ray_paths"] = paths
    return cfg


def merged_blocks(cfg, n_blocks):
    n_rays = len(cfg["source"]["launch_elev_deg"]) * len(cfg["source"]["launch_azim_deg"])
    parts = [velm.run_fan_block(cfg, start, stop) for start, stop in fan_blocks(n_rays, n_blocks)]
    return functools.reduce(merge_results, parts)


def assert_equals_whole_run(merged, whole):
    pf, wf = merged["pressure_field"], whole["pressure_field"]
    np.testing.assert_array_equal(pf["delay_s"], np.float32(wf["delay_s"]))
    np.testing.assert_array_equal(pf["amplitude"], np.float32(wf["amplitude"]))
    assert pf["shape"] == wf["shape"]
    np.testing.assert_array_equal(pf["frequency_hz"], np.float32(wf["frequency_hz"]))
    # Both sums are float32 in launch order; only their grouping differs.
    scale = max(np.abs(wf["pressure_re"]).max(), np.abs(wf["pressure_im"]).max())
    for key in ("pressure_re", "pressure_im"):
        np.testing.assert_allclose(pf[key], wf[key], rtol=0, atol=1e-5 * scale)
    if "ray_paths" in whole:
        assert len(merged["ray_paths"]) == len(whole["ray_paths"])
        for got, expected in zip(merged["ray_paths"], whole["ray_paths"]):
            np.testing.assert_array_equal(got, np.float32(expected).reshape(-1, 3))
        np.testing.assert_array_equal(merged["ray_launch_indices"],
                                      np.arange(len(whole["ray_paths"])))
    else:
        assert "ray_paths" not in merged and "ray_launch_indices" not in merged


@pytest.mark.parametrize("paths", [False, True], ids=["no-paths", "paths"])
@pytest.mark.parametrize("receivers", ["grid", "array"])
@pytest.mark.parametrize("n_blocks", [1, 2, 3, 7])
def test_blocks_merged_in_order_equal_the_whole_run(tiny_config, n_blocks, receivers, paths):
    cfg = fan_config(tiny_config, receivers, paths)
    whole = velm.run_simulation(cfg)
    assert np.isfinite(whole["pressure_field"]["delay_s"]).mean() > 0.5
    assert_equals_whole_run(merged_blocks(cfg, n_blocks), whole)


def test_exactly_tied_delays_across_a_block_boundary_keep_the_lower_launch_index(tiny_config):
    # Rays at -4 and +4 degrees mirror each other about the source depth in
    # uniform water, so they reach receivers at that depth at the same time.
    tiny_config["source"]["launch_elev_deg"] = [-4.0, 4.0]
    tiny_config["receivers"].update(x_rcvr_m=[0.0], y_rcvr_m=[100.0, 150.0], z_rcvr_m=[50.0])
    left, right = (velm.run_fan_block(tiny_config, k, k + 1)["pressure_field"] for k in (0, 1))
    assert left["delay_s"] == right["delay_s"] and np.isfinite(left["delay_s"]).all()
    merged = merge_results(velm.run_fan_block(tiny_config, 0, 1),
                           velm.run_fan_block(tiny_config, 1, 2))
    np.testing.assert_array_equal(merged["pressure_field"]["amplitude"],
                                  np.float32(left["amplitude"]))
    assert_equals_whole_run(merged, velm.run_simulation(tiny_config))


def shelf_subset():
    # The bundled shelf, cut to 61 x 11 rays and 40 x 51 receivers out to 2 km:
    # its fan is mirror-symmetric in azimuth about the receiver plane x = 0, so
    # pairs of rays reach a receiver with exactly equal delays, and the float
    # rounding of their amplitudes makes some pairs differ in |A|.
    with open(Path(__file__).parents[2] / "examples" / "shelf_fluid_bottom.json") as f:
        cfg = json.load(f)
    cfg["source"]["launch_elev_deg"] = [-15.0 + 0.5 * i for i in range(61)]
    cfg["receivers"]["y_rcvr_m"] = [100.0 + 50.0 * i for i in range(40)]
    cfg["beam"]["max_range_m"] = 2100.0
    return cfg


def test_tied_delays_resolve_alike_for_any_thread_count_and_fan_split():
    # One order everywhere (delay, then |A|, then launch index): the chunks of
    # 1, 2 and 3 threads and the blocks of two splits cut the fan in different
    # places, and all give the same bits.
    cfg = shelf_subset()
    code = ("import json, sys, velm\n"
            "pf = velm.run_simulation(json.loads(sys.argv[1]))['pressure_field']\n"
            "json.dump([pf['delay_s'], pf['amplitude']], sys.stdout)\n")
    runs = {}
    for threads in ("1", "2", "3"):
        env = dict(os.environ, VELM_NUM_THREADS=threads)
        out = subprocess.run([sys.executable, "-c", code, json.dumps(cfg)], env=env,
                             capture_output=True, text=True, check=True).stdout
        runs[f"{threads} threads"] = np.float32(json.loads(out))
    for n_blocks in (2, 3):
        pf = merged_blocks(cfg, n_blocks)["pressure_field"]
        runs[f"{n_blocks} blocks"] = np.float32([pf["delay_s"], pf["amplitude"]])
    reference = runs.pop("1 threads")
    assert np.isfinite(reference[0]).mean() > 0.9
    for name, got in runs.items():
        np.testing.assert_array_equal(got, reference, err_msg=name)


def test_merge_rules_on_hand_made_results():
    def block(delays, amplitudes, first):
        return {"ray_paths": [[[0.0, 0.0, float(first)]]], "ray_launch_indices": [first],
                "pressure_field": {"receiver_positions_m": [[0.0, 0.0, 1.0]] * 5,
                                   "frequency_hz": [100.0], "shape": (1, 5, 1, 1),
                                   "pressure_re": [0.1] * 5, "pressure_im": [-0.2] * 5,
                                   "delay_s": delays, "amplitude": amplitudes}}
    nan = float("nan")
    # Receivers: right earlier, left earlier, tied delay with the larger |A| on
    # the right, NaN right, NaN left.
    merged = merge_results(block([2.0, 1.5, 1.0, 1.0, nan], [1, 2, 3, 4, 5], 0),
                           block([1.5, 2.0, 1.0, nan, 1.0], [9, 8, -7, 6, 5.5], 1))
    pf = merged["pressure_field"]
    np.testing.assert_array_equal(pf["delay_s"], np.float32([1.5, 1.5, 1.0, 1.0, nan]))
    np.testing.assert_array_equal(pf["amplitude"], np.float32([9, 2, -7, 4, 5]))
    assert pf["pressure_re"].dtype == np.float32
    np.testing.assert_array_equal(pf["pressure_re"], np.float32(0.1) + np.float32(0.1))
    np.testing.assert_array_equal(merged["ray_launch_indices"], [0, 1])
    with pytest.raises(ValueError, match="launch order"):
        merge_results(block([1.0] * 5, [1] * 5, 1), block([1.0] * 5, [1] * 5, 0))
    other = block([1.0] * 5, [1] * 5, 1)
    other["pressure_field"]["frequency_hz"] = [200.0]
    with pytest.raises(ValueError, match="'frequency_hz' differs"):
        merge_results(block([1.0] * 5, [1] * 5, 0), other)
    with pytest.raises(ValueError, match="no merge rule for result key 'extra'"):
        pack_result({"extra": 1})


@pytest.mark.parametrize("receivers", ["grid", "array"])
def test_compact_blocks_hold_the_same_numbers_as_lists(tiny_config, receivers):
    cfg = fan_config(tiny_config, receivers, paths=True)
    cfg["beam"]["tl_mode"] = "incoherent"  # adds the intensity output
    lists = velm.run_fan_block(cfg, 5, 40)
    compact = velm.run_fan_block(cfg, 5, 40, compact=True)
    assert list(compact) == list(lists)
    assert list(compact["pressure_field"]) == list(lists["pressure_field"])
    for key, value in compact["pressure_field"].items():
        expected = lists["pressure_field"][key]
        if key == "shape":
            assert value == expected
            continue
        assert isinstance(value, array.array) and value.typecode == "f", key
        np.testing.assert_array_equal(np.asarray(value),
                                      np.float32(expected).reshape(-1), err_msg=key)
    assert len(compact["ray_paths"]) == len(lists["ray_paths"]) == 35
    for got, expected in zip(compact["ray_paths"], lists["ray_paths"]):
        assert got.typecode == "f"
        np.testing.assert_array_equal(np.asarray(got), np.float32(expected).reshape(-1))
    assert compact["ray_launch_indices"] == array.array("Q", range(5, 40))
    # Packing makes the two forms the same arrays, so merges cannot tell them apart.
    packed, packed_lists = pack_result(compact), pack_result(lists)
    for key, value in packed["pressure_field"].items():
        np.testing.assert_array_equal(value, packed_lists["pressure_field"][key], err_msg=key)
    np.testing.assert_array_equal(packed["ray_launch_indices"], packed_lists["ray_launch_indices"])


@pytest.mark.parametrize("bounds, error, message", [
    ((-1, 2), ValueError, r"run_fan_block: start must be at least 0, got -1"),
    ((3, 2), ValueError, r"run_fan_block: stop \(2\) is before start \(3\)"),
    ((0, 64), ValueError, r"run_fan_block: stop \(64\) is past the end of the fan of 63 rays"),
    ((0, 2**70), ValueError, r"stop \(1180591620717411303424\) is past the end"),
    ((-2**70, 0), ValueError, r"start must be at least 0, got -1180591620717411303424"),
    ((0.0, 1), TypeError, r"'float' object cannot be interpreted as an integer"),
], ids=["negative", "reversed", "past-the-fan", "huge-stop", "huge-negative", "float"])
def test_bad_block_ranges(tiny_config, bounds, error, message):
    with pytest.raises(error, match=message):
        velm.run_fan_block(fan_config(tiny_config), *bounds)


def test_empty_and_whole_blocks(tiny_config):
    cfg = fan_config(tiny_config, paths=True)
    empty = velm.run_fan_block(cfg, 63, 63)
    assert empty["ray_paths"] == [] and empty["ray_launch_indices"] == []
    assert np.isinf(empty["pressure_field"]["delay_s"]).all()
    whole = velm.run_fan_block(cfg, 0, 63)
    assert whole["ray_launch_indices"] == list(range(63))
    assert whole["ray_paths"] == velm.run_simulation(cfg)["ray_paths"]


def test_surface_and_failures_are_those_of_run_simulation(tiny_config):
    assert velm.__all__ == ["__doc__", "run_simulation"]
    assert (str(inspect.signature(velm.run_fan_block))
            == "(py_cfg, start, stop, /, *, compact=False)")
    assert velm.FatalError.__module__ == "velm" and not issubclass(velm.FatalError, Exception)

    tiny_config["comment"] = "x"
    tiny_config["source"]["position"][2] = -50.0
    with warnings.catch_warnings(record=True) as block_warnings:
        warnings.simplefilter("always")
        velm.run_fan_block(tiny_config, 0, 1)
    with warnings.catch_warnings(record=True) as run_warnings:
        warnings.simplefilter("always")
        velm.run_simulation(tiny_config)
    assert [str(w.message) for w in block_warnings] == [str(w.message) for w in run_warnings]
    assert len(block_warnings) == 2

    tiny_config["beam"]["step_m"] = -1.0
    with pytest.raises(RuntimeError) as from_run:
        velm.run_simulation(tiny_config)
    with pytest.raises(RuntimeError) as from_block:
        velm.run_fan_block(tiny_config, 0, 1)
    assert from_block.value.args == from_run.value.args


def test_fatal_stop_in_a_block_is_the_modules_fatal_error(tiny_config, capfd):
    tiny_config["bathymetry"].update(x_bty_m=[0.0], z_bty_m=[100.0, 100.0])
    with pytest.raises(velm.FatalError) as from_run:
        velm.run_simulation(tiny_config)
    with pytest.raises(velm.FatalError) as from_block:
        velm.run_fan_block(tiny_config, 0, 1)
    assert from_block.value.args == from_run.value.args
    assert "index out of range" in capfd.readouterr().err


def test_concurrent_blocks_from_python_threads_match_sequential_ones(tiny_config):
    cfg = fan_config(tiny_config, paths=True)
    blocks = fan_blocks(63, 8)
    sequential = [velm.run_fan_block(cfg, *b) for b in blocks]
    with ThreadPoolExecutor(max_workers=4) as pool:
        concurrent = list(pool.map(lambda b: velm.run_fan_block(cfg, *b), blocks))
    assert concurrent == sequential


def test_the_interpreter_lock_is_released_while_a_block_runs(tiny_config):
    # Many rays and receivers, so the block takes a while; with the lock held
    # for the whole call this thread could not run until it returned.
    cfg = fan_config(tiny_config)
    cfg["source"]["launch_elev_deg"] = np.linspace(-20, 20, 400).tolist()
    cfg["receivers"].update(x_rcvr_m=np.linspace(-50, 50, 21).tolist(),
                            y_rcvr_m=np.linspace(20, 280, 41).tolist())
    inside, done = threading.Event(), threading.Event()

    def run():
        inside.set()
        velm.run_fan_block(cfg, 0, 400 * 7)
        done.set()

    worker = threading.Thread(target=run)
    worker.start()
    inside.wait()
    laps = 0
    while not done.is_set():
        laps += 1
        done.wait(0.001)
    worker.join()
    assert laps > 10


# The caller of run_simulation waits and polls for signals while the pool's
# own workers trace every ray, so a pool of N adds N threads.
@pytest.mark.parametrize("setting, added_threads", [("1", 1), ("1 ", 1), (None, 2)],
                         ids=["one", "blank-padded", "unset"])
def test_thread_limit_caps_the_pool(tiny_config, setting, added_threads):
    if setting is None and (os.cpu_count() or 1) < 2:
        pytest.skip("one core: the default pool has no worker thread either")
    code = (
        "import json, sys, velm\n"
        "def threads():\n"
        "    return int(open('/proc/self/status').read().split('Threads:')[1].split()[0])\n"
        "before = threads()\n"
        "velm.run_simulation(json.loads(sys.argv[1]))\n"
        "print(threads() - before)\n")
    env = {k: v for k, v in os.environ.items() if k != "VELM_NUM_THREADS"}
    if setting is not None:
        env["VELM_NUM_THREADS"] = setting
    tiny_config["source"]["launch_elev_deg"] = [-2.0, -1.0, 0.0, 1.0, 2.0]
    out = subprocess.run([sys.executable, "-c", code, __import__("json").dumps(tiny_config)],
                         env=env, capture_output=True, text=True, check=True).stdout
    assert int(out) >= added_threads if setting is None else int(out) == added_threads


def test_a_bad_thread_limit_is_a_fatal_error(tiny_config):
    code = ("import json, sys, velm\n"
            "try:\n"
            "    velm.run_simulation(json.loads(sys.argv[1]))\n"
            "except velm.FatalError as err:\n"
            "    print(err.args[0])\n")
    env = dict(os.environ, VELM_NUM_THREADS="all")
    out = subprocess.run([sys.executable, "-c", code, __import__("json").dumps(tiny_config)],
                         env=env, capture_output=True, text=True, check=True).stdout
    assert out.strip() == ("VELM_NUM_THREADS: expected a whole number of threads of at "
                           "least 1, got 'all'")
