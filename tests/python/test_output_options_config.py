"""Reading and value rules of the optional transmission-loss mode, volume
absorption and source beam pattern settings."""

import pytest

import velm

HEAD = "invalid simulation config: Invalid simulation config:"
FG = {"model": "francois_garrison", "temperature_c": 4, "salinity_ppt": 35, "ph": 8,
      "depth_m": 1000}


@pytest.mark.parametrize(
    "record, key, value, reason",
    [
        ("beam", "tl_mode", "Incoherent",
         "unknown variant `Incoherent`, expected one of `coherent`, `incoherent`, `semicoherent`"),
        ("beam", "tl_mode", 1, "invalid type: integer `1`, expected a string"),
        ("ssp", "absorption", {"model": "fisher"},
         "unknown variant `fisher`, expected one of `none`, `thorp`, `francois_garrison`"),
        ("ssp", "absorption", {"temperature_c": 4}, "missing field `model`"),
        ("source", "beam_pattern", {"elevation_deg": [0.0], "level_db": ["loud"]},
         'invalid type: string "loud", expected float'),
        ("source", "beam_pattern", {"level_db": [0.0]}, "missing field `elevation_deg`"),
    ],
    ids=["tl-mode-case", "tl-mode-type", "absorption-model", "absorption-untagged",
         "level-type", "pattern-elevations"],
)
def test_reading_failures(tiny_config, record, key, value, reason):
    tiny_config[record][key] = value
    with pytest.raises(RuntimeError, match="^failed to parse config JSON: ") as info:
        velm.run_simulation(tiny_config)
    assert info.value.args[0].startswith("failed to parse config JSON: " + reason + " at line 1 column ")


@pytest.mark.parametrize(
    "changes, problems",
    [
        ({("ssp", "absorption"): {"model": "francois_garrison", "ph": 8}},
         ["ssp.absorption: francois_garrison needs temperature_c, salinity_ppt, ph and depth_m"]),
        ({("ssp", "absorption"): dict(FG, temperature_c=-300, salinity_ppt=-1, depth_m=-5)},
         ["ssp.absorption: temperature_c must be above -273",
          "ssp.absorption: salinity_ppt must be >= 0", "ssp.absorption: depth_m must be >= 0"]),
        ({("source", "beam_pattern"): {"elevation_deg": [], "level_db": []}},
         ["source.beam_pattern: elevation_deg must not be empty"]),
        ({("source", "beam_pattern"): {"elevation_deg": [0, 0], "level_db": [0, 0],
                                       "azimuth_deg": [5, -5]}},
         ["source.beam_pattern: elevation_deg must be strictly increasing",
          "source.beam_pattern: azimuth_deg must be strictly increasing",
          "source.beam_pattern: level_db must hold 4 values (one per elevation and azimuth), got 2"]),
        # Each problem in the place of its record, after that record's own rules.
        ({("ssp", "c_m_s"): [], ("ssp", "absorption"): {"model": "francois_garrison"},
          ("source", "launch_elev_deg"): [100.0],
          ("source", "beam_pattern"): {"elevation_deg": [0, 1], "level_db": [0]},
          ("beam", "step_m"): 0},
         ["ssp: c_m_s must not be empty",
          "ssp.absorption: francois_garrison needs temperature_c, salinity_ppt, ph and depth_m",
          "source: launch elevation angles must be in [-90, 90] deg",
          "source.beam_pattern: level_db must hold 2 values (one per elevation and azimuth), got 1",
          "beam: step_m must be positive"]),
    ],
    ids=["fg-missing", "fg-ranges", "pattern-empty", "pattern-order-and-count", "record-order"],
)
def test_value_rules(tiny_config, changes, problems):
    for (record, key), value in changes.items():
        tiny_config[record][key] = value
    with pytest.raises(RuntimeError) as info:
        velm.run_simulation(tiny_config)
    assert info.value.args[0] == HEAD + "".join("\n  - " + p for p in problems)


def test_defaults_and_accepted_forms(tiny_config):
    plain = velm.run_simulation(tiny_config)
    explicit = dict(tiny_config)
    explicit["ssp"] = dict(tiny_config["ssp"], absorption={"model": "none"})
    explicit["source"] = dict(tiny_config["source"], beam_pattern=None)
    explicit["beam"] = dict(tiny_config["beam"], tl_mode="coherent")
    assert velm.run_simulation(explicit) == plain
    # Positional records take the new fields after the existing ones.
    ssp, source, beam = (list(tiny_config[k].values()) for k in ("ssp", "source", "beam"))
    beam += [False, False, False, "euler", 0, "incoherent"]
    positional = [ssp + [["thorp"]], tiny_config["bathymetry"],
                  source + [[[-90.0, 90.0], [0.0, 0.0]]], tiny_config["receivers"], beam]
    field = velm.run_simulation(positional)["pressure_field"]
    assert len(field["intensity"]) == len(field["pressure_re"])
    # Thorp at 100 Hz over at most 200 m changes the pressure by < 1e-4 dB.
    assert field["pressure_re"] != plain["pressure_field"]["pressure_re"]
