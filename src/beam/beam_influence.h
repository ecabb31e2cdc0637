#pragma once

#include <cstdint>
#include <vector>

#include "beam/paraxial_time.h"
#include "bty/bathymetry_surface.h"
#include "core/stop_request.h"
#include "outputs/contribution.h"
#include "outputs/field_accumulator.h"
#include "rays/ray_state.h"
#include "receivers/receiver_index.h"

namespace velm {

// Work done by one or more calls, for benchmarks and diagnostics: receivers
// put through the exact test, and contributions added.
struct InfluenceCounters {
  std::uint64_t tested = 0;
  std::uint64_t accepted = 0;
};

// Sums the Gaussian beam of one traced ray into the outputs of `acc`: for
// every segment between consecutive samples, each receiver the beam reaches
// becomes a Contribution (signed amplitude A, travel time T, phase phi), and
// the segment's batch goes to every output with the SegmentRecord that carries
// the product of the bottom reflection coefficients met before the segment
// (per angular frequency, rad/s, in the order of the run's frequencies).
// `launch` names the ray (launch index and angles, radians) and scales its
// amplitude by the source pattern (a gain of 0 adds nothing); the spacings
// (rad) are the fan's azimuth and elevation steps that set the beam width.
// `index` must be built from a receiver set equal to acc.receivers (a
// mismatch of mode or count is a fatal stop, as are array mode without
// positions and outputs whose shapes do not match the receivers and
// frequencies). Rescales amplitude, q1, q2 and det_q of every sample in place,
// so call it once per trace; afterwards only the positions are meaningful.
// Fewer than two samples: nothing happens. `evaluation` picks the travel
// time and window of a receiver beside the axis (beam/paraxial_time.h).
// `stop` is read before the first segment and then after every
// kStopPollBeamWork segments, or sooner once the segments since the last read
// have tested that many receiver candidates; once requested the ray is
// abandoned there, its sum in `acc` partial, for the stopped run to discard.
// `geometry` vertical_plane sums the beam integrated over the azimuths around
// the ray's own (docs/vertical-plane.md): the field of a point source in an
// axially symmetric environment, for receivers in the ray's vertical plane
// (off it by at most kPlaneOffsetTolerance of their horizontal range; others
// get nothing); the azimuth_spacing cancels out of it.
void accumulate_ray_influence(RayTrace& trace, FieldAccumulator& acc, const BathymetrySurface& bty,
                              const RayLaunch& launch, float azimuth_spacing,
                              float elevation_spacing,
                              const std::vector<float>& angular_frequencies,
                              const ReceiverIndex& index, InfluenceCounters* counters = nullptr,
                              BeamEvaluation evaluation = BeamEvaluation::axis_time,
                              StopRequest stop = {}, BeamGeometry geometry = BeamGeometry::full_3d);

// The same contributions found the plain way: every receiver of the
// bisected grid box, or every array receiver, is put through the exact test.
// Bit-for-bit the same result as accumulate_ray_influence; kept as the
// reference for tests and benchmarks.
void accumulate_ray_influence_exhaustive(RayTrace& trace, FieldAccumulator& acc,
                                         const BathymetrySurface& bty, const RayLaunch& launch,
                                         float azimuth_spacing, float elevation_spacing,
                                         const std::vector<float>& angular_frequencies,
                                         InfluenceCounters* counters = nullptr,
                                         BeamEvaluation evaluation = BeamEvaluation::axis_time,
                                         BeamGeometry geometry = BeamGeometry::full_3d);

}  // namespace velm
