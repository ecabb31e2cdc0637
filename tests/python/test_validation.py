"""Value rules of a configuration: every problem reported at once, in order."""

import pytest

import velm

HEAD = "invalid simulation config: Invalid simulation config:"


def _set(path, value):
    def change(cfg):
        *parents, key = path
        node = cfg
        for p in parents:
            node = node[p]
        node[key] = value

    return change


ACOUSTIC = {"model": "acoustic", "compressional_speed_m_s": 1600, "density_g_cm3": 1.5}
ELASTIC = {
    "model": "elastic",
    "compressional_speed_m_s": 1600,
    "shear_speed_m_s": 400,
    "density_g_cm3": 1.5,
}


@pytest.mark.parametrize(
    "changes, problems",
    [
        ([_set(("ssp", "c_m_s"), [])], ["ssp: c_m_s must not be empty"]),
        ([_set(("ssp", "c_m_s"), [1500, 0, -1, 1500, 1500, 1500, 1500, 1500])],
         ["ssp: all sound speeds must be positive"]),
        ([_set(("bathymetry", "z_bty_m"), [])], ["bathymetry: z_bty_m must not be empty"]),
        ([_set(("bathymetry", "water_density_g_cm3"), 0)],
         ["bathymetry: water_density_g_cm3 must be positive when provided"]),
        ([_set(("bathymetry", "bottom_model"), dict(ACOUSTIC, compressional_speed_m_s=0,
                                                    density_g_cm3=-1,
                                                    compressional_attenuation_db_per_wavelength=-0.1))],
         ["bathymetry.bottom_model: acoustic compressional_speed_m_s must be positive",
          "bathymetry.bottom_model: acoustic density_g_cm3 must be positive",
          "bathymetry.bottom_model: acoustic compressional_attenuation_db_per_wavelength must be >= 0"]),
        ([_set(("bathymetry", "bottom_model"), dict(ELASTIC, compressional_speed_m_s=0,
                                                    shear_speed_m_s=0, density_g_cm3=0,
                                                    compressional_attenuation_db_per_wavelength=-1,
                                                    shear_attenuation_db_per_wavelength=-1))],
         ["bathymetry.bottom_model: elastic compressional_speed_m_s must be positive",
          "bathymetry.bottom_model: elastic shear_speed_m_s must be positive",
          "bathymetry.bottom_model: elastic density_g_cm3 must be positive",
          "bathymetry.bottom_model: elastic compressional_attenuation_db_per_wavelength must be >= 0",
          "bathymetry.bottom_model: elastic shear_attenuation_db_per_wavelength must be >= 0"]),
        ([_set(("source", "launch_elev_deg"), [-90.5, 95, 100])],
         ["source: launch elevation angles must be in [-90, 90] deg"]),
        ([_set(("receivers", "config_type"), "Grid")],
         ['receivers: config_type must be "grid" or "array", got "Grid"']),
        ([_set(("beam", "max_steps"), 0), _set(("beam", "step_m"), 0)],
         ["beam: step_m must be positive", "beam: max_steps must be > 0"]),
        ([_set(("beam", "max_range_m"), -1), _set(("ssp", "c_m_s"), []),
          _set(("receivers", "z_rcvr_m"), [-3])],
         ["ssp: c_m_s must not be empty", "beam: max_range_m must be positive"]),
        ([_set(("beam", "max_arrivals"), 5), _set(("source", "freq_hz"), []),
          _set(("beam", "step_m"), 0)],
         ["beam: step_m must be positive",
          "beam: max_arrivals needs at least one frequency in source.freq_hz"]),
    ],
    ids=["empty-c", "non-positive-c", "empty-bty", "water-density", "acoustic", "elastic",
         "elevation", "config-type", "step-and-max-steps", "order-and-no-notice",
         "arrivals-without-frequency"],
)
def test_problems_are_reported_together(tiny_config, recwarn, changes, problems):
    for change in changes:
        change(tiny_config)
    with pytest.raises(RuntimeError) as info:
        velm.run_simulation(tiny_config)
    assert str(info.value) == HEAD + "".join("\n  - " + p for p in problems)
    assert len(recwarn) == 0


@pytest.mark.parametrize(
    "bottom",
    [ACOUSTIC, dict(ACOUSTIC, compressional_attenuation_db_per_wavelength=0), ELASTIC,
     {"model": "rigid"}],
    ids=["acoustic", "zero-attenuation", "elastic", "rigid"],
)
def test_valid_bottom_models_pass(tiny_config, recwarn, bottom):
    tiny_config["bathymetry"]["bottom_model"] = bottom
    tiny_config["source"]["launch_elev_deg"] = [-90, 90]
    velm.run_simulation(tiny_config)
    assert len(recwarn) == 0


def test_negative_depths_are_corrected_with_notices(tiny_config):
    tiny_config["ssp"]["z_ssp_m"] = [-10, 100]
    tiny_config["source"]["position"][2] = -2.5
    tiny_config["receivers"]["z_rcvr_m"] = [-0.1, -0.0]
    with pytest.warns(UserWarning) as record:
        result = velm.run_simulation(tiny_config)
    assert [str(w.message) for w in record] == [
        "velm: ssp: z_ssp_m value -10 is negative (positive down convention); correcting to 10",
        "velm: source: z position -2.5 is negative (positive down convention); correcting to 2.5",
        "velm: receivers: z_rcvr_m value -0.1 is negative (positive down convention); correcting to 0.1",
    ]
    import math

    z = result["pressure_field"]["z_m"]
    assert z[0] == pytest.approx(0.1, rel=1e-7)
    assert z[1] == 0.0 and math.copysign(1.0, z[1]) == -1.0  # -0 is not below zero


@pytest.mark.parametrize(
    "changes, problems",
    [
        ([_set(("source", "freq_hz"), [100.0, 1e39])],
         ["source: freq_hz[1] value 1e+39 is beyond the 32-bit float range (it would read as inf)"]),
        ([_set(("ssp", "c_m_s"), [1500.0] * 7 + [-1e39])],
         ["ssp: c_m_s[7] value -1e+39 is beyond the 32-bit float range (it would read as -inf)",
          "ssp: all sound speeds must be positive"]),
        ([_set(("ssp", "x_ssp_m"), [-1e300, 1000.0])],
         ["ssp: x_ssp_m[0] value -1e+300 is beyond the 32-bit float range (it would read as -inf)"]),
        ([_set(("source", "position"), [0.0, 0.0, 1e-50])],
         ["source: position[2] value 1e-50 is beyond the 32-bit float range (it would read as 0)"]),
        ([_set(("beam", "step_m"), 1e-46)],
         ["beam: step_m value 1e-46 is beyond the 32-bit float range (it would read as 0)",
          "beam: step_m must be positive"]),
        ([_set(("bathymetry", "bottom_model"), dict(ACOUSTIC, compressional_speed_m_s=4e38))],
         ["bathymetry.bottom_model: acoustic compressional_speed_m_s value 4e+38 is beyond the "
          "32-bit float range (it would read as inf)"]),
        ([_set(("bathymetry", "bottom_model"), ["elastic", 1600, 400, 1.5, 1e40])],
         ["bathymetry.bottom_model: elastic compressional_attenuation_db_per_wavelength value "
          "1e+40 is beyond the 32-bit float range (it would read as inf)"]),
        ([_set(("receivers", "y_rcvr_m"), [1e39, 2e39]), _set(("beam", "max_range_m"), 0)],
         ["receivers: y_rcvr_m[0] value 1e+39 is beyond the 32-bit float range (it would read as inf)",
          "receivers: y_rcvr_m[1] value 2e+39 is beyond the 32-bit float range (it would read as inf)",
          "beam: max_range_m must be positive"]),
    ],
    ids=["frequency", "sound-speed", "axis", "position-underflow", "step-underflow",
         "bottom-object", "bottom-positional", "several-first"],
)
def test_numbers_lost_in_32_bits_are_problems_with_their_paths(tiny_config, changes, problems):
    for change in changes:
        change(tiny_config)
    with pytest.raises(RuntimeError) as info:
        velm.run_simulation(tiny_config)
    assert str(info.value) == HEAD + "".join("\n  - " + p for p in problems)


@pytest.mark.parametrize("value", [3.4028234663852886e38, 1.401298464324817e-45, 1e-40, -0.0,
                                   2**64],
                         ids=["largest-float", "smallest-subnormal", "subnormal", "minus-zero",
                              "integer-2^64"])
def test_numbers_that_survive_32_bits_pass(tiny_config, value):
    tiny_config["source"]["freq_hz"] = [value]
    velm.run_simulation(tiny_config)


def test_positional_record_reports_the_field_name(tiny_config):
    beam = tiny_config["beam"]
    tiny_config["beam"] = [1e39, beam["max_steps"], beam["max_range_m"]]
    with pytest.raises(RuntimeError) as info:
        velm.run_simulation(tiny_config)
    assert str(info.value) == HEAD + (
        "\n  - beam: step_m value 1e+39 is beyond the 32-bit float range (it would read as inf)")


LONG = "é" + "x" * 9_999_999  # 10 MB of UTF-8, a two-byte character first


@pytest.mark.parametrize("make, expected", [
    (lambda cfg: LONG,
     'failed to parse config JSON: invalid type: string "' + LONG[:99] + '"... (10000001 '
     'bytes), expected struct SimulationConfig at line 1 column 1'),
    (lambda cfg: _set(("receivers", "config_type"), LONG)(cfg) or cfg,
     HEAD + '\n  - receivers: config_type must be "grid" or "array", got "' + LONG[:99]
     + '"... (10000001 bytes)'),
    (lambda cfg: _set(("beam", "integration_method"), LONG)(cfg) or cfg,
     "failed to parse config JSON: unknown variant `" + LONG[:99] + "`... (10000001 bytes), "
     "expected `euler` or `rk2` at line 1 column "),
    (lambda cfg: _set(("source", "freq_hz"), [LONG])(cfg) or cfg,
     'failed to parse config JSON: invalid type: string "' + LONG[:99] + '"... (10000001 '
     'bytes), expected float at line 1 column '),
], ids=["whole-config", "config-type", "variant", "string-for-number"])
def test_messages_quote_at_most_a_short_excerpt_of_the_input(tiny_config, make, expected):
    with pytest.raises(RuntimeError) as info:
        velm.run_simulation(make(tiny_config))
    assert str(info.value).startswith(expected)
    assert len(str(info.value)) < 300


def test_short_input_is_quoted_whole(tiny_config):
    tiny_config["receivers"]["config_type"] = "x" * 100
    with pytest.raises(RuntimeError) as info:
        velm.run_simulation(tiny_config)
    assert str(info.value).endswith('got "' + "x" * 100 + '"')


def test_an_ignored_key_is_quoted_short_in_its_warning(tiny_config):
    tiny_config["beam"][LONG] = 1
    with pytest.warns(UserWarning) as record:
        velm.run_simulation(tiny_config)
    assert [str(w.message) for w in record] == [
        "velm: unknown input key is ignored: config.beam." + LONG[:99] + "... (10000001 bytes)"]
