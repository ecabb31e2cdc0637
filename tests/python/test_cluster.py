"""The Dask runner on a two-process LocalCluster of this machine (loopback only)."""

import json
import os

import numpy as np
import pytest

import velm
import velmtools
from velmtools import FieldResult
from velmtools.__main__ import main
from velmtools.cluster import QUIET_CLUSTER_CONFIG, default_blocks, local_client

distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def client():
    # One cluster for the module: starting worker processes is the slow part.
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=":0",
                                  env={"VELM_NUM_THREADS": "1"}) as cluster, \
            distributed.Client(cluster) as dask_client:
        yield dask_client


def wide_fan(cfg):
    cfg["source"].update(launch_elev_deg=np.linspace(-15, 15, 11).tolist(),
                         launch_azim_deg=[-10.0, 0.0, 10.0], freq_hz=[100.0, 250.0])
    cfg["receivers"].update(x_rcvr_m=[-20.0, 0.0, 20.0], y_rcvr_m=[60.0, 150.0, 240.0],
                            z_rcvr_m=[10.0, 50.0, 90.0])
    cfg["beam"]["store_ray_paths"] = True
    return cfg


def assert_same_field(got: FieldResult, expected: FieldResult):
    np.testing.assert_array_equal(got.delay_s, expected.delay_s)
    np.testing.assert_array_equal(got.amplitude, expected.amplitude)
    scale = np.abs(expected.pressure).max()
    np.testing.assert_allclose(got.pressure, expected.pressure, rtol=0, atol=1e-5 * scale)
    assert len(got.ray_paths) == len(expected.ray_paths)
    for a, b in zip(got.ray_paths, expected.ray_paths):
        np.testing.assert_array_equal(a, b)


def test_runner_equals_the_local_run(client, tiny_config, capsys):
    cfg = wide_fan(tiny_config)
    local = FieldResult.from_dict(velm.run_simulation(cfg))
    got = velmtools.run_distributed(cfg, client, n_blocks=5)
    assert_same_field(got, local)
    lines = capsys.readouterr().err.splitlines()
    assert len(lines) == 5 and lines[-1].startswith("velmtools: block 5/5 done")
    assert "33/33 rays (100.0%)" in lines[-1]


def test_command_line_on_an_existing_cluster_writes_the_local_outputs(client, tiny_config,
                                                                       tmp_path):
    path = tmp_path / "cfg.json"
    path.write_text(json.dumps(wide_fan(tiny_config)))
    assert main(["run", str(path), "--out", str(tmp_path / "local.npz")]) == 0
    assert main(["run", str(path), "--out", str(tmp_path / "dask.npz"),
                 "--scheduler", client.scheduler.address]) == 0
    assert_same_field(FieldResult.load(tmp_path / "dask.npz"),
                      FieldResult.load(tmp_path / "local.npz"))


def test_fatal_stop_reaches_the_client_and_the_own_cluster_is_closed(tiny_config, monkeypatch):
    started = []

    class RecordedCluster(distributed.LocalCluster):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            started.append(self)

    monkeypatch.setattr(distributed, "LocalCluster", RecordedCluster)
    # A seabed axis of one node builds (the client's check passes), and the
    # first depth lookup of every ray, on a worker, is out of range.
    cfg = wide_fan(tiny_config)
    cfg["bathymetry"].update(x_bty_m=[0.0], z_bty_m=[100.0, 100.0])
    with pytest.raises(velm.FatalError, match="index out of range"):
        velmtools.run_distributed(cfg, n_workers=1, n_blocks=4, progress=None)
    assert len(started) == 1 and started[0].status.name == "closed"


@pytest.mark.parametrize("n_rays, threads", [(600, 2), (600, 1), (100_000, 8), (7, 4), (1, 2)],
                         ids=["600-rays-2-threads", "600-rays-1-thread", "large", "fewer-rays-than-blocks", "one-ray"])
def test_default_blocks_cover_the_fan_in_order_and_shrink(n_rays, threads):
    blocks = default_blocks(n_rays, threads)
    assert blocks[0][0] == 0 and blocks[-1][1] == n_rays
    assert all(a[1] == b[0] for a, b in zip(blocks, blocks[1:]))
    sizes = [stop - start for start, stop in blocks]
    assert min(sizes) >= 1 and len(blocks) <= 8 * threads
    # Shrinking (the remainder may top up the last block), and the first
    # block is a fair share of what is left for each thread.
    assert sorted(sizes[:-1], reverse=True) == sizes[:-1]
    assert sizes[0] == max(1, -(-n_rays // (2 * threads))) or len(blocks) == 1
    assert default_blocks(0, threads) == [(0, 0)]


def test_own_cluster_workers_get_their_thread_cap_and_quiet_diagnostics():
    import dask

    def worker_settings():
        return (os.environ.get("VELM_NUM_THREADS"),
                {key: dask.config.get(key) for key in QUIET_CLUSTER_CONFIG})

    callers = {key: dask.config.get(key) for key in QUIET_CLUSTER_CONFIG}
    with local_client(1, 1) as own:
        assert list(own.run(worker_settings).values()) == [("1", QUIET_CLUSTER_CONFIG)]
    assert {key: dask.config.get(key) for key in QUIET_CLUSTER_CONFIG} == callers
