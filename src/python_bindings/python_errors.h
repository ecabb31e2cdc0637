#pragma once

#include <exception>
#include <string>

#include "engine/run_control.h"
#include "python_bindings/py_ref.h"

namespace velm::python {

// Takes the pending Python exception and describes it as
// "{type __qualname__}: {str(value)}" (": <exception str() failed>" when str()
// itself fails). Clears the error indicator.
std::string take_error_text();

// Raises RuntimeError("{prefix}{text of the pending exception}") in place of
// the pending one, without chaining it. Returns null for the caller to return.
PyObject* raise_runtime_from_pending(const char* prefix);

// Raises RuntimeError with `message` as its only argument; returns null.
PyObject* raise_runtime(const std::string& message);

// Thrown through the engine when a Python error is already set (by a signal
// handler run from a poll); the boundary just returns null.
struct PythonErrorPending {};

// A run poll that runs the interpreter's pending signal handlers (the calling
// thread holds the interpreter lock) and throws PythonErrorPending when one
// raises, typically KeyboardInterrupt on Ctrl-C.
RunPoll python_signal_poll();

// Writes a short report to standard error and raises the fatal-error
// exception (a BaseException subclass created on first use) with `message`.
// Returns null.
PyObject* raise_fatal(const std::string& message);

// The fatal-error exception class, velm.FatalError (borrowed; created on
// first use and kept for the process). Null with the error set when creating
// it fails.
PyObject* fatal_error_type();

// Raises what a stopped engine call threw: FatalError and any other standard
// exception through raise_fatal, std::bad_alloc as MemoryError (with the
// array and its bytes when an ArrayAllocationError says them). Returns null.
// Call with the interpreter lock held.
PyObject* raise_engine_stop(std::exception_ptr stop);

}  // namespace velm::python
