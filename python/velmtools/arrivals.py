"""Arrival lists: tables, impulse responses, transfer functions, eigenrays.

A run with ``beam.max_arrivals`` > 0 returns, under the result key
"arrivals", the distinct paths by which sound reaches each receiver: delay,
complex amplitude at every frequency of the run, launch and arrival angles,
surface and bottom bounce counts, and the launch index of the ray that
contributed most. The engine stores them as compact typed arrays
(``array.array``), which :class:`Arrivals` views as numpy arrays without
copying the raw buffers into Python floats.

Amplitude conventions. The engine's amplitude of arrival n at run frequency
f_k sums to the coherent pressure: p_k = sum_n A[k, n] (phase convention
e^{i(ωT − φ)}, so A carries e^{iω_k τ_n}). The tables below report the
delay-free ("baseband") amplitude a_n = A[k, n] e^{−i 2π f_k τ_n}: the
spreading loss with the reflection coefficients and the boundary and caustic
phases. Frequency rule for :func:`transfer_function`: a_n of one run
frequency applies at every frequency f and only the delays vary,
H(f) = sum_n a_n e^{i 2π f τ_n}, which equals the run's pressure at f_k.

Angles are degrees: elevation positive down, azimuth from +y toward +x;
the arrival angles give the ray's direction of travel at the receiver.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Mapping

import numpy as np

from ._extras import require

if TYPE_CHECKING:  # results builds on this module: a FieldResult holds its Arrivals
    from .results import FieldResult

# Half-length, in samples, of the windowed-sinc kernel that places an
# arrival between samples; the Hann window keeps its ripple below 1 %.
SINC_HALF_TAPS = 16


@dataclass(frozen=True)
class Arrivals:
    """The arrival lists of one run as numpy arrays.

    offset        int64 (R + 1,): receiver r's arrivals are
                  ``offset[r]:offset[r + 1]``, earliest first; receivers in
                  the flat order of the pressure field's last three axes
    delay_s       float64 (n,)
    amplitude     complex128 (F, n): sums to the pressure at each frequency
    launch_elevation_deg, launch_azimuth_deg, arrival_elevation_deg,
    arrival_azimuth_deg   float64 (n,)
    surface_bounces, bottom_bounces   int64 (n,)
    launch_index  int64 (n,): the ray that contributed most (its path is
                  ``ray_paths[launch_index]`` when paths were stored)
    frequency_hz  float64 (F,)
    receiver_points  float64 (R, 3)
    receiver_shape  (A, B, C) of the pressure field
    max_arrivals, delay_tolerance_s: the run's limit and merge tolerance
    """

    offset: np.ndarray
    delay_s: np.ndarray
    amplitude: np.ndarray
    launch_elevation_deg: np.ndarray
    launch_azimuth_deg: np.ndarray
    arrival_elevation_deg: np.ndarray
    arrival_azimuth_deg: np.ndarray
    surface_bounces: np.ndarray
    bottom_bounces: np.ndarray
    launch_index: np.ndarray
    frequency_hz: np.ndarray
    receiver_points: np.ndarray
    receiver_shape: tuple[int, int, int]
    max_arrivals: int
    delay_tolerance_s: float

    @classmethod
    def from_section(cls, section: Mapping[str, Any], frequency_hz: np.ndarray,
                     receiver_points: np.ndarray,
                     receiver_shape: tuple[int, int, int]) -> "Arrivals":
        """From the "arrivals" section of a run's result, for receivers at
        ``receiver_points`` (R, 3) of a field shaped ``receiver_shape`` at
        the run's frequencies. Raises ValueError naming the key whose length
        does not match the counts."""
        ar = section
        count = np.asarray(ar["count"], dtype=np.int64).reshape(-1)
        n_receivers = int(np.prod(receiver_shape))
        if count.size != n_receivers:
            raise ValueError(f"result: arrivals count has {count.size} receivers, "
                             f"the field {n_receivers}")
        offset = np.concatenate([[0], np.cumsum(count)]).astype(np.int64)
        n = int(offset[-1])

        def column(key: str, dtype: Any) -> np.ndarray:
            values = np.asarray(ar[key], dtype=dtype).reshape(-1)
            if values.size != n:
                raise ValueError(f"result: arrivals {key} has {values.size} values, "
                                 f"count says {n}")
            return values

        n_freq = frequency_hz.size
        re = np.asarray(ar["amplitude_re"], dtype=np.float64).reshape(-1)
        im = np.asarray(ar["amplitude_im"], dtype=np.float64).reshape(-1)
        if re.size != n_freq * n or im.size != n_freq * n:
            raise ValueError(f"result: arrivals amplitudes need {n_freq} x {n} values")
        return cls(
            offset=offset, delay_s=column("delay_s", np.float64),
            amplitude=(re + 1j * im).reshape(n_freq, n),
            launch_elevation_deg=column("launch_elevation_deg", np.float64),
            launch_azimuth_deg=column("launch_azimuth_deg", np.float64),
            arrival_elevation_deg=column("arrival_elevation_deg", np.float64),
            arrival_azimuth_deg=column("arrival_azimuth_deg", np.float64),
            surface_bounces=column("surface_bounces", np.int64),
            bottom_bounces=column("bottom_bounces", np.int64),
            launch_index=column("launch_index", np.int64),
            frequency_hz=frequency_hz,
            receiver_points=np.asarray(receiver_points, dtype=np.float64).reshape(-1, 3),
            receiver_shape=receiver_shape,
            max_arrivals=int(ar["max_arrivals"]),
            delay_tolerance_s=float(ar["delay_tolerance_s"]),
        )

    @classmethod
    def from_dict(cls, result: Mapping[str, Any]) -> "Arrivals":
        """From the dictionary returned by ``velm.run_simulation``. Raises
        ValueError when the run kept no arrival lists or a length does not
        match."""
        return as_arrivals(result)

    @property
    def count(self) -> np.ndarray:
        """Arrivals per receiver, int64 (R,)."""
        return np.diff(self.offset)

    def receiver_of_arrival(self) -> np.ndarray:
        """Flat receiver index of every arrival, int64 (n,)."""
        return np.repeat(np.arange(self.count.size), self.count)

    def baseband(self, freq_index: int = 0) -> np.ndarray:
        """Delay-free amplitudes a_n = A[k, n] e^{−i 2π f_k τ_n} at run
        frequency ``freq_index``."""
        f = self.frequency_hz[freq_index]
        return self.amplitude[freq_index] * np.exp(-2j * np.pi * f * self.delay_s)

    def pressure(self) -> np.ndarray:
        """Coherent pressure rebuilt from the arrivals, complex (F, R)."""
        out = np.zeros((self.frequency_hz.size, self.count.size), dtype=np.complex128)
        np.add.at(out, (slice(None), self.receiver_of_arrival()), self.amplitude)
        return out

    def full(self) -> np.ndarray:
        """Boolean (R,): receivers whose list holds ``max_arrivals`` arrivals.
        Such a list may have dropped weaker arrivals, and then no longer sums
        to the pressure."""
        return self.count >= max(self.max_arrivals, 1)

    def section(self) -> dict[str, Any]:
        """The arrivals in the layout of the result's "arrivals" section, as
        numpy arrays of the engine's 32-bit types (what :meth:`from_section`
        reads; exact for values that came from the engine)."""
        return pack_arrivals({
            "max_arrivals": self.max_arrivals, "delay_tolerance_s": self.delay_tolerance_s,
            "count": self.count, "delay_s": self.delay_s,
            "amplitude_re": self.amplitude.real.reshape(-1),
            "amplitude_im": self.amplitude.imag.reshape(-1),
            "launch_elevation_deg": self.launch_elevation_deg,
            "launch_azimuth_deg": self.launch_azimuth_deg,
            "arrival_elevation_deg": self.arrival_elevation_deg,
            "arrival_azimuth_deg": self.arrival_azimuth_deg,
            "surface_bounces": self.surface_bounces, "bottom_bounces": self.bottom_bounces,
            "launch_index": self.launch_index})


def as_arrivals(source: "Arrivals | FieldResult | Mapping[str, Any]") -> Arrivals:
    """The arrival lists of a :class:`~velmtools.FieldResult`, of the
    dictionary ``velm.run_simulation`` returns, or ``source`` itself; ValueError
    when the run kept none."""
    if isinstance(source, Arrivals):
        return source
    from .results import FieldResult  # deferred: results imports this module
    field = source if isinstance(source, FieldResult) else FieldResult.from_dict(source)
    if field.arrivals is None:
        raise ValueError("result: no 'arrivals' (run with beam.max_arrivals > 0)")
    return field.arrivals


def arrivals_frame(result: "FieldResult | Mapping[str, Any] | Arrivals", freq_index: int = 0):
    """A pandas DataFrame with one row per arrival (needs ``velm[pandas]``).

    Columns: receiver (flat index), ix, iy, iz (index into the receiver
    grid, or (i, 0, 0) for a point list), x_m, y_m, z_m, arrival_number
    (0 = earliest at its receiver), time_of_arrival (s), arrival_amplitude
    (complex, delay-free, at run frequency ``freq_index``), angle_of_departure
    and azimuth_of_departure, angle_of_arrival and azimuth_of_arrival
    (degrees, elevation positive down), surface_bounces, bottom_bounces and
    launch_index. ``frame.attrs`` holds frequency_hz (of the amplitudes),
    delay_tolerance_s and max_arrivals.
    """
    pd = require("pandas", "pandas", "arrivals_frame")
    arr = as_arrivals(result)
    receiver = arr.receiver_of_arrival()
    ix, iy, iz = np.unravel_index(receiver, arr.receiver_shape)
    points = arr.receiver_points[receiver]
    frame = pd.DataFrame({
        "receiver": receiver, "ix": ix, "iy": iy, "iz": iz,
        "x_m": points[:, 0], "y_m": points[:, 1], "z_m": points[:, 2],
        "arrival_number": np.arange(receiver.size) - arr.offset[receiver],
        "time_of_arrival": arr.delay_s,
        "arrival_amplitude": (arr.baseband(freq_index) if arr.frequency_hz.size
                              else np.zeros(receiver.size, np.complex128)),
        "angle_of_departure": arr.launch_elevation_deg,
        "azimuth_of_departure": arr.launch_azimuth_deg,
        "angle_of_arrival": arr.arrival_elevation_deg,
        "azimuth_of_arrival": arr.arrival_azimuth_deg,
        "surface_bounces": arr.surface_bounces,
        "bottom_bounces": arr.bottom_bounces,
        "launch_index": arr.launch_index,
    })
    frame.attrs.update(
        frequency_hz=float(arr.frequency_hz[freq_index]) if arr.frequency_hz.size else None,
        delay_tolerance_s=arr.delay_tolerance_s, max_arrivals=arr.max_arrivals)
    return frame


def _one_receiver(arrivals) -> tuple[np.ndarray, np.ndarray]:
    """Delays and delay-free amplitudes of a frame holding one receiver."""
    if "receiver" in arrivals and len(arrivals) and arrivals["receiver"].nunique() > 1:
        raise ValueError(
            f"arrivals of {arrivals['receiver'].nunique()} receivers given; select one, "
            "for example frame[frame.receiver == k]")
    return (np.asarray(arrivals["time_of_arrival"], dtype=np.float64),
            np.asarray(arrivals["arrival_amplitude"], dtype=np.complex128))


def impulse_response(arrivals, fs: float, abs_time: bool = False, ntaps: int | None = None,
                     approx: bool = False) -> np.ndarray:
    """Complex impulse response of one receiver's arrivals, sampled at ``fs``.

    ``arrivals``: rows of :func:`arrivals_frame` for a single receiver.
    Sample 0 is time 0 with ``abs_time``, otherwise the earliest arrival.
    Each arrival adds its delay-free amplitude at its delay: with ``approx``
    at the nearest sample, otherwise as a band-limited (Hann-windowed sinc)
    pulse, so arrivals between samples keep their time. ``ntaps`` fixes the
    length (default: up to the last arrival plus the kernel's half-length).
    """
    delay, amplitude = _one_receiver(arrivals)
    if fs <= 0:
        raise ValueError(f"fs must be positive, got {fs}")
    if delay.size == 0:
        return np.zeros(ntaps or 0, dtype=np.complex128)
    t0 = 0.0 if abs_time else float(delay.min())
    position = (delay - t0) * fs
    half = 0 if approx else SINC_HALF_TAPS
    n = int(ntaps) if ntaps is not None else int(np.ceil(np.max(position))) + half + 1
    ir = np.zeros(n, dtype=np.complex128)
    for x, a in zip(position, amplitude):
        if approx:
            nearest = int(np.round(x))
            if 0 <= nearest < n:
                ir[nearest] += a
            continue
        k = np.arange(int(np.floor(x)) - half + 1, int(np.floor(x)) + half + 1)
        k = k[(k >= 0) & (k < n)]
        window = 0.5 * (1.0 + np.cos(np.pi * (k - x) / half))
        ir[k] += a * np.sinc(k - x) * window
    return ir


def transfer_function(arrivals, freqs: Any) -> np.ndarray:
    """H(f) = sum_n a_n e^{i 2π f τ_n} of one receiver's arrivals at the
    frequencies ``freqs`` (Hz), complex, same shape as ``freqs``.

    The delay-free amplitudes a_n are those of the frame's run frequency
    (``frame.attrs["frequency_hz"]``) and are applied unchanged at every f:
    exact at that frequency (the run's coherent pressure), an approximation
    elsewhere that ignores how reflection coefficients vary with frequency.
    """
    delay, amplitude = _one_receiver(arrivals)
    f = np.asarray(freqs, dtype=np.float64)
    phase = np.exp(2j * np.pi * f[..., None] * delay)
    return phase @ amplitude


def received_signal(arrivals, pulse: Any, fs: float, carrier_hz: float | None = None,
                    abs_time: bool = False, n: int | None = None) -> np.ndarray:
    """The real signal received at one receiver when the source transmits
    ``pulse`` (real samples at rate ``fs``, starting at time 0), optionally
    on a carrier: ``pulse · cos(2π carrier_hz t)``.

    ``arrivals``: rows of :func:`arrivals_frame` for a single receiver.
    Sample 0 is time 0 with ``abs_time``, otherwise the earliest arrival;
    ``n`` fixes the length (default: the last arrival plus the pulse).

    Phase convention: amplitudes follow the pressure's e^{i(ωT − φ)}, whose
    time dependence is e^{−iωt}, so a delay-free amplitude a = |a| e^{−iφ}
    shifts the phase of every frequency of the pulse by φ. Arrival n adds
    Re(a_n)·s(t − τ_n) + Im(a_n)·ŝ(t − τ_n), ŝ the Hilbert transform of the
    transmitted signal s (ŝ of cos is sin): a surface bounce (a < 0)
    inverts the pulse, a caustic (a imaginary) turns it into its quadrature.
    ``np.convolve(pulse, np.real(impulse_response(...)))`` keeps only the
    first term and silently loses imaginary arrivals. As in
    :func:`transfer_function`, the amplitudes of the frame's run frequency
    apply at every frequency of the pulse. Delays between samples are exact
    (applied as phase ramps in the frequency domain).
    """
    delay, amplitude = _one_receiver(arrivals)
    if fs <= 0:
        raise ValueError(f"fs must be positive, got {fs}")
    s = np.asarray(pulse, dtype=np.float64).reshape(-1)
    if carrier_hz is not None:
        s = s * np.cos(2.0 * np.pi * float(carrier_hz) * np.arange(s.size) / fs)
    if delay.size == 0:
        return np.zeros(s.size if n is None else int(n))
    t0 = 0.0 if abs_time else float(delay.min())
    lag = delay - t0
    length = int(n) if n is not None else s.size + int(np.ceil(np.max(lag) * fs))
    # Room for the whole response and as much again, so that the tails of a
    # delay between samples do not wrap round onto the start.
    nfft = 1 << int(np.ceil(np.log2(2 * (length + s.size) + 1)))
    f = np.fft.rfftfreq(nfft, 1.0 / fs)
    # numpy's transform runs e^{−i2πft}, the reverse of the pressure's
    # e^{−iωt}: at f > 0 an arrival's response is conj(a) e^{−i2πfτ}, and
    # the real signal takes the mirror image at f < 0.
    response = np.exp(-2j * np.pi * f[:, None] * lag) @ np.conj(amplitude)
    return np.fft.irfft(np.fft.rfft(s, nfft) * response, nfft)[:length]


def eigenrays(result: "FieldResult | Mapping[str, Any]",
              arrivals: "Arrivals | FieldResult | Mapping[str, Any]",
              receiver: int) -> list[np.ndarray]:
    """The stored ray paths of the arrivals at flat receiver ``receiver``,
    earliest arrival first: for each arrival the path of the ray that
    contributed most, cut at its sample nearest the receiver and ended at
    the receiver. Needs a run with ``beam.store_ray_paths``."""
    from .results import FieldResult  # deferred: results imports this module
    res = result if isinstance(result, FieldResult) else FieldResult.from_dict(result)
    arr = as_arrivals(arrivals)
    if not 0 <= receiver < arr.count.size:
        raise IndexError(f"receiver {receiver} out of range 0..{arr.count.size - 1}")
    rays = arr.launch_index[arr.offset[receiver]:arr.offset[receiver + 1]]
    if rays.size and len(res.ray_paths) <= int(rays.max()):
        raise ValueError("eigenrays need the ray paths: run with beam.store_ray_paths true")
    point = arr.receiver_points[receiver]
    paths = []
    for ray in rays:
        path = res.ray_paths[int(ray)]
        nearest = int(np.argmin(np.sum((path - point) ** 2, axis=1))) if len(path) else -1
        paths.append(np.vstack([path[:nearest + 1], point[None, :]]))
    return paths


# ----------------------------------------------------------------------
# Merging the arrivals of two blocks of a launch fan (velmtools.merge)

_ARRIVAL_DTYPES = {
    "count": np.uint64, "delay_s": np.float32, "amplitude_re": np.float32,
    "amplitude_im": np.float32, "launch_elevation_deg": np.float32,
    "launch_azimuth_deg": np.float32, "arrival_elevation_deg": np.float32,
    "arrival_azimuth_deg": np.float32, "surface_bounces": np.uint32,
    "bottom_bounces": np.uint32, "launch_index": np.uint64,
}


def pack_arrivals(section: Mapping[str, Any]) -> dict[str, Any]:
    """The "arrivals" section with its arrays as numpy arrays of the
    engine's types (exact; packing a packed section returns an equal one)."""
    packed = {key: np.asarray(value, dtype=_ARRIVAL_DTYPES[key]).reshape(-1)
              if key in _ARRIVAL_DTYPES else value for key, value in section.items()}
    packed["max_arrivals"] = int(section["max_arrivals"])
    packed["delay_tolerance_s"] = float(section["delay_tolerance_s"])
    return packed


def _unit(elevation_deg: np.ndarray, azimuth_deg: np.ndarray) -> np.ndarray:
    el, az = np.radians(elevation_deg), np.radians(azimuth_deg)
    return np.stack([np.cos(el) * np.sin(az), np.cos(el) * np.cos(az), np.sin(el)], axis=-1)


def _angles(v: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    return (np.degrees(np.arctan2(v[:, 2], np.hypot(v[:, 0], v[:, 1]))),
            np.degrees(np.arctan2(v[:, 0], v[:, 1])))


def merge_arrival_sections(left: Mapping[str, Any], right: Mapping[str, Any],
                           key: str) -> dict[str, Any]:
    """Merge the finished arrival lists of two blocks (``left`` with the lower
    launch indices) the way the engine finishes its own: per receiver, the
    arrivals of one path family whose delays leave no gap wider than the
    tolerance join (amplitudes added; delay and directions weighted by the
    mean |amplitude| over frequencies, the ray that weighs most named), then
    the ``max_arrivals`` strongest remain, ordered by delay. Each block has
    already dropped what did not fit its own limit and its bins are joined,
    so where a limit was reached or a family straddles the blocks' delays
    the result can differ from one run's."""
    a, b = left[key], right[key]
    for name in ("max_arrivals", "delay_tolerance_s"):
        if a[name] != b[name]:
            raise ValueError(f"merge_results: arrivals '{name}' differs between the two results")
    if a["count"].size != b["count"].size:
        raise ValueError("merge_results: the arrivals cover different receivers")
    limit, tol = a["max_arrivals"], a["delay_tolerance_s"]
    arrivals = a["delay_s"].size + b["delay_s"].size
    if arrivals == 0:
        return dict(a)
    n_freq = (a["amplitude_re"].size + b["amplitude_re"].size) // arrivals

    def rows(s: Mapping[str, Any]) -> dict[str, np.ndarray]:
        n = s["delay_s"].size
        amp = (s["amplitude_re"].astype(np.float64)
               + 1j * s["amplitude_im"].astype(np.float64)).reshape(n_freq, n).T
        return {"offset": np.concatenate([[0], np.cumsum(s["count"].astype(np.int64))]),
                "delay": s["delay_s"].astype(np.float64), "amp": amp,
                "launch": _unit(s["launch_elevation_deg"], s["launch_azimuth_deg"]),
                "arrive": _unit(s["arrival_elevation_deg"], s["arrival_azimuth_deg"]),
                "surface": s["surface_bounces"], "bottom": s["bottom_bounces"],
                "ray": s["launch_index"]}

    ra, rb = rows(a), rows(b)
    out: dict[str, list[Any]] = {name: [] for name in
                                 ("count", "delay", "amp", "launch", "arrive", "surface",
                                  "bottom", "ray")}
    for r in range(a["count"].size):
        parts = [{k: v[s["offset"][r]:s["offset"][r + 1]] for k, v in s.items() if k != "offset"}
                 for s in (ra, rb)]
        cand = {k: np.concatenate([p[k] for p in parts]) for k in parts[0]}
        weight = np.abs(cand["amp"]).mean(axis=1) if n_freq else np.ones(cand["delay"].size)
        order = np.lexsort((cand["delay"], cand["bottom"], cand["surface"]))
        groups: list[list[int]] = []
        for i in order:
            g = groups[-1] if groups else None
            if (g is not None and cand["surface"][g[-1]] == cand["surface"][i]
                    and cand["bottom"][g[-1]] == cand["bottom"][i]
                    and abs(cand["delay"][i] - cand["delay"][g[-1]]) <= tol):
                g.append(int(i))
            else:
                groups.append([int(i)])
        merged = []
        for g in groups:
            w = weight[g]
            total = float(w.sum())
            strongest = g[int(np.argmax(w))]  # first of equal weights: left, lower rays
            merged.append((total, float((w * cand["delay"][g]).sum() / total), g, strongest))
        merged.sort(key=lambda m: (-m[0], m[1], int(cand["surface"][m[2][0]]),
                                   int(cand["bottom"][m[2][0]])))
        kept = sorted(merged[:limit], key=lambda m: (m[1], int(cand["surface"][m[2][0]]),
                                                     int(cand["bottom"][m[2][0]])))
        out["count"].append(len(kept))
        for total, delay, g, strongest in kept:
            w = weight[g][:, None]
            out["delay"].append(delay)
            out["amp"].append(cand["amp"][g].sum(axis=0))
            out["launch"].append((w * cand["launch"][g]).sum(axis=0))
            out["arrive"].append((w * cand["arrive"][g]).sum(axis=0))
            out["surface"].append(cand["surface"][strongest])
            out["bottom"].append(cand["bottom"][strongest])
            out["ray"].append(cand["ray"][strongest])

    amp = np.asarray(out["amp"], dtype=np.complex128).reshape(-1, n_freq).T.reshape(-1)
    launch_el, launch_az = _angles(np.asarray(out["launch"]).reshape(-1, 3))
    arrive_el, arrive_az = _angles(np.asarray(out["arrive"]).reshape(-1, 3))
    return pack_arrivals({
        "max_arrivals": limit, "delay_tolerance_s": tol, "count": out["count"],
        "delay_s": out["delay"], "amplitude_re": amp.real, "amplitude_im": amp.imag,
        "launch_elevation_deg": launch_el, "launch_azimuth_deg": launch_az,
        "arrival_elevation_deg": arrive_el, "arrival_azimuth_deg": arrive_az,
        "surface_bounces": out["surface"], "bottom_bounces": out["bottom"],
        "launch_index": out["ray"]})
