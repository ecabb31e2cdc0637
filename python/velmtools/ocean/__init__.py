"""Real ocean data to velm configurations (needs ``velm[ocean]``: xarray,
h5netcdf, pyproj, gsw).

    import velmtools as vt
    from velmtools.ocean import ocean_environment
    env = ocean_environment("gebco.nc", "ctd.nc", origin_lonlat=(-9.5, 38.5),
                            half_width_m=20e3)
    cfg = vt.make_config(env.ssp, env.bathymetry, vt.source_block((0, 0, 50), ...), ...)

The seabed comes from a CF elevation or depth grid on lon/lat (or projected
x/y) axes, projected with the azimuthal equidistant projection centred on
the source (ranges and bearings from the source exact, y north); the sound
speed from a speed variable or from temperature and salinity by TEOS-10.
Gaps are filled and reported as :class:`~velmtools.VelmtoolsWarning`.
"""

from .environment import OceanEnvironment, ocean_environment, open_data
from .projection import LocalProjection
from .water import WaterColumn, water_column
from .seabed import seabed_depth

__all__ = ["OceanEnvironment", "ocean_environment", "open_data", "LocalProjection",
           "WaterColumn", "water_column", "seabed_depth"]
