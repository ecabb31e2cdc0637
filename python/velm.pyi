"""Type information and the reference of the extension module ``velm``.

The compiled module keeps its own short docstrings; this stub is where
editors, type checkers and ``help(velmtools.run)`` find the full reference.

Keeping it true: every configuration key (a ``record.key : type`` entry under
Parameters) and every result key (under Returns, and in the TypedDicts below)
is compared with the configuration reader and with real results by
tests/python/test_reference.py. Whoever adds a configuration key, a record or
a result key documents it here in the same form, or that test fails.
"""

from array import array
from typing import Any, Final, Literal, Mapping, NotRequired, Sequence, TypedDict, overload

__all__: list[str]
__version__: Final[str]

class _PressureField(TypedDict):
    receiver_positions_m: NotRequired[list[list[float]]]
    x_m: NotRequired[list[float]]
    y_m: NotRequired[list[float]]
    z_m: NotRequired[list[float]]
    frequency_hz: list[float]
    shape: tuple[int, int, int, int]
    pressure_re: list[float]
    pressure_im: list[float]
    delay_s: list[float]
    amplitude: list[float]
    intensity: NotRequired[list[float]]

class _Arrivals(TypedDict):
    max_arrivals: int
    delay_tolerance_s: float
    count: array[int]
    delay_s: array[float]
    amplitude_re: array[float]
    amplitude_im: array[float]
    launch_elevation_deg: array[float]
    launch_azimuth_deg: array[float]
    arrival_elevation_deg: array[float]
    arrival_azimuth_deg: array[float]
    surface_bounces: array[int]
    bottom_bounces: array[int]
    launch_index: array[int]

class _Result(TypedDict):
    ray_paths: NotRequired[list[list[list[float]]]]
    arrivals: NotRequired[_Arrivals]
    pressure_field: _PressureField

class _BlockResult(TypedDict):
    ray_paths: NotRequired[list[list[list[float]]]]
    pressure_field: _PressureField
    ray_launch_indices: NotRequired[list[int]]

class FatalError(BaseException):
    """A violated invariant inside the engine; the run produced no result.
    Its one argument is the message. Not in ``__all__``."""

def run_simulation(py_cfg: Mapping[str, Any] | Sequence[Any], /) -> _Result:
    """Trace a fan of rays from a point source and sum their Gaussian beams
    at the receivers.

    Every pair of launch elevation and azimuth is traced through the
    interpolated sound-speed field, reflected at the sea surface and the
    seabed, and taken as the axis of a Gaussian beam whose width follows the
    ray's paraxial (dynamic-ray) matrices. Each beam adds, at every receiver it
    reaches, a complex pressure per frequency and competes for the earliest
    arrival. The rays run in parallel on all cores; the call holds the
    interpreter lock until it returns.

    Conventions: lengths in metres; x and y horizontal, z depth positive
    down; speeds m/s; densities g/cm^3; attenuations dB per wavelength; times
    s; angles in degrees, launch azimuth measured from +y toward +x and launch
    elevation positive downward (toward the seabed); frequencies in Hz. All
    arithmetic is 32-bit floating point; results come back as Python floats
    holding those 32-bit values exactly.

    Parameters
    ----------
    py_cfg : mapping or sequence
        The configuration, converted with ``json.dumps`` (so it must hold
        plain lists, numbers, strings and booleans; ``velmtools.run`` converts
        numpy arrays and pandas Series first). It has the five records below,
        all required. Each record may also be given as a list of its values in
        the order listed here, trailing optional values left out, and the
        whole configuration as a list of the five records. NaN and infinity
        are rejected.
    ssp.x_ssp_m, ssp.y_ssp_m, ssp.z_ssp_m : sequence of float, m
        Axes of the sound-speed grid, each strictly increasing with at least
        two nodes. A negative depth is made positive with a warning. Outside
        the grid the boundary values continue unchanged.
    ssp.c_m_s : sequence of float, m/s
        Sound speed at every grid node, x slowest and z fastest:
        ``c[(i * ny + j) * nz + k]`` at ``(x[i], y[j], z[k])``. Positive.
    ssp.absorption : mapping or sequence, optional
        Volume absorption of the water, applied to every contribution over
        its path length at each frequency (pressure, intensity and arrival
        amplitudes alike, so the arrivals still sum to the pressure; not the
        earliest-arrival amplitude, which is free of every per-frequency
        factor). Default ``{"model": "none"}``. As a list: the values in the
        order below.
    ssp.absorption.model : {"none", "thorp", "francois_garrison"}
        No absorption; Thorp's formula (frequency only); or Francois and
        Garrison's (1982), which needs the four water properties below.
    ssp.absorption.temperature_c : float, deg C, optional
        Water temperature, above -273 (francois_garrison).
    ssp.absorption.salinity_ppt : float, ppt, optional
        Salinity, >= 0 (francois_garrison).
    ssp.absorption.ph : float, optional
        pH (francois_garrison).
    ssp.absorption.depth_m : float, m, optional
        Depth at which the absorption is evaluated, >= 0 (francois_garrison).
    bathymetry.x_bty_m, bathymetry.y_bty_m : sequence of float, m
        Axes of the seabed grid, strictly increasing, at least two nodes each.
    bathymetry.z_bty_m : sequence of float, m
        Seabed depth at every node, y fastest: ``z[i * ny + j]`` at
        ``(x[i], y[j])``; bilinear in between, the edge values continue
        outside.
    bathymetry.water_density_g_cm3 : float or None, g/cm^3, optional
        Density of the water, for the bottom reflection coefficient. Default
        1.0.
    bathymetry.bottom_model : mapping or sequence, optional
        The seabed's half-space, chosen by ``model``. Default
        ``{"model": "rigid"}`` (total reflection, no phase change). As a list:
        the model name, then the values in the order below.
    bathymetry.bottom_model.model : {"rigid", "acoustic", "elastic"}
        A rigid seabed, a fluid half-space, or an elastic (solid) half-space.
    bathymetry.bottom_model.compressional_speed_m_s : float, m/s
        Compressional-wave speed of the sediment (acoustic, elastic).
    bathymetry.bottom_model.shear_speed_m_s : float, m/s
        Shear-wave speed (elastic only).
    bathymetry.bottom_model.density_g_cm3 : float, g/cm^3
        Sediment density (acoustic, elastic).
    bathymetry.bottom_model.compressional_attenuation_db_per_wavelength : float, dB/wavelength, optional
        Compressional attenuation, >= 0 (acoustic, elastic). Default 0.
    bathymetry.bottom_model.shear_attenuation_db_per_wavelength : float, dB/wavelength, optional
        Shear attenuation, >= 0 (elastic only). Default 0.
    source.position : sequence of 3 float, m
        ``[x, y, z]`` of the source; a negative depth is made positive with a
        warning.
    source.freq_hz : sequence of float, Hz
        Frequencies of the pressure field, in result order; may be empty
        (then only delays and amplitudes are computed).
    source.launch_elev_deg : sequence of float, deg
        Launch elevations in [-90, 90], positive downward. Beam widths follow
        the spacing of the first two values, so give an evenly spaced fan.
    source.launch_azim_deg : sequence of float, deg
        Launch azimuths from +y toward +x. Every (azimuth, elevation) pair is
        traced, azimuth-major. The spacing of the first two values sets the
        horizontal beam width (one degree when only one azimuth is given).
    source.beam_pattern : mapping or sequence or None, optional
        Source directivity applied to each ray's amplitude (every output).
        Default None: omnidirectional. As a list: the values in the order
        below.
    source.beam_pattern.elevation_deg : sequence of float, deg
        Strictly increasing launch elevations of the table, positive down.
    source.beam_pattern.level_db : sequence of float or None, dB
        Level at each elevation, or with ``azimuth_deg`` at each (azimuth,
        elevation), azimuth-major; None is silence (-inf dB). Interpolated
        linearly in dB (bilinearly with azimuths), held beyond the table.
    source.beam_pattern.azimuth_deg : sequence of float, deg, optional
        Strictly increasing azimuths of the table; default none (the same
        level in every azimuth).
    receivers.config_type : {"grid", "array"}
        ``"grid"``: every combination of the three axes. ``"array"``: the
        i-th values of the three lists form point i (equal lengths).
    receivers.x_rcvr_m, receivers.y_rcvr_m, receivers.z_rcvr_m : sequence of float, m
        Grid axes (ascending) or point coordinates. Negative depths are made
        positive with a warning.
    beam.step_m : float, m
        Nominal integration step along the ray; shortened near boundaries and
        sound-speed grid planes.
    beam.max_steps : int
        Largest number of steps of one ray, >= 1.
    beam.max_range_m : float, m
        A ray stops once its horizontal distance from the source reaches this.
    beam.store_ray_paths : bool, optional
        Return every ray's sample points as ``ray_paths``. Default False.
    beam.show_progress : bool, optional
        Draw a progress bar on standard error. Default False.
    beam.atomic_progress_counter : bool, optional
        With ``show_progress``: print progress as text lines on standard output
        from two atomic counters instead of the bar. Default False.
    beam.integration_method : {"euler", "rk2"}, optional
        Ray integrator: first-order Euler or second-order Runge-Kutta. Default
        ``"euler"``.
    beam.max_arrivals : int, optional
        Keep up to this many arrivals per receiver and return them as
        ``arrivals``; needs at least one frequency. Default 0 (none).
    beam.tl_mode : {"coherent", "incoherent", "semicoherent"}, optional
        Transmission-loss mode. ``"coherent"`` (default) computes the
        pressure only; ``"incoherent"`` also sums ``|p_i|^2`` over the paths
        into ``pressure_field.intensity``; ``"semicoherent"`` does the same
        with each ray weighted by the source's surface-image (Lloyd's mirror)
        pattern ``2 sin^2(k z_s sin theta)``.
    beam.paraxial_time : bool, optional
        Give a receiver beside a beam's axis the travel time of the curved wave
        front and keep each beam's whole Gaussian, with its images in the sea
        surface and the seabed: the same accuracy from far coarser fans.
        Default False (the foot point's time and the diamond cut-off).
    beam.geometry : {"3d", "2d"}, optional
        ``"3d"`` (default): the fan spans azimuth and elevation and every
        beam is a Gaussian across both. ``"2d"``: every launch azimuth is a
        vertical slice along its bearing (one azimuth: a 2-D run; several:
        N x 2-D). Its rays keep to their plane (the sound-speed gradient and
        the seabed normal lose their components across it) and each beam is
        integrated in closed form over the azimuths around it: the 3-D field
        of an environment axially symmetric about the source, from one fan
        of elevations per bearing. A receiver takes the field of the slice
        whose plane it lies in (within 1e-4 of its horizontal range); one
        off every plane gets nothing. Launch azimuths must lie more than
        0.0115 degrees apart.

    Returns
    -------
    ray_paths : list of list of [x, y, z]
        Present only with ``beam.store_ray_paths``: the sample points of each
        ray in tracing order, rays in launch order (azimuth-major, elevation
        fastest).
    arrivals : dict
        Present only with ``beam.max_arrivals`` > 0: the arrival lists, in
        compact ``array.array`` containers (``numpy.asarray`` reads them
        without copying); n arrivals in all, receivers in the flat order
        ``(a * B + b) * C + c``. Contributions of one path family (equal
        bounce counts) whose delays leave no gap wider than a quarter period
        of the highest frequency form one arrival; the strongest remain.
    arrivals.max_arrivals : int
        The limit asked for.
    arrivals.delay_tolerance_s : float, s
        ``0.25 / max |freq_hz|`` (``inf`` when every frequency is 0).
    arrivals.count : array('Q')
        Arrivals per receiver; receiver r's are entries ``sum(count[:r])``
        up to ``sum(count[:r + 1])`` of the arrays below, earliest first.
    arrivals.delay_s : array('f'), s
        Magnitude-weighted mean travel time of each arrival.
    arrivals.amplitude_re, arrivals.amplitude_im : array('f')
        Complex amplitude of arrival i at frequency k at ``k * n + i``, in the
        pressure's phase convention (delay phase, bottom reflections and
        volume absorption included): the arrivals of a receiver sum to its
        pressure.
    arrivals.launch_elevation_deg, arrivals.launch_azimuth_deg : array('f'), deg
        Magnitude-weighted mean launch direction.
    arrivals.arrival_elevation_deg, arrivals.arrival_azimuth_deg : array('f'), deg
        Mean direction of travel at the receiver (elevation positive down).
    arrivals.surface_bounces, arrivals.bottom_bounces : array('I')
        Reflections on the path.
    arrivals.launch_index : array('Q')
        The ray that contributed most (its entry in ``ray_paths``).
    pressure_field : dict
        The field at the receivers, keys below. Let F be the number of
        frequencies and (A, B, C) = (nx, ny, nz) in grid mode or (N, 1, 1) in
        array mode.
    pressure_field.x_m, pressure_field.y_m, pressure_field.z_m : list of float, m
        Grid mode only: the receiver axes (depths after sign correction).
    pressure_field.receiver_positions_m : list of [x, y, z], m
        Array mode only: the N receiver points in configured order.
    pressure_field.frequency_hz : list of float, Hz
        The frequencies, in ``source.freq_hz`` order.
    pressure_field.shape : tuple of 4 int
        ``(F, A, B, C)``.
    pressure_field.pressure_re, pressure_field.pressure_im : list of float
        Real and imaginary parts of the complex pressure, re the pressure at
        1 m from the source (transmission loss is ``-20 log10 |p|``),
        row-major: element ``(f, a, b, c)`` at ``((f * A + a) * B + b) * C +
        c``. Phase convention below.
    pressure_field.delay_s : list of float, s
        For each receiver (``(a * B + b) * C + c``), the travel time of the
        earliest beam contribution that reached it within one beam width of
        its axis, on a beam spread no more than 20 dB beyond spherical
        spreading (farther out a beam's time is an extrapolation that can
        come out faster than sound); ``+inf`` where none did.
    pressure_field.amplitude : list of float
        The real beam amplitude of that earliest contribution, re the
        pressure at 1 m (about 1/r in free field), with the source beam
        pattern but before the surface, caustic, bottom-reflection and
        absorption factors; 0 where no beam arrived.
    pressure_field.intensity : list of float
        Present only with ``beam.tl_mode`` "incoherent" or "semicoherent":
        the incoherent intensity re 1 m (about 1/r^2 in free field;
        transmission loss ``-10 log10 I``), in the order of the pressure.

    Raises
    ------
    TypeError
        The call is not ``run_simulation(cfg)`` with one positional argument.
    RuntimeError
        The configuration cannot be converted or read ("json.dumps failed:
        ...", "failed to parse config JSON: ... at line 1 column N") or breaks
        value rules ("invalid simulation config:" followed by every problem,
        one per line, each prefixed with its record, e.g. "ssp: ...", also
        for a number that becomes infinite or zero in 32 bits); or a
        warning could not be issued ("warnings.warn failed: ...", e.g. under
        the filter "error").
    FatalError
        A violated invariant inside the engine (e.g. ``c_m_s`` not matching
        the grid axes, an axis with fewer than two nodes, array receivers of
        unequal counts), or a ray that takes more steps than one trace may
        hold (4 194 304 samples) without reaching ``max_range_m``, raises
        ``velm.FatalError``, which derives directly from BaseException (so
        ``except Exception`` does not catch it; it is not in ``__all__``),
        after a one-line report on standard error. No partial result is
        returned.
    MemoryError
        A receiver or sound-speed grid too large for memory; the message
        names the array and the bytes it needed.
    KeyboardInterrupt
        Ctrl-C during the run (or any exception a Python signal handler
        raises while the rays run): the run stops within about a tenth of a
        second, abandoning the rays in flight however long they take, and
        the next call runs normally.

    Warns
    -----
    UserWarning
        "velm: unknown input key is ignored: config.<path>" for each key the
        reader does not know (dotted path, list positions as numbers), and
        "velm: <record>: ... is negative (positive down convention);
        correcting to ..." for each negative depth made positive. Unknown
        keys inside ``bottom_model`` are dropped silently.

    Notes
    -----
    Phase convention: a contribution with travel time T and accumulated phase
    phi (pi per surface reflection, pi/2 per caustic, the phase of each bottom
    reflection coefficient) enters as ``A * exp(i(omega T - phi))``, so the
    free-field pressure is about ``exp(+i omega r / c) / r``. Codes that write
    the outgoing wave as ``exp(-i k r)`` (time dependence ``exp(+i omega t)``)
    use the complex conjugate: compare their pressure with
    ``pressure_re - 1j * pressure_im``. Magnitudes and transmission loss are
    the same in both conventions.

    Losses come from beam spreading, bottom reflection and, with
    ``ssp.absorption``, volume absorption over each path. The field at receivers below the seabed
    is not modelled: they receive only the tails of water-borne beams that
    reach across the boundary.

    Examples
    --------
    >>> cfg = {
    ...     "ssp": {"x_ssp_m": [-1e4, 1e4], "y_ssp_m": [-1e4, 1e4],
    ...             "z_ssp_m": [0, 200], "c_m_s": [1500.0] * 8},
    ...     "bathymetry": {"x_bty_m": [-1e4, 1e4], "y_bty_m": [-1e4, 1e4],
    ...                    "z_bty_m": [200.0] * 4},
    ...     "source": {"position": [0, 0, 50], "freq_hz": [100.0],
    ...                "launch_elev_deg": [-1.0, 0.0, 1.0], "launch_azim_deg": [0.0]},
    ...     "receivers": {"config_type": "array", "x_rcvr_m": [0.0],
    ...                   "y_rcvr_m": [1000.0], "z_rcvr_m": [50.0]},
    ...     "beam": {"step_m": 10.0, "max_steps": 500, "max_range_m": 2000.0},
    ... }
    >>> field = run_simulation(cfg)["pressure_field"]
    >>> round(field["delay_s"][0], 3)   # about r / c for the direct path
    0.667
    """

@overload
def run_fan_block(py_cfg: Mapping[str, Any] | Sequence[Any], start: int, stop: int,
                  /, *, compact: Literal[False] = False) -> _BlockResult:
    """Run only the rays with launch indices ``start <= i < stop``.

    Launch indices count the fan azimuth-major, elevation fastest. The beam
    spacings and the launch order are those of the whole fan, so the block's
    rays contribute exactly what they contribute to ``run_simulation(py_cfg)``;
    ``velmtools.merge_results`` merges consecutive blocks, lower indices on
    the left, into the whole run (delays, amplitudes and paths identical,
    pressures to single-precision rounding). Not in ``__all__``.

    ``compact=True`` gives the same 32-bit values as ``array.array``
    objects instead of lists: typecode "f" for the receiver axes or
    positions, the frequencies, every field value and each ray path
    (positions and path points flattened x, y, z), "Q" for the launch
    indices. numpy wraps them without copying; they take a fraction of the
    memory and of the time to build and to send between processes.

    Returns
    -------
    dict
        ``run_simulation``'s layout for the block's rays: the partial
        pressure sums, the block's earliest delays and amplitudes, and with
        ``store_ray_paths`` the block's ``ray_paths`` in launch order with
        their ``ray_launch_indices`` (``list(range(start, stop))``).

    Raises
    ------
    TypeError
        Not three positional arguments (and at most ``compact`` by
        keyword), or a bound that is not an integer.
    ValueError
        ``start < 0``, ``stop < start`` or ``stop`` past the number of rays
        ("run_fan_block: stop (N) is past the end of the fan of M rays").
    RuntimeError, FatalError
        As ``run_simulation`` for the same configuration, with the same
        warnings.

    Notes
    -----
    The interpreter lock is released while the rays run: other Python
    threads (a cluster worker's heartbeats) go on, and blocks called from
    several threads at once share the engine's thread pool safely.
    """

@overload
def run_fan_block(py_cfg: Mapping[str, Any] | Sequence[Any], start: int, stop: int,
                  /, *, compact: Literal[True]) -> dict[str, Any]:
    """``run_fan_block`` with its numbers in ``array.array`` objects (see above)."""
