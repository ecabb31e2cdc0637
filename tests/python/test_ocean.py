"""Real ocean data to a configuration: a small CF netCDF seamount and a
temperature/salinity section, projected, converted and run end to end."""

from __future__ import annotations

import json
import pathlib
import runpy
import warnings

import numpy as np
import pytest

xr = pytest.importorskip("xarray")
pyproj = pytest.importorskip("pyproj")
gsw = pytest.importorskip("gsw")
pytest.importorskip("h5netcdf")

import velmtools as vt  # noqa: E402
from velmtools.ocean import LocalProjection, ocean_environment  # noqa: E402

LON0, LAT0 = -20.0, 40.0
SUMMIT_LON, SUMMIT_LAT = -19.9, 40.05


def seamount_elevation(lon, lat):
    """A 1000 m deep plain with a Gaussian seamount rising to 300 m below
    the surface (m, positive up)."""
    return -1000.0 + 700.0 * np.exp(-(((lon - SUMMIT_LON) / 0.05) ** 2
                                      + ((lat - SUMMIT_LAT) / 0.04) ** 2))


def seamount(elevation_sign=1.0, name="elevation", attrs=None):
    """The seamount GEBCO-style: elevation (positive up) on lon/lat."""
    lon = np.arange(-20.4, -19.6 + 1e-9, 0.01)
    lat = np.arange(39.7, 40.3 + 1e-9, 0.01)
    glat, glon = np.meshgrid(lat, lon, indexing="ij")
    elevation = seamount_elevation(glon, glat)
    var_attrs = {"units": "m", "standard_name": "height_above_mean_sea_level"}
    var_attrs.update(attrs or {})
    return xr.Dataset(
        {name: (("lat", "lon"), elevation_sign * elevation, var_attrs)},
        coords={"lon": ("lon", lon, {"units": "degrees_east", "standard_name": "longitude"}),
                "lat": ("lat", lat, {"units": "degrees_north", "standard_name": "latitude"})})


def ts_section(gap=False):
    """Five casts along a parallel through the origin: a warm, salty
    surface layer over cold deep water, in-situ temperature and practical
    salinity; with ``gap`` the deepest level of the last cast is missing."""
    depth = np.array([0.0, 50.0, 100.0, 200.0, 400.0, 700.0, 1000.0])
    temp = np.array([18.0, 17.5, 15.0, 12.0, 10.0, 7.0, 5.0])
    salt = np.array([36.2, 36.2, 36.0, 35.8, 35.6, 35.3, 35.1])
    stations = np.arange(5)
    t = np.tile(temp, (5, 1)) + 0.2 * stations[:, None]
    if gap:
        t[-1, -1] = np.nan
    return xr.Dataset(
        {"temperature": (("station", "depth"), t,
                         {"units": "degC", "standard_name": "sea_water_temperature"}),
         "salinity": (("station", "depth"), np.tile(salt, (5, 1)),
                      {"units": "1", "standard_name": "sea_water_practical_salinity"})},
        coords={"depth": ("depth", depth, {"units": "m", "positive": "down",
                                           "standard_name": "depth"}),
                "lon": ("station", np.linspace(-20.3, -19.7, 5), {"units": "degrees_east"}),
                "lat": ("station", np.full(5, LAT0), {"units": "degrees_north"})})


def test_projection_keeps_ranges_and_bearings_from_the_source():
    # Geodesic distance and forward azimuth on the WGS 84 ellipsoid are what
    # the azimuthal equidistant projection keeps from its centre.
    projection = LocalProjection(LON0, LAT0)
    lon, lat = np.array([-19.5, -20.3, -20.0]), np.array([40.2, 39.8, 40.4])
    x, y = projection.forward(lon, lat)
    bearing, _, distance = pyproj.Geod(ellps="WGS84").inv(np.full(3, LON0), np.full(3, LAT0),
                                                           lon, lat)
    np.testing.assert_allclose(np.hypot(x, y), distance, rtol=1e-9)
    np.testing.assert_allclose(np.degrees(np.arctan2(x, y)), bearing, atol=1e-7)
    # Scale across the radials: (ρ/R) / sin(ρ/R) − 1 ≈ ρ²/(6R²) at the corner.
    rho = np.hypot(30e3, 30e3) / 6.371e6
    assert projection.scale_error(30e3) == pytest.approx(rho ** 2 / 6, rel=0.02)


def test_netcdf_seamount_and_section_run_end_to_end(tmp_path):
    bathy_file, water_file = tmp_path / "seamount.nc", tmp_path / "section.nc"
    seamount().to_netcdf(bathy_file, engine="h5netcdf")
    ts_section(gap=True).to_netcdf(water_file, engine="h5netcdf")
    with pytest.warns(vt.VelmtoolsWarning, match="missing values inside casts"):
        env = ocean_environment(str(bathy_file), str(water_file), (LON0, LAT0), 15e3,
                                bottom_model=vt.fluid_bottom(1600.0, 1.6))
    # Every seabed node holds the seamount's depth at the node's longitude
    # and latitude, to the bilinear sampling error of the 0.01 deg data
    # (h² f''/8, about 7 m on the seamount's flanks).
    bed = env.bathymetry
    x, y = np.asarray(bed["x_bty_m"]), np.asarray(bed["y_bty_m"])
    gx, gy = np.meshgrid(x, y, indexing="ij")
    lon, lat = env.projection.inverse(gx, gy)
    depth = np.asarray(bed["z_bty_m"]).reshape(gx.shape)
    np.testing.assert_allclose(depth, -seamount_elevation(lon, lat), atol=17.9)
    sx, sy = env.to_local(SUMMIT_LON, SUMMIT_LAT)
    # At the origin, where the middle cast stands, the sound speed is
    # TEOS-10's from that cast's temperature and salinity.
    ssp = env.ssp
    x_c, y_c, z = (np.asarray(ssp[key]) for key in ("x_ssp_m", "y_ssp_m", "z_ssp_m"))
    c = np.asarray(ssp["c_m_s"]).reshape(x_c.size, y_c.size, z.size)
    p = gsw.p_from_z(-z, LAT0)
    cast = ts_section().isel(station=2)
    sa = gsw.SA_from_SP(cast.salinity.values, p, LON0, LAT0)
    expected = gsw.sound_speed(sa, gsw.CT_from_t(sa, cast.temperature.values, p), p)
    np.testing.assert_allclose(c[x_c.size // 2, y_c.size // 2], expected, atol=1e-6)
    assert x_c[x_c.size // 2] == 0.0
    assert "TEOS-10" in env.equation and "in-situ" in env.equation

    cfg = vt.make_config(env.ssp, env.bathymetry,
                         vt.source_block((0, 0, 100), [50.0], np.arange(-40, 40.1, 2.0),
                                         np.arange(50.0, 100.1, 2.0)),
                         vt.grid_receivers([sx], [sy - 2000, sy], [100.0, 200.0]),
                         vt.beam_block(step_m=50.0, max_range_m=15e3))
    result = vt.run(cfg, check=False)
    assert np.isfinite(result.transmission_loss()).all()
    assert result.reached().any()


@pytest.mark.parametrize("dataset, match", [
    (seamount(attrs={"standard_name": ""}).rename({"elevation": "bathy"}).assign(
        other=lambda ds: ds.bathy), "variable="),
    (seamount(name="relief", attrs={"standard_name": ""}), "positive"),
    (seamount(attrs={"units": "fathom"}), "units 'fathom'"),
], ids=["no seabed variable", "sign unknown", "unknown unit"])
def test_unreadable_seabed_names_the_variable(dataset, match):
    with pytest.raises(ValueError, match=match):
        ocean_environment(dataset, ts_section(), (LON0, LAT0), 5e3)


def test_depth_positive_down_equals_elevation_and_land_becomes_shore():
    up = seamount(attrs={"standard_name": ""})
    up["elevation"] = up.elevation + 800.0  # the summit now stands 500 m above the sea
    down = (-up.elevation).to_dataset(name="depth")
    down["depth"].attrs = {"units": "km", "positive": "down"}
    down["depth"] = down.depth / 1000.0
    with pytest.warns(vt.VelmtoolsWarning, match="above sea level"):
        from_up = ocean_environment(up, ts_section(), (LON0, LAT0), 10e3)
    with pytest.warns(vt.VelmtoolsWarning, match="above sea level"):
        from_down = ocean_environment(down, ts_section(), (LON0, LAT0), 10e3)
    np.testing.assert_allclose(from_down.bathymetry["z_bty_m"], from_up.bathymetry["z_bty_m"],
                               atol=1e-9)
    assert min(from_up.bathymetry["z_bty_m"]) == 0.0


def test_gaps_are_filled_and_region_beyond_data_is_refused():
    holed = seamount()
    holed["elevation"][30, 40] = np.nan  # at the origin
    with pytest.warns(vt.VelmtoolsWarning, match="1 of .* missing"):
        env = ocean_environment(holed, ts_section(), (LON0, LAT0), 5e3)
    assert np.isfinite(env.bathymetry["z_bty_m"]).all()
    # Only the window around the region is read: a gap far away is no gap.
    far = seamount()
    far["elevation"][0, 0] = np.nan
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        ocean_environment(far, ts_section(), (LON0, LAT0), 5e3)
    with pytest.raises(ValueError, match="beyond the data"):
        ocean_environment(seamount(), ts_section(), (LON0, LAT0), 60e3)


def test_readme_example_script_writes_a_runnable_scene(tmp_path):
    # examples/ocean_scene.py, as the README runs it, on the small files.
    script = pathlib.Path(__file__).parents[2] / "examples" / "ocean_scene.py"
    main = runpy.run_path(str(script))["main"]
    seamount().to_netcdf(tmp_path / "bathy.nc", engine="h5netcdf")
    ts_section().to_netcdf(tmp_path / "water.nc", engine="h5netcdf")
    out = tmp_path / "scene.json"
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a clean scene: no gaps, no mistakes
        assert main([str(tmp_path / "bathy.nc"), str(tmp_path / "water.nc"),
                     "--lon", str(LON0), "--lat", str(LAT0), "--freq", "25",
                     "--half-width", "8000", "--out", str(out)]) == 0
    result = vt.run(json.loads(out.read_text()), check=False)
    assert result.reached().mean() > 0.9


def speed_profile_on_pressure():
    """A sound-speed profile on a pressure axis (dbar), as a CTD gives it."""
    pressure = np.array([0.0, 100.0, 500.0, 1200.0, 2000.0])
    return xr.Dataset(
        {"svel": ("pres", np.array([1520.0, 1515.0, 1495.0, 1490.0, 1495.0]),
                  {"units": "m s-1", "standard_name": "speed_of_sound_in_sea_water"})},
        coords={"pres": ("pres", pressure, {"units": "dbar",
                                            "standard_name": "sea_water_pressure"}),
                "lon": LON0, "lat": LAT0})


def ts_grid():
    """Temperature and salinity on (depth, lat, lon), warming eastward; the
    cast 0.1 deg east of the origin is land (NaN), and so is the south-west
    corner, far outside a 10 km region."""
    lon = np.arange(-20.4, -19.6 + 1e-9, 0.1)
    lat = np.arange(39.7, 40.3 + 1e-9, 0.1)
    depth = np.array([0.0, 200.0, 600.0, 1200.0])
    base = np.array([16.0, 12.0, 8.0, 5.0])
    temp = base[:, None, None] + 0.5 * (lon[None, None, :] - LON0) + 0 * lat[None, :, None]
    salt = np.full(temp.shape, 35.5)
    for land in ((slice(None), 3, 5), (slice(None), 0, 0)):
        temp[land] = salt[land] = np.nan
    return xr.Dataset(
        {"t_an": (("depth", "lat", "lon"), temp, {"units": "degrees_C"}),
         "s_an": (("depth", "lat", "lon"), salt, {"units": "1"})},
        coords={"depth": ("depth", depth, {"units": "m", "positive": "down"}),
                "lon": ("lon", lon, {"units": "degrees_east"}),
                "lat": ("lat", lat, {"units": "degrees_north"})})


def test_water_profile_on_pressure_stays_range_independent():
    env = ocean_environment(seamount(), speed_profile_on_pressure(), (LON0, LAT0), 10e3)
    ssp = env.ssp
    depth = -gsw.z_from_p(np.array([0.0, 100.0, 500.0, 1200.0]), LAT0)
    # Down to the seabed (1000 m) and the first node below it; two far
    # nodes across, the same profile at each.
    np.testing.assert_allclose(ssp["z_ssp_m"], depth)
    assert len(ssp["x_ssp_m"]) == len(ssp["y_ssp_m"]) == 2
    assert ssp["c_m_s"] == [1520.0, 1515.0, 1495.0, 1490.0] * 4
    assert env.equation == "sound speed taken from 'svel'"


def test_water_grid_from_temperature_and_salinity_with_a_land_cast():
    # Only the cast inside the region counts: the data are read around it.
    with pytest.warns(vt.VelmtoolsWarning, match="^sound speed: 1 casts without data"):
        env = ocean_environment(seamount(), ts_grid(), (LON0, LAT0), 10e3)
    ssp = env.ssp
    x, y, z = (np.asarray(ssp[key]) for key in ("x_ssp_m", "y_ssp_m", "z_ssp_m"))
    c = np.asarray(ssp["c_m_s"]).reshape(x.size, y.size, z.size)
    # The origin is a data node: TEOS-10 of its cast, taken by name as
    # in-situ temperature and practical salinity.
    p = gsw.p_from_z(-z, LAT0)
    sa = gsw.SA_from_SP(np.full(z.size, 35.5), p, LON0, LAT0)
    expected = gsw.sound_speed(sa, gsw.CT_from_t(sa, np.array([16.0, 12.0, 8.0, 5.0]), p), p)
    np.testing.assert_allclose(c[x.size // 2, y.size // 2], expected, atol=1e-9)
    # Warmer water to the east is faster.
    assert (c[-1, y.size // 2] > c[0, y.size // 2]).all()
