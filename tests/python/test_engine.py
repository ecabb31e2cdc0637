"""Whole runs through the module: worker failures, progress output, fan layout."""

import re

import pytest

import velm


def test_fatal_stop_on_a_worker_thread_reaches_python(tiny_config, capfd):
    # A seabed axis with one node builds; every ray's first depth lookup fails.
    tiny_config["bathymetry"].update(x_bty_m=[0.0], z_bty_m=[100.0, 100.0])
    tiny_config["source"]["launch_elev_deg"] = [-5.0, 0.0, 5.0]
    with pytest.raises(BaseException) as info:
        velm.run_simulation(tiny_config)
    assert not isinstance(info.value, Exception)
    assert "index out of range" in info.value.args[0]
    assert "index out of range" in capfd.readouterr().err
    tiny_config["bathymetry"].update(x_bty_m=[-1000.0, 1000.0], z_bty_m=[100.0] * 4)
    assert "pressure_field" in velm.run_simulation(tiny_config)


@pytest.mark.parametrize(
    "size_message",
    [
        ("ssp", "c_m_s", [1500.0] * 9,
         "c_m_s does not match grid dimensions: ShapeError/IncompatibleShape: incompatible shapes"),
        ("ssp", "z_ssp_m", [0.0], "Need nz >= 2 for finite differences along z"),
        ("bathymetry", "z_bty_m", [100.0] * 3,
         "z_bty_m does not match grid dimensions: nx = 2, ny = 2, bty_len = 3: "
         "ShapeError/IncompatibleShape: incompatible shapes"),
    ],
    ids=["ssp-shape", "single-depth-node", "bty-shape"],
)
def test_environment_fatal_messages(tiny_config, size_message):
    record, key, value, message = size_message
    tiny_config[record][key] = value
    if key == "z_ssp_m":
        tiny_config["ssp"]["c_m_s"] = [1500.0] * 4
    with pytest.raises(BaseException) as info:
        velm.run_simulation(tiny_config)
    assert info.value.args == (message,)


def test_counter_lines_print_only_the_completion_line(tiny_config, capfd):
    tiny_config["source"]["launch_elev_deg"] = [-2.0, -1.0, 0.0, 1.0, 2.0]
    tiny_config["beam"].update(show_progress=True, atomic_progress_counter=True)
    velm.run_simulation(tiny_config)
    out = capfd.readouterr().out.splitlines()
    assert len(out) == 1
    assert re.fullmatch(
        r"Progress: 5/5 \(100\.0%\) \| elapsed \d+\.\ds \| \d+ rays/s \| ETA 0\.0s", out[0]
    )


def test_progress_off_or_empty_fan_prints_nothing(tiny_config, capfd):
    tiny_config["beam"].update(show_progress=False, atomic_progress_counter=True)
    velm.run_simulation(tiny_config)
    tiny_config["beam"]["show_progress"] = True
    tiny_config["source"]["launch_azim_deg"] = []
    velm.run_simulation(tiny_config)
    captured = capfd.readouterr()
    assert captured.out == "" and captured.err == ""


def test_bar_mode_finishes_with_a_plain_line_off_terminal(tiny_config, capfd):
    tiny_config["source"]["launch_elev_deg"] = [-1.0, 0.0, 1.0]
    tiny_config["beam"]["show_progress"] = True
    velm.run_simulation(tiny_config)
    err = capfd.readouterr().err
    assert "\x1b" not in err and "\r" not in err
    assert re.search(r"=+\s+3/3\s+100% eta", err)
