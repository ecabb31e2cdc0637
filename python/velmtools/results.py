"""numpy view of the dictionary returned by ``velm.run_simulation``.

The module hands back flat Python lists: the complex pressure of every
frequency and receiver as two lists of real and imaginary parts with a
``shape`` tuple (F, A, B, C), row-major with the last axis fastest. In grid
mode (A, B, C) = (nx, ny, nz) indexes the axes "x_m", "y_m", "z_m"; in array
mode it is (N, 1, 1) and "receiver_positions_m" lists the N points.
:class:`FieldResult` reshapes all of it once into numpy arrays and offers
transmission loss, an optional xarray view and a round trip through ``.npz``.

Axes follow the engine: x and y horizontal in metres, z depth in metres,
positive down.
"""

from __future__ import annotations

import dataclasses
import os
from dataclasses import dataclass, field
from typing import Any, Mapping, Sequence

import numpy as np
from numpy.typing import ArrayLike

from ._extras import require
from .arrivals import Arrivals

# Transmission loss is -20 log10 |p| with the pressure referred to 1 m from
# the source. A receiver that no beam reached has p = 0 exactly; instead of
# an infinite loss it reports TL_MAX_DB, which is far above any physical
# loss the engine can produce (its 32-bit pressures underflow long before).
TL_MAX_DB = 300.0
PRESSURE_FLOOR = 10.0 ** (-TL_MAX_DB / 20.0)
# Keys of the arrival lists in a saved .npz file: the result's "arrivals"
# section, each key behind this prefix.
ARRIVALS_PREFIX = "arrivals_"


def intensity_loss_db(intensity: ArrayLike, max_db: float = TL_MAX_DB) -> np.ndarray:
    """Transmission loss in dB re 1 m of an incoherent intensity, -10 log10 I
    (I = |p|^2 summed over paths), capped at ``max_db`` like
    :func:`transmission_loss_db`."""
    floor = 10.0 ** (-float(max_db) / 10.0)
    return -10.0 * np.log10(np.maximum(np.asarray(intensity, dtype=np.float64), floor))


def transmission_loss_db(pressure: ArrayLike, max_db: float = TL_MAX_DB) -> np.ndarray:
    """Transmission loss in dB re 1 m, -20 log10 |p|, capped at ``max_db``.

    Parameters
    ----------
    pressure : array_like
        Complex or real pressure re the pressure at 1 m.
    max_db : float, optional
        The cap: |p| is floored at 10^(-max_db / 20), so silent receivers
        give ``max_db`` rather than +inf.

    Returns
    -------
    numpy.ndarray
        float64, shaped like ``pressure``.
    """
    magnitude = np.abs(np.asarray(pressure))
    floor = 10.0 ** (-float(max_db) / 20.0)
    return -20.0 * np.log10(np.maximum(magnitude, floor))


@dataclass(frozen=True)
class FieldResult:
    """One run's field as numpy arrays.

    pressure      complex128, shape (F, A, B, C), phase convention e^{i(ωT − φ)}
    delay_s       float64, shape (A, B, C): earliest arrival, +inf where none
    amplitude     float64, shape (A, B, C): signed beam amplitude of that arrival
    frequency_hz  float64, shape (F,)
    x_m, y_m, z_m float64 receiver axes (grid mode), else None
    receiver_positions_m  float64, shape (N, 3) (array mode), else None
    ray_paths     list of float64 arrays of shape (n_i, 3), one per ray in
                  launch order (azimuth-major, elevation fastest); empty when
                  the run did not store paths
    intensity     float64, shape (F, A, B, C): incoherent intensity of an
                  "incoherent" or "semicoherent" run (``tl_mode``), else None
    arrivals      the arrival lists (:class:`~velmtools.Arrivals`) of a run
                  with ``beam.max_arrivals`` > 0, else None
    """

    pressure: np.ndarray
    delay_s: np.ndarray
    amplitude: np.ndarray
    frequency_hz: np.ndarray
    x_m: np.ndarray | None = None
    y_m: np.ndarray | None = None
    z_m: np.ndarray | None = None
    receiver_positions_m: np.ndarray | None = None
    ray_paths: list[np.ndarray] = field(default_factory=list)
    intensity: np.ndarray | None = None
    arrivals: Arrivals | None = None

    # ------------------------------------------------------------------
    # Construction

    @classmethod
    def from_dict(cls, result: Mapping[str, Any]) -> "FieldResult":
        """Build from the dictionary returned by ``velm.run_simulation``.

        Raises ValueError naming the key when a list length does not match
        the reported shape, so a truncated or hand-edited result is caught
        here rather than producing a silently scrambled field.
        """
        if "pressure_field" not in result:
            raise ValueError("result: missing key 'pressure_field'")
        pf = result["pressure_field"]
        shape = tuple(int(n) for n in pf["shape"])
        if len(shape) != 4:
            raise ValueError(f"result: shape must have 4 entries, got {shape}")
        n_freq, a, b, c = shape

        pressure = np.empty(shape, dtype=np.complex128)
        pressure.real = _reshaped(pf["pressure_re"], shape, "pressure_re")
        pressure.imag = _reshaped(pf["pressure_im"], shape, "pressure_im")
        delay = _reshaped(pf["delay_s"], (a, b, c), "delay_s")
        amplitude = _reshaped(pf["amplitude"], (a, b, c), "amplitude")
        freq = np.asarray(pf["frequency_hz"], dtype=np.float64).reshape(-1)
        if freq.size != n_freq:
            raise ValueError(
                f"result: frequency_hz has {freq.size} values, shape says {n_freq}")

        if "receiver_positions_m" in pf:
            positions = np.asarray(pf["receiver_positions_m"], dtype=np.float64)
            positions = positions.reshape(-1, 3)
            if (positions.shape[0], 1, 1) != (a, b, c):
                raise ValueError(
                    f"result: {positions.shape[0]} receiver positions do not "
                    f"match shape {shape}")
            axes: dict[str, np.ndarray | None] = dict(x_m=None, y_m=None, z_m=None)
        else:
            positions = None
            axes = {}
            for key, n in (("x_m", a), ("y_m", b), ("z_m", c)):
                axis = np.asarray(pf[key], dtype=np.float64).reshape(-1)
                if axis.size != n:
                    raise ValueError(
                        f"result: {key} has {axis.size} values, shape says {n}")
                axes[key] = axis

        paths = [_path_array(p) for p in result.get("ray_paths", ())]
        intensity = _reshaped(pf["intensity"], shape, "intensity") if "intensity" in pf else None
        out = cls(pressure=pressure, delay_s=delay, amplitude=amplitude,
                  frequency_hz=freq, receiver_positions_m=positions,
                  ray_paths=paths, intensity=intensity, x_m=axes.get("x_m"),
                  y_m=axes.get("y_m"), z_m=axes.get("z_m"))
        return out._with_arrivals(result.get("arrivals"))

    def _with_arrivals(self, section: Mapping[str, Any] | None) -> "FieldResult":
        """This result holding the arrival lists of ``section`` (the result's
        "arrivals" layout), or itself when there is none."""
        if section is None:
            return self
        arrivals = Arrivals.from_section(section, self.frequency_hz,
                                         self.receiver_points().reshape(-1, 3), self.shape[1:])
        return dataclasses.replace(self, arrivals=arrivals)

    # ------------------------------------------------------------------
    # Derived views

    @property
    def is_grid(self) -> bool:
        """True for a receiver grid (x, y, z axes), False for a point list."""
        return self.receiver_positions_m is None

    def _positions(self) -> np.ndarray:
        # Array mode only: the (N, 3) receiver points.
        if self.receiver_positions_m is None:
            raise ValueError("a grid result has no receiver_positions_m")
        return self.receiver_positions_m

    @property
    def shape(self) -> tuple[int, int, int, int]:
        """(F, A, B, C) of ``pressure``."""
        return tuple(self.pressure.shape)  # type: ignore[return-value]

    @property
    def n_receivers(self) -> int:
        return int(np.prod(self.pressure.shape[1:]))

    def transmission_loss(self, max_db: float = TL_MAX_DB,
                          mode: str | None = None) -> np.ndarray:
        """TL in dB re 1 m, shape (F, A, B, C); receivers without any arrival
        read ``max_db``.

        ``mode`` None gives the run's own mode: incoherent (from
        ``intensity``) when the run computed it, else coherent; "coherent"
        always uses the pressure; "incoherent" needs the intensity.
        """
        if mode is None:
            mode = "coherent" if self.intensity is None else "incoherent"
        if mode == "coherent":
            return transmission_loss_db(self.pressure, max_db)
        if mode != "incoherent":
            raise ValueError(f"mode must be None, 'coherent' or 'incoherent', got {mode!r}")
        if self.intensity is None:
            raise ValueError("incoherent TL needs a run with tl_mode 'incoherent' or "
                             "'semicoherent'")
        return intensity_loss_db(self.intensity, max_db)

    def reached(self) -> np.ndarray:
        """Boolean (A, B, C): receivers at which at least one beam arrived."""
        return np.isfinite(self.delay_s)

    def receiver_points(self) -> np.ndarray:
        """Receiver coordinates (x, y, z) in metres, shape (A, B, C, 3),
        aligned with the last three axes of ``pressure``."""
        if not self.is_grid:
            return self.receiver_positions_m.reshape(-1, 1, 1, 3)  # type: ignore[union-attr]
        gx, gy, gz = np.meshgrid(self.x_m, self.y_m, self.z_m, indexing="ij")
        return np.stack([gx, gy, gz], axis=-1)

    # ------------------------------------------------------------------
    # xarray

    def to_xarray(self, max_db: float = TL_MAX_DB):
        """An ``xarray.Dataset`` view (needs the optional xarray package).

        Grid mode: dims (frequency, x, y, z). Array mode: dims
        (frequency, receiver) with coordinates x, y, z along ``receiver``.
        Variables: pressure (complex), tl_db, delay_s, amplitude.
        """
        xr = require("xarray", "xarray", "FieldResult.to_xarray")

        tl = self.transmission_loss(max_db)
        dims4: tuple[str, ...]
        dims3: tuple[str, ...]
        coords: dict[str, Any]
        if self.is_grid:
            dims4 = ("frequency", "x", "y", "z")
            dims3 = dims4[1:]
            coords = {"frequency": self.frequency_hz, "x": self.x_m,
                      "y": self.y_m, "z": self.z_m}
            pressure, tl4 = self.pressure, tl
            delay, amplitude = self.delay_s, self.amplitude
        else:
            dims4 = ("frequency", "receiver")
            dims3 = ("receiver",)
            pos = self._positions()
            coords = {"frequency": self.frequency_hz,
                      "receiver": np.arange(pos.shape[0]),
                      "x": ("receiver", pos[:, 0]), "y": ("receiver", pos[:, 1]),
                      "z": ("receiver", pos[:, 2])}
            n_freq = self.pressure.shape[0]
            pressure = self.pressure.reshape(n_freq, -1)
            tl4 = tl.reshape(n_freq, -1)
            delay = self.delay_s.reshape(-1)
            amplitude = self.amplitude.reshape(-1)

        ds = xr.Dataset(
            data_vars={
                "pressure": (dims4, pressure,
                             {"long_name": "complex pressure re 1 m",
                              "convention": "exp(i(omega T - phi))"}),
                "tl_db": (dims4, tl4, {"long_name": "transmission loss",
                                       "units": "dB re 1 m",
                                       "max_db": float(max_db)}),
                "delay_s": (dims3, delay, {"long_name": "earliest arrival time",
                                           "units": "s"}),
                "amplitude": (dims3, amplitude,
                              {"long_name": "amplitude of the earliest arrival"}),
            },
            coords=coords,
        )
        ds["frequency"].attrs["units"] = "Hz"
        for name, long_name in (("x", "x"), ("y", "y"), ("z", "depth (positive down)")):
            ds[name].attrs.update(units="m", long_name=long_name)
        return ds

    # ------------------------------------------------------------------
    # Files

    def save(self, path: str | os.PathLike, **extra: Any) -> None:
        """Write every array to an ``.npz`` file (``np.savez``).

        Ray paths, which have different lengths, are stored concatenated as
        ``ray_points`` (M, 3) with ``ray_offsets`` (n_rays + 1) so that ray
        i is ``ray_points[ray_offsets[i]:ray_offsets[i + 1]]``. ``extra``
        arrays (for example the configuration as JSON text) are added as is.

        Values are stored in 32 bits (complex64, float32): the engine computes
        in single precision, so its results round-trip exactly at half the
        file size; :meth:`load` widens them back to 64 bits.
        """
        f32 = np.float32
        arrays: dict[str, Any] = {
            "pressure": self.pressure.astype(np.complex64),
            "tl_db": self.transmission_loss().astype(f32),
            "delay_s": self.delay_s.astype(f32),
            "amplitude": self.amplitude.astype(f32),
            "frequency_hz": self.frequency_hz.astype(f32),
        }
        if self.is_grid:
            arrays.update(x_m=np.asarray(self.x_m, f32), y_m=np.asarray(self.y_m, f32),
                          z_m=np.asarray(self.z_m, f32))
        else:
            arrays["receiver_positions_m"] = self._positions().astype(f32)
        lengths = [len(p) for p in self.ray_paths]
        arrays["ray_offsets"] = np.concatenate([[0], np.cumsum(lengths)]).astype(np.int64)
        arrays["ray_points"] = (np.concatenate(self.ray_paths, axis=0).astype(f32)
                                if self.ray_paths else np.empty((0, 3), f32))
        if self.intensity is not None:
            arrays["intensity"] = self.intensity.astype(f32)
        if self.arrivals is not None:
            arrays.update({ARRIVALS_PREFIX + key: np.asarray(value)
                           for key, value in self.arrivals.section().items()})
        arrays.update(extra)
        np.savez(path, **arrays)

    @classmethod
    def load(cls, path: str | os.PathLike) -> "FieldResult":
        """Read a file written by :meth:`save`."""
        with np.load(path, allow_pickle=False) as data:
            def f64(key: str) -> np.ndarray:
                return data[key].astype(np.float64)
            points = f64("ray_points")
            offsets = data["ray_offsets"]
            paths = [points[offsets[i]:offsets[i + 1]] for i in range(len(offsets) - 1)]
            grid = "x_m" in data.files
            section = {key[len(ARRIVALS_PREFIX):]: data[key] for key in data.files
                       if key.startswith(ARRIVALS_PREFIX)}
            return cls(
                pressure=data["pressure"].astype(np.complex128), delay_s=f64("delay_s"),
                amplitude=f64("amplitude"), frequency_hz=f64("frequency_hz"),
                x_m=f64("x_m") if grid else None,
                y_m=f64("y_m") if grid else None,
                z_m=f64("z_m") if grid else None,
                receiver_positions_m=None if grid else f64("receiver_positions_m"),
                ray_paths=paths,
                intensity=f64("intensity") if "intensity" in data.files else None,
            )._with_arrivals(section or None)


def _reshaped(values: Sequence[float], shape: tuple[int, ...], key: str) -> np.ndarray:
    flat = np.asarray(values, dtype=np.float64).reshape(-1)
    expected = int(np.prod(shape))
    if flat.size != expected:
        raise ValueError(
            f"result: {key} has {flat.size} values, shape {shape} needs {expected}")
    # Row-major, last axis fastest: exactly numpy's default C order.
    return flat.reshape(shape)


def _path_array(points: Sequence[Sequence[float]]) -> np.ndarray:
    return np.asarray(points, dtype=np.float64).reshape(-1, 3)
