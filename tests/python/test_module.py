"""The module object, argument binding, the call flow and its failures."""

import ctypes
import gc
import inspect
import json
import math
import sys
import tracemalloc
import warnings

import pytest

import velm


def test_module_attributes():
    assert velm.__all__ == ["__doc__", "run_simulation"]
    assert velm.__doc__ == "Python bindings for the velm underwater acoustic ray tracer."
    assert str(inspect.signature(velm.run_simulation)) == "(py_cfg, /)"
    assert velm.run_simulation.__module__ == "velm"
    assert velm.run_simulation.__doc__.splitlines()[0] == (
        "Run an velm simulation from a Python configuration object."
    )
    assert velm.run_simulation.__doc__.endswith(
        "Unknown config keys are ignored and emitted as Python warnings."
    )


def test_second_initialisation_is_refused():
    # The interpreter caches the module, so call the entry point directly.
    lib = ctypes.PyDLL(velm.__file__)
    lib.PyInit_velm.restype = ctypes.py_object
    with pytest.raises(ImportError, match="only once"):
        lib.PyInit_velm()


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((), {}, "run_simulation() missing 1 required positional argument: 'py_cfg'"),
        (({}, {}), {}, "run_simulation() takes 1 positional arguments but 2 were given"),
        (
            (),
            {"py_cfg": {}},
            "run_simulation() got some positional-only arguments passed as keyword arguments: 'py_cfg'",
        ),
        (({},), {"verbose": True}, "run_simulation() got an unexpected keyword argument 'verbose'"),
    ],
    ids=["missing", "two-positional", "by-keyword", "unknown-keyword"],
)
def test_argument_binding_errors(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        velm.run_simulation(*args, **kwargs)
    assert str(info.value) == message


def test_unknown_top_level_key_warns_once(tiny_config):
    tiny_config["comment"] = "survey 7"
    with pytest.warns(UserWarning) as record:
        velm.run_simulation(tiny_config)
    assert [str(w.message) for w in record] == [
        "velm: unknown input key is ignored: config.comment"
    ]


def test_depth_correction_warns_before_unknown_keys_and_is_applied(tiny_config):
    tiny_config["source"]["position"][2] = -5
    tiny_config["beam"]["gain"] = 2
    tiny_config["receivers"]["z_rcvr_m"] = [-5.0]
    with pytest.warns(UserWarning) as record:
        result = velm.run_simulation(tiny_config)
    assert [str(w.message) for w in record] == [
        "velm: source: z position -5 is negative (positive down convention); correcting to 5",
        "velm: receivers: z_rcvr_m value -5 is negative (positive down convention); correcting to 5",
        "velm: unknown input key is ignored: config.beam.gain",
    ]
    assert result["pressure_field"]["z_m"] == [5.0]


def test_invalid_config_issues_no_warning(tiny_config):
    tiny_config["comment"] = "x"
    tiny_config["source"]["position"][2] = -5
    tiny_config["beam"]["step_m"] = 0
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeError) as info:
            velm.run_simulation(tiny_config)
    assert str(info.value) == (
        "invalid simulation config: Invalid simulation config:\n  - beam: step_m must be positive"
    )


def test_nan_is_malformed_json_at_its_column(tiny_config):
    tiny_config["ssp"]["c_m_s"][3] = math.nan
    column = json.dumps(tiny_config).index("NaN") + 1
    with pytest.raises(RuntimeError) as info:
        velm.run_simulation(tiny_config)
    assert str(info.value) == f"failed to parse config JSON: expected value at line 1 column {column}"


class _BadStr(Exception):
    def __str__(self):
        raise ValueError("no text")


class _ExplodingDict(dict):
    def items(self):
        raise _BadStr()

    def keys(self):
        raise _BadStr()


@pytest.mark.parametrize(
    "value, prefix",
    [
        ({1, 2}, "json.dumps failed: TypeError: "),
        (object(), "json.dumps failed: TypeError: "),
    ],
    ids=["set", "object"],
)
def test_unconvertible_config(tiny_config, value, prefix):
    tiny_config["source"]["tag"] = value
    with pytest.raises(RuntimeError) as info:
        velm.run_simulation(tiny_config)
    assert str(info.value).startswith(prefix)
    assert info.value.__cause__ is None


def test_error_whose_str_fails_is_described_by_its_type():
    with pytest.raises(RuntimeError) as info:
        velm.run_simulation(_ExplodingDict(a=1))
    assert str(info.value) == "json.dumps failed: _BadStr: <exception str() failed>"


def test_import_and_extraction_failures(monkeypatch, tiny_config):
    monkeypatch.setattr(json, "dumps", lambda cfg: b"{}")
    with pytest.raises(RuntimeError, match="^extract json string failed: TypeError: "):
        velm.run_simulation(tiny_config)
    monkeypatch.setitem(sys.modules, "json", None)
    with pytest.raises(RuntimeError, match="^failed to import json: ModuleNotFoundError: "):
        velm.run_simulation(tiny_config)


def test_warning_filter_error_stops_before_the_run(tiny_config):
    tiny_config["comment"] = "x"
    tiny_config["ssp"]["c_m_s"] = [1500.0] * 7  # the engine would stop on this grid
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeError) as info:
            velm.run_simulation(tiny_config)
    assert str(info.value) == (
        "warnings.warn failed: UserWarning: velm: unknown input key is ignored: config.comment"
    )


def test_positional_form_and_dict_subclass(tiny_config):
    class Config(dict):
        pass

    keys = ["ssp", "bathymetry", "source", "receivers", "beam"]
    expected = velm.run_simulation(tiny_config)
    assert velm.run_simulation([tiny_config[k] for k in keys]) == expected
    assert velm.run_simulation(Config(tiny_config)) == expected


def _fatal(cfg):
    with pytest.raises(BaseException) as info:
        velm.run_simulation(cfg)
    assert not isinstance(info.value, Exception)
    return info.value


def test_fatal_stop_is_a_base_exception_and_reported(tiny_config, capfd):
    tiny_config["ssp"]["c_m_s"] = [1500.0] * 7
    error = _fatal(tiny_config)
    assert error.args == (
        "c_m_s does not match grid dimensions: ShapeError/IncompatibleShape: incompatible shapes",
    )
    assert type(error).__module__ == "velm"
    assert "c_m_s does not match grid dimensions" in capfd.readouterr().err
    # The module stays usable after a stop.
    tiny_config["ssp"]["c_m_s"] = [1500.0] * 8
    assert "pressure_field" in velm.run_simulation(tiny_config)


def test_failing_calls_do_not_leak(tiny_config):
    bad_validation = dict(tiny_config, beam={"step_m": 0, "max_steps": 0, "max_range_m": 0})
    bad_json = dict(tiny_config, comment={1})
    bad_grid = dict(tiny_config, ssp=dict(tiny_config["ssp"], c_m_s=[1500.0]))
    cases = [bad_validation, bad_json, bad_grid, {"ssp": 3}]

    def run_all(times):
        for _ in range(times):
            for cfg in cases:
                try:
                    velm.run_simulation(cfg)
                except BaseException:  # noqa: B036 - fatal stops included
                    pass

    run_all(50)  # warm caches (json encoder, exception classes)
    gc.collect()
    tracemalloc.start()
    before = tracemalloc.get_traced_memory()[0]
    run_all(1000)
    gc.collect()
    after = tracemalloc.get_traced_memory()[0]
    tracemalloc.stop()
    assert after - before < 64 * 1024
