"""Merging the results of consecutive blocks of a launch fan.

``velm.run_fan_block(cfg, start, stop)`` traces only the rays with launch
indices ``start <= i < stop``; each block's result has the layout of
``velm.run_simulation``'s (plus "ray_launch_indices" beside stored paths).
:func:`merge_results` combines two such results exactly as the engine
combines its chunks, the left one covering the lower launch indices:

- pressures are summed in single precision, real and imaginary parts apart,
  and so are incoherent intensities;
- per receiver, the delay and amplitude of the right result replace the
  left's where the right delay is smaller, or equal with a larger |amplitude|
  (full ties and NaN keep the left, so the lower launch index wins): the
  order the engine uses inside and across its chunks;
- ray paths and their launch indices are concatenated;
- arrival lists are joined per receiver and path family as a run finishes
  its own (:func:`velmtools.arrivals.merge_arrival_sections`); they match one
  run's unless a block's list was full.

Merging the blocks of a fan left to right, in any grouping that keeps their
order, therefore gives the whole run: delays, amplitudes and paths identical,
pressures equal to single-precision rounding (the grouping of the float32
sums differs from the engine's own).

Each result key has one rule in a table below; an output added to the result
dictionary adds its merge there with one entry.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Callable, Mapping

import numpy as np

from .arrivals import merge_arrival_sections, pack_arrivals

Section = Mapping[str, Any]


@dataclass(frozen=True)
class MergeRule:
    """How one result key is stored compactly and merged.

    pack   turns the module's value (Python lists) into its compact form
           (float32 arrays for field values: exact, since the engine's
           numbers are 32-bit floats widened to Python floats); it must
           accept its own output unchanged.
    merge  takes the packed left and right sections holding the key and the
           key, and returns the merged value (never changing its inputs).
    """

    pack: Callable[[Any], Any]
    merge: Callable[[Section, Section, str], Any]


def _as_is(value: Any) -> Any:
    return value


def _float32(values: Any) -> np.ndarray:
    return np.asarray(values, dtype=np.float32)


def _points(values: Any) -> np.ndarray:
    # [x, y, z] lists or a flat x, y, z array (run_fan_block's compact form).
    return np.asarray(values, dtype=np.float32).reshape(-1, 3)


def _paths(paths: Any) -> list[np.ndarray]:
    return [_points(p) for p in paths]


def _launch_indices(values: Any) -> np.ndarray:
    return np.asarray(values, dtype=np.int64).reshape(-1)


def _same(left: Section, right: Section, key: str) -> Any:
    # Receiver layout, frequencies and shape come from the configuration, not
    # from the rays: two blocks of one run always agree on them.
    a, b = left[key], right[key]
    if np.shape(a) != np.shape(b) or not np.array_equal(np.asarray(a), np.asarray(b)):
        raise ValueError(f"merge_results: '{key}' differs between the two results; "
                         f"they are not blocks of one configuration")
    return a


def _sum_float32(left: Section, right: Section, key: str) -> np.ndarray:
    # float32 + float32 rounds once to float32, as the engine's own sum does.
    return np.add(left[key], right[key], dtype=np.float32)


def _earliest(left: Section, right: Section, key: str) -> np.ndarray:
    # Ordered comparisons: NaN on either side keeps the left value.
    tied = right["delay_s"] == left["delay_s"]
    stronger = np.abs(right["amplitude"]) > np.abs(left["amplitude"])
    right_earlier = (right["delay_s"] < left["delay_s"]) | (tied & stronger)
    return np.where(right_earlier, right[key], left[key])


def _concatenate(left: Section, right: Section, key: str) -> list[np.ndarray]:
    return list(left[key]) + list(right[key])


def _concatenate_indices(left: Section, right: Section, key: str) -> np.ndarray:
    a, b = left[key], right[key]
    if a.size and b.size and not a[-1] < b[0]:
        raise ValueError(f"merge_results: the right result's launch indices (from {b[0]}) "
                         f"do not follow the left's (up to {a[-1]}); pass the blocks in "
                         f"launch order")
    return np.concatenate([a, b])


_SAME_VALUES = MergeRule(_float32, _same)

# Keys of the "pressure_field" dictionary.
PRESSURE_FIELD_RULES: dict[str, MergeRule] = {
    "receiver_positions_m": MergeRule(_points, _same),
    "x_m": _SAME_VALUES,
    "y_m": _SAME_VALUES,
    "z_m": _SAME_VALUES,
    "frequency_hz": _SAME_VALUES,
    "shape": MergeRule(_as_is, _same),
    "pressure_re": MergeRule(_float32, _sum_float32),
    "pressure_im": MergeRule(_float32, _sum_float32),
    "delay_s": MergeRule(_float32, _earliest),
    "amplitude": MergeRule(_float32, _earliest),
    "intensity": MergeRule(_float32, _sum_float32),
}


def _pack_section(rules: Mapping[str, MergeRule]) -> Callable[[Any], dict[str, Any]]:
    def pack(section: Any) -> dict[str, Any]:
        return {key: _rule(rules, key).pack(value) for key, value in section.items()}
    return pack


def _merge_section(rules: Mapping[str, MergeRule]) -> Callable[[Section, Section, str], Any]:
    def merge(left: Section, right: Section, key: str) -> dict[str, Any]:
        return _merge_keys(rules, left[key], right[key])
    return merge


# Keys of the result dictionary itself.
RESULT_RULES: dict[str, MergeRule] = {
    "ray_paths": MergeRule(_paths, _concatenate),
    "ray_launch_indices": MergeRule(_launch_indices, _concatenate_indices),
    "pressure_field": MergeRule(_pack_section(PRESSURE_FIELD_RULES),
                                _merge_section(PRESSURE_FIELD_RULES)),
    "arrivals": MergeRule(pack_arrivals, merge_arrival_sections),
}


def _rule(rules: Mapping[str, MergeRule], key: str) -> MergeRule:
    try:
        return rules[key]
    except KeyError:
        raise ValueError(f"merge_results: no merge rule for result key '{key}'") from None


def _merge_keys(rules: Mapping[str, MergeRule], left: Section, right: Section) -> dict[str, Any]:
    if list(left) != list(right):
        raise ValueError(f"merge_results: the results hold different keys "
                         f"({sorted(left)} and {sorted(right)})")
    return {key: _rule(rules, key).merge(left, right, key) for key in left}


def pack_result(result: Mapping[str, Any]) -> dict[str, Any]:
    """The compact form of a block result: receiver axes, frequencies and
    field values as float32 arrays (exact), receiver positions and paths as
    float32 arrays of shape (n, 3), launch indices as int64.

    Takes either of ``velm.run_fan_block``'s number forms (lists, or
    ``compact=True`` typed arrays, which it wraps without copying) and gives
    the same arrays for both. Packing a packed result returns an equal one.
    """
    return {key: _rule(RESULT_RULES, key).pack(value) for key, value in result.items()}


def merge_results(left: Mapping[str, Any], right: Mapping[str, Any]) -> dict[str, Any]:
    """Merge two block results of one configuration, ``left`` covering lower
    launch indices than ``right``, as the engine merges its chunks.

    Both are dictionaries as returned by ``velm.run_fan_block`` (or by this
    function); the result is a new dictionary of the same keys in compact
    form (see :func:`pack_result`), which ``FieldResult.from_dict`` reads.
    Raises ValueError when the two do not come from one configuration or
    their launch indices are out of order.
    """
    return _merge_keys(RESULT_RULES, pack_result(left), pack_result(right))


def fan_blocks(n_rays: int, n_blocks: int) -> list[tuple[int, int]]:
    """Cut launch indices 0..n_rays-1 into ``n_blocks`` consecutive blocks
    (start, stop) whose sizes differ by at most one, larger blocks first.

    ``n_blocks`` is capped at ``n_rays``; an empty fan gives one empty block,
    so that a run always has a result to return.
    """
    if n_rays < 0 or n_blocks < 1:
        raise ValueError(f"fan_blocks: need n_rays >= 0 and n_blocks >= 1, "
                         f"got {n_rays} and {n_blocks}")
    n_blocks = max(1, min(n_blocks, n_rays))
    size, extra = divmod(n_rays, n_blocks)
    blocks, start = [], 0
    for k in range(n_blocks):
        stop = start + size + (1 if k < extra else 0)
        blocks.append((start, stop))
        start = stop
    return blocks
