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
    ],
    ids=["empty-c", "non-positive-c", "empty-bty", "water-density", "acoustic", "elastic",
         "elevation", "config-type", "step-and-max-steps", "order-and-no-notice"],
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
