#pragma once

// Result keys of each output (src/outputs/outputs.h). One insert_result
// overload per Output alternative, each in its own file
// <output>_result.cpp; a missing overload is a compile error in the visit of
// result_dict.cpp.

#include "outputs/outputs.h"
#include "python_bindings/py_ref.h"
#include "python_bindings/result_numbers.h"

namespace velm::python {

// The two dictionaries an output may add keys to: the result itself and its
// "pressure_field" dictionary (which already holds the receiver axes,
// "frequency_hz" and "shape" and is inserted into `result` after every
// output has run). An insert_result overload returns false with RuntimeError
// "failed to set {key}: {err}" set when an insertion fails; broken shape
// invariants are fatal stops. Field values are built in `numbers` form.
struct ResultDicts {
  PyObject* result;
  PyObject* pressure_field;
  NumberForm numbers;
};

// "pressure_re" and "pressure_im": real and imaginary parts of the pressure,
// flattened row-major (F, A, B, C).
bool insert_result(const CoherentPressure& output, const ResultDicts& dicts);
// "delay_s" and "amplitude", flattened row-major (A, B, C).
bool insert_result(const EarliestArrival& output, const ResultDicts& dicts);
// "arrivals": the finished arrival lists in compact typed arrays.
bool insert_result(const Arrivals& output, const ResultDicts& dicts);
// "intensity": the incoherent intensity, flattened row-major (F, A, B, C).
bool insert_result(const IncoherentIntensity& output, const ResultDicts& dicts);

}  // namespace velm::python
