#include "beam/beam_influence.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "beam/paraxial_time.h"
#include "core/constants.h"
#include "core/fatal_error.h"
#include "core/float_helpers.h"
#include "core/same_bits.h"
#include "rays/ray_frame.h"
#include "rays/reflection_curvature.h"
#include "reflect/bottom_reflection.h"

namespace velm {

namespace {

// det Q passing through zero (a caustic) shifts the beam phase by pi/2. A
// step from exactly 0 is not a crossing (it was counted when 0 was reached),
// and NaN on either side compares false everywhere: no crossing.
bool det_sign_changed(float d0, float d1) {
  return (d1 <= 0.0f && d0 > 0.0f) || (d1 >= 0.0f && d0 < 0.0f);
}

float column_length(const std::array<float, 2>& q) { return std::sqrt(q[0] * q[0] + q[1] * q[1]); }

// What a vertical-plane run needs to integrate a beam over the azimuths
// around its bearing (docs/vertical-plane.md): the source's horizontal
// position, from which a receiver's horizontal range r turns an azimuth step
// dphi into the offset r dphi across the plane, and sqrt(2 pi) / dphi, the
// Gaussian's integral across the plane per beam width over the fan spacing
// that the beam normalisation assumed.
struct PlaneSlice {
  float source_x = 0.0f;
  float source_y = 0.0f;
  float scale = 0.0f;  // sqrt(2 pi) / dphi (1/rad)
};

// Everything about segment j that does not depend on the receiver.
struct Segment {
  Vec3 p0;
  Vec3 d;
  float l2;
  float r2;  // squared search radius
  Vec3 nu1, nu2;  // beam normals: the end sample's, the start's before a reflection
  std::array<float, 2> q1, dq1, q2, dq2;  // start columns and their change along the segment
  float det0;        // det Q of the start sample as traced
  float phase;       // boundary phase of the start plus caustic phase so far
  float time0, dtime;
  float amplitude1;  // rescaled amplitude of the end sample
  BeamEvaluation evaluation;
  CurvatureSegment curvature;  // set under paraxial_time only
  PlaneSlice plane;            // set in vertical-plane runs only
  // Receivers that the previous segment reached exactly at its end, which is
  // this segment's start; empty when that sample is a reflection point.
  const std::vector<std::uint64_t>* reached_at_start = nullptr;
};

// The frame of the latest sample whose normals a segment took, by the bits
// of the frame's inputs.
struct FrameMemo {
  bool valid = false;
  Vec3 slowness{};
  float c = 0.0f;
  float frame_angle = 0.0f;
  RayFrame frame{};
  FrameRotation rotation;  // the frame angle's cosine and sine (ray_frame.h)
};

// The beam normals of sample `s`. The frame is a function of the slowness,
// the sound speed and the frame angle alone, so a sample whose three match
// the memo's bit for bit takes the memo's frame: between reflections in
// water without gradients every sample of a ray does.
[[gnu::always_inline]] inline const RayFrame& frame_of(FrameMemo& memo, const RayState& s) {
  if (!memo.valid || !same_bits(memo.slowness, s.slowness) || !same_bits(memo.c, s.c) ||
      !same_bits(memo.frame_angle, s.frame_angle)) {
    memo.valid = true;
    memo.slowness = s.slowness;
    memo.c = s.c;
    memo.frame_angle = s.frame_angle;
    memo.frame = ray_frame(s.slowness, s.c, s.frame_angle, memo.rotation);
  }
  return memo.frame;
}

// The beam along the segment from s0 to s1 (`d` = s1 - s0, squared length
// l2, search radius `radius`), with the normals `f` of the sample after
// `reflections` reflections and the boundary and caustic phase `phase` at
// s0; `sigma1`, `sigma2` are the normalisation's Q scale factors, used under
// paraxial_time. No receivers reached at the start.
Segment beam_segment(const RayState& s0, const RayState& s1, const RayFrame& f,
                     std::uint32_t reflections, const Vec3& d, float l2, float radius, float phase,
                     BeamEvaluation evaluation, float sigma1, float sigma2) {
  Segment seg;
  seg.p0 = s0.position;
  seg.d = d;
  seg.l2 = l2;
  seg.r2 = radius * radius;
  // P and Q describe the tube in the frame (-e1, e2) after an odd number of
  // reflections: a receiver's signed offsets, which the curvature delay of
  // paraxial_time pairs with P Q^-1, are taken in that frame. (Negating the
  // normal negates an offset exactly, so unsigned offsets keep their bits.)
  const float e1_sign = tube_frame_reverses_e1(reflections) ? -1.0f : 1.0f;
  seg.nu1 = {e1_sign * f.e1[0], e1_sign * f.e1[1], e1_sign * f.e1[2]};
  seg.nu2 = f.e2;
  seg.q1 = s0.q1;
  seg.dq1 = {s1.q1[0] - s0.q1[0], s1.q1[1] - s0.q1[1]};
  seg.q2 = s0.q2;
  seg.dq2 = {s1.q2[0] - s0.q2[0], s1.q2[1] - s0.q2[1]};
  seg.det0 = s0.det_q;
  seg.phase = phase;
  seg.time0 = s0.travel_time;
  seg.dtime = s1.travel_time - s0.travel_time;
  seg.amplitude1 = s1.amplitude;
  seg.evaluation = evaluation;
  if (evaluation == BeamEvaluation::paraxial_time) {
    seg.curvature = curvature_segment(s0, s1, sigma1, sigma2);
  }
  return seg;
}

// The fields of a segment that every candidate reads before its first
// rejections, copied out of the Segment so that they stay in registers over
// a candidate loop: through a reference they would be read again after each
// appended contribution, which the compiler cannot tell apart from the segment.
struct SegmentAxis {
  Vec3 p0;
  Vec3 d;
  float l2;
  float r2;
};

// The beam of `seg` at receiver `pr` (offset v from the foot point at
// fraction t, interpolated Q columns a, b with det, axis time `time`) summed
// over the continuum of azimuths around the bearing, as a fan of azimuth
// spacing dphi converges to (docs/vertical-plane.md). The beam launched dphi'
// off the bearing meets a receiver at horizontal range r with the offset
// r dphi' across the plane, so summing over beams is integrating over that
// offset, divided by r dphi. The Gaussian exp(-1/2 u^T (Q Q^T)^-1 u)
// integrates over u2 to sqrt(2 pi) |det Q| / w exp(-1/2 u1^2 / w^2), with
// w^2 = (Q Q^T)_11 = a1^2 + b1^2 the squared width within the plane. The
// beams off the bearing, rotated copies of the bearing's own in an axially
// symmetric environment, all share its time at the receiver, which is the
// foot point's (plus, under paraxial_time, the curvature delay within the
// plane): the phase does not vary over the integral.
template <BeamEvaluation kEvaluation>
[[gnu::always_inline]] inline void evaluate_in_plane(const Segment& seg, const Vec3& pr,
                                                     std::uint64_t receiver, float t, const Vec3& v,
                                                     const std::array<float, 2>& a,
                                                     const std::array<float, 2>& b, float det,
                                                     float time,
                                                     std::vector<Contribution>& contributions) {
  const float hx = pr[0] - seg.plane.source_x;
  const float hy = pr[1] - seg.plane.source_y;
  const float range = std::sqrt(hx * hx + hy * hy);
  // On the source's vertical the azimuths do not spread the beams apart.
  if (!(range > kMinSegmentLength_m)) return;
  // The integral gives the field in the plane only: a receiver off it is
  // left to the beams of its own bearing, if any are launched.
  const float n2 = v[0] * seg.nu2[0] + v[1] * seg.nu2[1] + v[2] * seg.nu2[2];
  if (!(std::fabs(n2) <= kPlaneOffsetTolerance * range)) return;
  const float n1 = v[0] * seg.nu1[0] + v[1] * seg.nu1[1] + v[2] * seg.nu1[2];
  const float width_squared = a[0] * a[0] + b[0] * b[0];
  const float xi_squared = (n1 * n1) / width_squared;
  if constexpr (kEvaluation == BeamEvaluation::paraxial_time) {
    if (xi_squared > kParaxialWindowRadiusSquared) return;
    time = time + paraxial_point(seg.curvature, t, n1, 0.0f, a, b, det).delay_s;
  } else {
    if (xi_squared > kBeamCutoff * kBeamCutoff) return;
  }
  const float g = std::exp(kGaussianExponentFactor * xi_squared);
  float phi = seg.phase;
  if (det_sign_changed(seg.det0, det)) phi = phi + kHalfPi;
  const float across =
      (seg.plane.scale * std::sqrt(std::fabs(det))) / (std::sqrt(width_squared) * range);
  const float amplitude = g * (seg.amplitude1 * across);
  contributions.push_back({receiver, amplitude, time, phi, t, xi_squared});
}

// Exact test and evaluation of one receiver at `pr` for `seg` (whose first
// fields `axis` holds), in the order of the cheap rejections: projection onto
// the segment, distance from the axis, singular Q, Gaussian cut-off. An
// accepted receiver becomes one contribution. `kEvaluation` is
// seg.evaluation; `kGeometry` vertical_plane integrates the beam over the
// azimuths around the bearing (docs/vertical-plane.md). Inlined into the
// candidate loops: most candidates leave at the first test, where a call
// would cost as much as the test.
template <BeamEvaluation kEvaluation, BeamGeometry kGeometry>
[[gnu::always_inline]] inline void evaluate_receiver(const Segment& seg, const SegmentAxis& axis,
                                                     const Vec3& pr, std::uint64_t receiver,
                                                     std::vector<Contribution>& contributions) {
  // Projection of the receiver onto the segment; written so NaN passes on.
  const float wx = pr[0] - axis.p0[0];
  const float wy = pr[1] - axis.p0[1];
  const float wz = pr[2] - axis.p0[2];
  const float t = (wx * axis.d[0] + wy * axis.d[1] + wz * axis.d[2]) / axis.l2;
  if (t < 0.0f || t > 1.0f) return;
  // A receiver whose foot point is exactly the sample shared by two segments
  // of a straight stretch is the same point of the same beam seen from both
  // sides; counting it twice would double that beam's pressure there (on the
  // axis of a ray whose samples fall on receivers, +3.5 dB). At a reflection
  // sample the incident and reflected beams are distinct and both count.
  if (t == 0.0f && seg.reached_at_start != nullptr &&
      std::find(seg.reached_at_start->begin(), seg.reached_at_start->end(), receiver) !=
          seg.reached_at_start->end()) {
    return;
  }
  // Offset from the foot point on the axis.
  const float vx = pr[0] - (axis.p0[0] + t * axis.d[0]);
  const float vy = pr[1] - (axis.p0[1] + t * axis.d[1]);
  const float vz = pr[2] - (axis.p0[2] + t * axis.d[2]);
  if (vx * vx + vy * vy + vz * vz > axis.r2) return;
  // Q interpolated linearly along the segment; a singular Q has no beam.
  const float a1 = seg.q1[0] + t * seg.dq1[0];
  const float a2 = seg.q1[1] + t * seg.dq1[1];
  const float b1 = seg.q2[0] + t * seg.dq2[0];
  const float b2 = seg.q2[1] + t * seg.dq2[1];
  const float det = a1 * b2 - a2 * b1;
  if (std::fabs(det) < kSingularThreshold) return;
  float xi_squared;
  bool wavefront_time = true;
  float time = seg.time0 + t * seg.dtime;  // on the axis, at the foot point
  if constexpr (kGeometry == BeamGeometry::vertical_plane) {
    evaluate_in_plane<kEvaluation>(seg, pr, receiver, t, {vx, vy, vz}, {a1, a2}, {b1, b2}, det,
                                   time, contributions);
    return;
  }
  if constexpr (kEvaluation == BeamEvaluation::paraxial_time) {
    const float n1 = vx * seg.nu1[0] + vy * seg.nu1[1] + vz * seg.nu1[2];
    const float n2 = vx * seg.nu2[0] + vy * seg.nu2[1] + vz * seg.nu2[2];
    const ParaxialPoint point = paraxial_point(seg.curvature, t, n1, n2, {a1, a2}, {b1, b2}, det);
    if (point.xi_squared > kParaxialWindowRadiusSquared) return;
    xi_squared = point.xi_squared;
    wavefront_time = point.wavefront_time;
    time = time + point.delay_s;
  } else {
    // Beam coordinates xi = Q^-1 u of the unsigned offsets along the
    // normals, with a fallback when a pivot vanishes.
    const float u1 = std::fabs(vx * seg.nu1[0] + vy * seg.nu1[1] + vz * seg.nu1[2]);
    const float u2 = std::fabs(vx * seg.nu2[0] + vy * seg.nu2[1] + vz * seg.nu2[2]);
    const float xi1 =
        std::fabs(b2) > kSingularThreshold ? (u1 * b2 - u2 * b1) / det : u2 / std::fabs(det);
    const float xi2 =
        std::fabs(a1) > kSingularThreshold ? (u2 * a1 - u1 * a2) / det : u1 / std::fabs(det);
    if (std::fabs(xi1) + std::fabs(xi2) > kBeamCutoff) return;
    xi_squared = xi1 * xi1 + xi2 * xi2;
  }
  const float g = std::exp(kGaussianExponentFactor * xi_squared);
  // A caustic inside the segment, before the foot point, adds pi/2.
  float phi = seg.phase;
  if (det_sign_changed(seg.det0, det)) phi = phi + kHalfPi;
  const float a = g * (seg.amplitude1 / std::sqrt(std::fabs(det)));
  contributions.push_back({receiver, a, time, phi, t, xi_squared, wavefront_time});
}

// Puts every receiver that `for_each_receiver` visits (it calls its argument
// with each position and receiver id) through the exact test of `seg`.
template <BeamEvaluation kEvaluation, BeamGeometry kGeometry, class ForEachReceiver>
[[gnu::always_inline]] inline void evaluate_receivers(const Segment& seg,
                                                      ForEachReceiver for_each_receiver,
                                                      std::vector<Contribution>& contributions) {
  const SegmentAxis axis{seg.p0, seg.d, seg.l2, seg.r2};
  for_each_receiver([&](const Vec3& pr, std::uint64_t receiver) {
    evaluate_receiver<kEvaluation, kGeometry>(seg, axis, pr, receiver, contributions);
  });
}

// The receivers of the last candidate search through the exact test of
// `seg`, at their positions or, given a mirror, at their mirror points:
// `candidates` from the array index, every array position without an index
// (`indexed` false), or the grid columns of `runs`, whose receivers are
// counted into `tested`. One loop per evaluation and mirror, so that neither
// is asked per candidate.
template <BeamEvaluation kEvaluation, BeamGeometry kGeometry>
void evaluate_candidates(const Segment& seg, const MirrorPlane* mirror, const ReceiverSet& rs,
                         bool indexed, const std::vector<const IndexedReceiver*>& candidates,
                         const std::vector<ColumnRun>& runs, std::uint64_t& tested,
                         std::vector<Contribution>& contributions) {
  const auto over = [&](auto place) {
    if (rs.is_array && indexed) {
      evaluate_receivers<kEvaluation, kGeometry>(
          seg,
          [&](auto&& test) {
            for (const IndexedReceiver* r : candidates) test(place(r->position), r->id);
          },
          contributions);
    } else if (rs.is_array) {
      const std::vector<Vec3>& positions = *rs.receiver_positions_m;
      evaluate_receivers<kEvaluation, kGeometry>(
          seg,
          [&](auto&& test) {
            for (std::uint64_t i = 0; i < positions.size(); ++i) test(place(positions[i]), i);
          },
          contributions);
    } else {
      const std::uint64_t ny = rs.y_rcvr_m.size();
      const std::uint64_t nz = rs.z_rcvr_m.size();
      evaluate_receivers<kEvaluation, kGeometry>(
          seg,
          [&](auto&& test) {
            for (const ColumnRun& run : runs) {
              tested += run.iz_end - run.iz_begin;
              const float x = rs.x_rcvr_m[run.ix];
              const float y = rs.y_rcvr_m[run.iy];
              const std::uint64_t column = (run.ix * ny + run.iy) * nz;
              for (std::uint64_t iz = run.iz_begin; iz < run.iz_end; ++iz) {
                test(place(Vec3{x, y, rs.z_rcvr_m[iz]}), column + iz);
              }
            }
          },
          contributions);
    }
  };
  if (mirror) {
    over([&](const Vec3& p) { return mirrored(*mirror, p); });
  } else {
    over([](const Vec3& p) { return p; });
  }
}

// The bottom factor of a ray: the product of the reflection coefficients of
// its bottom bounces so far, per frequency, with the latest bounce's inputs
// and coefficients.
struct BottomFactor {
  std::vector<Complex32> factor;
  bool bounced = false;
  float c = 0.0f;
  Vec3 slowness{};
  Vec3 normal{};
  std::vector<Complex32> coefficients;
};

BottomFactor no_bottom_bounce(std::size_t frequencies) {
  return {std::vector<Complex32>(frequencies, Complex32{1.0f, 0.0f}), false, 0.0f, {}, {},
          std::vector<Complex32>(frequencies)};
}

// Multiplies the bounce recorded on sample `s` into `bf`. A bounce's
// coefficients are a function of the water's sound speed there, the incident
// slowness and the seabed normal (the bottom, the water density and the
// frequencies are the run's), so a bounce whose three match the latest one's
// bit for bit reuses its coefficients: every bottom bounce of a ray in water
// without gradients over a flat seabed is such a repeat.
void add_bottom_bounce(BottomFactor& bf, const BathymetrySurface& bty, const RayState& s,
                       const std::vector<float>& omegas) {
  const bool repeat = bf.bounced && same_bits(bf.c, s.boundary_c) &&
                      same_bits(bf.slowness, s.incident_slowness) &&
                      same_bits(bf.normal, s.boundary_normal);
  if (!repeat) {
    for (std::size_t k = 0; k < omegas.size(); ++k) {
      bf.coefficients[k] =
          bottom_reflection_coefficient(bty.bottom, bty.water_density_g_cm3, s.boundary_c,
                                        s.incident_slowness, s.boundary_normal, omegas[k]);
    }
    bf.bounced = true;
    bf.c = s.boundary_c;
    bf.slowness = s.incident_slowness;
    bf.normal = s.boundary_normal;
  }
  for (std::size_t k = 0; k < omegas.size(); ++k) {
    bf.factor[k] = bf.factor[k] * bf.coefficients[k];
  }
}

// Stops the run when an output's arrays do not fit the receivers and the
// frequency list, or the index belongs to another receiver set; afterwards
// every receiver offset and frequency row the outputs form lies inside their
// arrays.
void check_accumulator(const FieldAccumulator& acc, std::uint64_t frequencies,
                       const ReceiverIndex* index) {
  const OutputShape shape{receiver_shape(acc.receivers), frequencies};
  check_outputs_fit(acc.outputs, shape);
  if (!acc.attenuation_np_per_m.empty() && acc.attenuation_np_per_m.size() != frequencies) {
    fatal("index out of range: volume absorption of " +
          std::to_string(acc.attenuation_np_per_m.size()) + " frequencies for a run of " +
          std::to_string(frequencies));
  }
  const std::uint64_t count = shape.receiver_count();
  if (index && (index->is_array != acc.receivers.is_array || index->receiver_count != count)) {
    fatal("receiver index of " + std::to_string(index->receiver_count) +
          " receivers does not match the receiver set of " + std::to_string(count));
  }
}

// The beam normalisation of a ray: the initial beam width is the fan's
// angular spacing, so Q is scaled per column by the spacing (over c0) and the
// amplitude carries the fan's solid angle sqrt(dphi dtheta |cos theta0|) / (2 pi c0).
struct BeamScale {
  float sigma1;  // Q scale factor of the first column (elevation spacing over c0)
  float sigma2;  // of the second (azimuth spacing times |cos theta0| over c0)
};

// Rescales amplitude, q1, q2 and det_q of every sample of `trace` (at least
// one) in place, and returns the Q scale factors.
[[gnu::always_inline]] inline BeamScale normalise_beam(RayTrace& trace, const RayLaunch& launch,
                                                       float azimuth_spacing,
                                                       float elevation_spacing) {
  const float c0 = trace[0].c;
  const float cos_elevation = std::fabs(std::cos(launch.elevation));
  const float k_norm =
      (((std::sqrt(azimuth_spacing * elevation_spacing) * std::sqrt(cos_elevation)) / c0) /
       kTwoPi) *
      launch.amplitude_gain;
  const float sigma1 = elevation_spacing / c0;
  const float sigma2 = azimuth_spacing * cos_elevation / c0;
  for (RayState& s : trace) {
    s.amplitude = (s.c * k_norm) * s.amplitude;
    s.det_q = s.q1[0] * s.q2[1] - s.q1[1] * s.q2[0];
    s.q1 = {s.q1[0] * sigma1, s.q1[1] * sigma1};
    s.q2 = {s.q2[0] * sigma2, s.q2[1] * sigma2};
  }
  return {sigma1, sigma2};
}

// Each segment's beam reach from the axis (of a normalised trace of at least
// two samples), once per ray: under axis_time the largest of four Q-column
// lengths (each sample's two serve the segments on both sides of it). A
// vertical-plane beam reaches only as far within the plane as its width
// there, w = |(Q11, Q12)|, whose largest value along a segment is at an end
// (w is the length of a vector linear in the position along the segment).
template <BeamEvaluation evaluation, BeamGeometry geometry>
std::vector<float> segment_reaches(const RayTrace& trace) {
  const std::size_t n = trace.size();
  std::vector<float> reach(n - 1);
  if constexpr (geometry == BeamGeometry::vertical_plane) {
    constexpr float kFactor = evaluation == BeamEvaluation::paraxial_time
                                  ? kParaxialWindowRadius * kParaxialReachMargin
                                  : kBeamReachFactor;
    const auto width = [](const RayState& s) { return column_length({s.q1[0], s.q2[0]}); };
    for (std::size_t i = 0; i + 1 < n; ++i) {
      reach[i] = kFactor * max_ignoring_nan(width(trace[i]), width(trace[i + 1]));
    }
  } else if constexpr (evaluation == BeamEvaluation::paraxial_time) {
    for (std::size_t i = 0; i + 1 < n; ++i) {
      reach[i] = paraxial_reach(trace[i].q1, trace[i].q2, trace[i + 1].q1, trace[i + 1].q2);
    }
  } else {
    float length_q1 = column_length(trace[0].q1);
    float length_q2 = column_length(trace[0].q2);
    for (std::size_t i = 0; i + 1 < n; ++i) {
      const float next_q1 = column_length(trace[i + 1].q1);
      const float next_q2 = column_length(trace[i + 1].q2);
      reach[i] = max_ignoring_nan(kBeamReachFactor * max_ignoring_nan(length_q2, next_q2),
                                  kBeamReachFactor * max_ignoring_nan(length_q1, next_q1));
      length_q1 = next_q1;
      length_q2 = next_q2;
    }
  }
  return reach;
}

// One segment from s0 to s1 while it is summed: its geometry and, once a
// search has found a candidate, its beam (most segments have none, so the
// beam is formed on first use, by RayBeamSum::beam).
struct SegmentWork {
  SegmentWork(const RayState& start, const RayState& end, const RayState& framed_by, const Vec3& d_,
              float l2_, float l_, float radius_, float phase_)
      : s0(start), s1(end), framed(framed_by), d(d_), l2(l2_), l(l_), radius(radius_),
        phase(phase_), query{start.position, end.position, d_, l_, radius_} {}
  const RayState& s0;
  const RayState& s1;
  // The sample whose normals the beam takes. The end sample of a segment
  // that ends at a reflection carries the reflected ray's frame, in which a
  // receiver's offset from the incident segment shrinks by |cos 2 gamma|
  // (gamma the grazing angle) and vanishes near 45 degrees. The segment
  // belongs to the incident beam, so it takes the normals of its start
  // sample; the reflected beam starts on the next segment.
  const RayState& framed;
  Vec3 d;        // s1 - s0 (m)
  float l2, l;   // squared length and length (m)
  float radius;  // search radius (m)
  float phase;   // boundary and caustic phase at s0
  SegmentQuery query;
  Segment seg;  // valid once `formed`
  bool formed = false;
};

// The beam sum of one ray in progress, segment by segment: what a segment
// hands on to the next (caustic phase, bottom factor, path length, the
// receivers reached exactly at the shared sample and, under paraxial_time,
// the latest bottom bounce), the working lists reused by every segment and
// the counters. `evaluation` is fixed at compile time so that the
// per-segment code carries no test of it and, under axis_time, none of the
// image code; `index` null selects the plain enumeration of candidates.
template <BeamEvaluation evaluation, BeamGeometry geometry>
class RayBeamSum {
 public:
  static constexpr bool kParaxial = evaluation == BeamEvaluation::paraxial_time;

  RayBeamSum(FieldAccumulator& acc, const BathymetrySurface& bty, const RayRecord& ray,
             const std::vector<float>& omegas, const ReceiverIndex* index, BeamScale scale,
             const Vec3& start, PlaneSlice plane)
      : acc_(acc), rs_(acc.receivers), bty_(bty), ray_(ray), omegas_(omegas), index_(index),
        scale_(scale), plane_(plane), bottom_(no_bottom_bounce(omegas.size())),
        factor_before_bounce_(kParaxial ? omegas.size() : 0),
        image_factor_(kParaxial ? omegas.size() : 0) {
    if (kParaxial) bty_cell_ = locate_bty_cell(bty, start[0], start[1]);
  }

  // Sums the segment from s0 to s1 (beam reach `reach`) into the outputs,
  // with its images under paraxial_time, then carries the ray's state past s1.
  void sum_segment(const RayState& s0, const RayState& s1, float reach) {
    const float phase_at_s0 = caustic_phase_;
    if (det_sign_changed(s0.det_q, s1.det_q)) caustic_phase_ = caustic_phase_ + kHalfPi;
    const Vec3 d{s1.position[0] - s0.position[0], s1.position[1] - s0.position[1],
                 s1.position[2] - s0.position[2]};
    const float l2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const float l = std::sqrt(l2);
    const bool reflected_at_s1 =
        s1.surface_hits != s0.surface_hits || s1.bottom_hits != s0.bottom_hits;
    reached_at_end_.clear();
    // Too short (or NaN) segments have no direction to project onto.
    if (l2 >= kMinSegmentLengthSquared_m2 && l > kMinSegmentLength_m) {
      SegmentWork w(s0, s1, reflected_at_s1 ? s0 : s1, d, l2, l,
                    l * 0.5f + reach + kSearchRadiusMargin_m, s0.boundary_phase + phase_at_s0);
      sum_direct(w);
      if constexpr (kParaxial) sum_images(w, reach);
    }
    if (std::isfinite(l)) path_length_m_ = path_length_m_ + l;
    pass_sample(s0, s1, reflected_at_s1);
  }

  // Receiver candidates put through the exact test so far.
  std::uint64_t tested() const { return tested_; }

  void add_counts(InfluenceCounters& counters) const {
    counters.tested += tested_;
    counters.accepted += accepted_;
  }

 private:
  // Candidate search of `query`: whether some receiver may be reached.
  // Array candidates land in `candidates_`, grid ones in `runs_`; exhaustive
  // array mode takes every position.
  bool search(const SegmentQuery& query) {
    if (!rs_.is_array) {
      grid_candidates(rs_, index_ ? *index_ : plain_grid_, query, index_ != nullptr, runs_);
      return !runs_.empty();
    }
    if (!index_) {
      tested_ += rs_.receiver_positions_m->size();
      return !rs_.receiver_positions_m->empty();
    }
    array_candidates(*index_, query, candidates_);
    tested_ += candidates_.size();
    return !candidates_.empty();
  }

  // Puts the candidates of the last search through the exact test of `seg`,
  // at their positions or, given a mirror, at their mirror points, into
  // `contributions_` (cleared first).
  void evaluate(const Segment& seg, const MirrorPlane* mirror) {
    contributions_.clear();
    evaluate_candidates<evaluation, geometry>(seg, mirror, rs_, index_ != nullptr, candidates_,
                                              runs_, tested_, contributions_);
    accepted_ += contributions_.size();
  }

  // The beam along the segment of `w`, formed on first use.
  const Segment& beam(SegmentWork& w) {
    if (!w.formed) {
      w.formed = true;
      w.seg = beam_segment(w.s0, w.s1, frame_of(frame_memo_, w.framed),
                           w.framed.surface_hits + w.framed.bottom_hits, w.d, w.l2, w.radius,
                           w.phase, evaluation, scale_.sigma1, scale_.sigma2);
      w.seg.plane = plane_;
    }
    return w.seg;
  }

  // The segment's own beam: its receivers, less those its predecessor
  // reached exactly at the shared sample, go to the outputs, and those it
  // reaches exactly at its end are kept for its successor.
  void sum_direct(SegmentWork& w) {
    if (!search(w.query)) return;
    Segment& seg = w.seg;
    beam(w);
    seg.reached_at_start = reached_at_start_.empty() ? nullptr : &reached_at_start_;
    evaluate(seg, nullptr);
    const SegmentRecord record{&ray_, w.s0.surface_hits, w.s0.bottom_hits, w.d,
                               w.l,   path_length_m_,    bottom_.factor};
    add_segment(acc_.outputs, record, contributions_, terms_);
    for (const Contribution& c : contributions_) {
      if (c.along == 1.0f) reached_at_end_.push_back(c.receiver);
    }
  }

  // The beam's images in the sea surface and the seabed, where its window
  // reaches across them (beam/paraxial_time.h). An image arrives along the
  // mirrored direction with one reflection more, or, mirrored back across
  // the bounce it follows, one fewer.
  void sum_images(SegmentWork& w, float reach) {
    const RayState& s0 = w.s0;
    const RayState& s1 = w.s1;
    // Likewise the surface: after a surface reflection its image is the
    // incident beam carried on, the path without that reflection (its pi
    // cancels the reflection's).
    const MirrorPlane surface = sea_surface_plane();
    if (plane_within(surface, s0.position, s1.position, reach)) {
      sum_image(w, surface, 0, kPi,
                after_surface_bounce_ ? s0.surface_hits - 1 : s0.surface_hits + 1,
                s0.bottom_hits, bottom_.factor);
    }
    // After a bottom bounce the seabed mirrors the beam back onto the
    // incident one, which had not met that bounce; before one it meets
    // the seabed below the segment's end, at its own angle.
    MirrorPlane seabed = bounce_plane_;
    if (!after_bottom_bounce_) {
      update_bty_cell(bty_, s1.position[0], s1.position[1], bty_cell_);
      seabed = seabed_plane(bty_, s1.position[0], s1.position[1], bty_cell_);
    }
    if (plane_within(seabed, s0.position, s1.position, reach)) {
      if (after_bottom_bounce_) {
        image_factor_ = factor_before_bounce_;
      } else {
        const Vec3 incident = toward_plane(seabed, s1.slowness);
        for (std::size_t k = 0; k < omegas_.size(); ++k) {
          image_factor_[k] = bottom_.factor[k] * bottom_reflection_coefficient(
                                                     bty_.bottom, bty_.water_density_g_cm3, s1.c,
                                                     incident, seabed.normal, omegas_[k]);
        }
      }
      sum_image(w, seabed, 1, 0.0f, s0.surface_hits,
                after_bottom_bounce_ ? s0.bottom_hits - 1 : s0.bottom_hits + 1, image_factor_);
    }
  }

  // One image of the segment's beam in `plane` (`which`: 0 the surface, 1
  // the seabed), with `extra_phase`, the reflection counts and bottom factor
  // it arrives with. An image, too, is one beam along a straight stretch: a
  // mirror point at its shared sample counts once.
  void sum_image(SegmentWork& w, const MirrorPlane& plane, std::size_t which, float extra_phase,
                 std::uint32_t surface_hits, std::uint32_t bottom_hits,
                 const std::vector<Complex32>& factor) {
    const SegmentQuery mirrored_segment = mirrored_query(plane, w.query);
    if (!search(mirrored_segment)) return;
    Segment image = beam(w);
    image.phase = w.seg.phase + extra_phase;
    image.reached_at_start =
        image_reached_at_start_[which].empty() ? nullptr : &image_reached_at_start_[which];
    evaluate(image, &plane);
    for (const Contribution& c : contributions_) {
      if (c.along == 1.0f) image_reached_at_end_[which].push_back(c.receiver);
    }
    const SegmentRecord image_record{&ray_, surface_hits,   bottom_hits, mirrored_segment.d,
                                     w.l,   path_length_m_, factor};
    add_segment(acc_.outputs, image_record, contributions_, terms_);
  }

  // Carries the ray's state past s1, the start of the next segment: it
  // shares the receivers reached exactly there unless s1 is where the ray
  // was reflected, and a bounce on s1 weights every later segment,
  // including segments that are skipped or reach no receiver.
  void pass_sample(const RayState& s0, const RayState& s1, bool reflected_at_s1) {
    reached_at_start_.swap(reached_at_end_);
    if (reflected_at_s1) reached_at_start_.clear();
    // Images are searched under paraxial_time only; otherwise their lists stay empty.
    if constexpr (kParaxial) {
      for (std::size_t b = 0; b < 2; ++b) {
        image_reached_at_start_[b].swap(image_reached_at_end_[b]);
        image_reached_at_end_[b].clear();
        if (reflected_at_s1) image_reached_at_start_[b].clear();
      }
      if (s1.surface_hits != s0.surface_hits) {
        after_surface_bounce_ = true;
        after_bottom_bounce_ = false;
      }
      if (s1.boundary_tag == BoundaryTag::seabed) {
        after_surface_bounce_ = false;
        after_bottom_bounce_ = true;
        bounce_plane_ = {s1.position, s1.boundary_normal};
        factor_before_bounce_ = bottom_.factor;
      }
    }
    if (s1.boundary_tag == BoundaryTag::seabed) add_bottom_bounce(bottom_, bty_, s1, omegas_);
  }

  FieldAccumulator& acc_;
  const ReceiverSet& rs_;
  const BathymetrySurface& bty_;
  const RayRecord& ray_;
  const std::vector<float>& omegas_;
  const ReceiverIndex* index_;
  BeamScale scale_;
  PlaneSlice plane_;

  // KMAH phase up to the current segment's start: pi/2 per zero of det Q.
  float caustic_phase_ = 0.0f;
  float path_length_m_ = 0.0f;  // arc length up to the current segment's start
  FrameMemo frame_memo_;
  BottomFactor bottom_;
  // Under paraxial_time: whether the ray's latest reflection was at the sea
  // surface or a bottom bounce, that bounce's plane and the bottom factor
  // before it, and the seabed lookup hint.
  bool after_surface_bounce_ = false;
  bool after_bottom_bounce_ = false;
  MirrorPlane bounce_plane_{};
  std::vector<Complex32> factor_before_bounce_;
  std::vector<Complex32> image_factor_;
  BathymetryCell bty_cell_;

  // Working lists reused by every segment of the ray.
  std::vector<Contribution> contributions_;
  SegmentTerms terms_;
  std::vector<ColumnRun> runs_;
  std::vector<const IndexedReceiver*> candidates_;
  const ReceiverIndex plain_grid_;  // no ordering claims: the plain box
  std::vector<std::uint64_t> reached_at_end_, reached_at_start_;
  // The same for the beam's images in the surface [0] and the seabed [1].
  std::array<std::vector<std::uint64_t>, 2> image_reached_at_end_, image_reached_at_start_;
  std::uint64_t tested_ = 0;
  std::uint64_t accepted_ = 0;
};

// The routine behind both entry points, for evaluation mode `evaluation`
// and beam geometry `geometry` fixed at compile time; `index` null selects
// the plain enumeration of candidates.
template <BeamEvaluation evaluation, BeamGeometry geometry>
void accumulate(RayTrace& trace, FieldAccumulator& acc, const BathymetrySurface& bty,
                const RayLaunch& launch, float azimuth_spacing, float elevation_spacing,
                const std::vector<float>& omegas, const ReceiverIndex* index,
                InfluenceCounters* counters, StopRequest stop) {
  const std::size_t n = trace.size();
  // A ray the source pattern silences carries nothing to any receiver.
  if (n < 2 || launch.amplitude_gain == 0.0f) return;
  check_accumulator(acc, omegas.size(), index);
  const RayRecord ray{launch, trace[0].c, omegas, acc.attenuation_np_per_m};
  begin_ray(acc.outputs, ray);
  const BeamScale scale = normalise_beam(trace, launch, azimuth_spacing, elevation_spacing);
  const std::vector<float> reach = segment_reaches<evaluation, geometry>(trace);
  const Vec3& source = trace[0].position;
  const PlaneSlice plane{source[0], source[1], kSqrtTwoPi / azimuth_spacing};
  RayBeamSum<evaluation, geometry> sum(acc, bty, ray, omegas, index, scale, source, plane);
  // A beam wide enough to reach every receiver at every step makes one ray
  // seconds of work, and a stopped run must not wait for it: the segments go
  // in blocks, each ending after kStopPollBeamWork segments or once they have
  // tested that many receiver candidates, with the stop read between blocks.
  for (std::size_t j = 1; j < n;) {
    if (stop_requested(stop)) return;
    const std::size_t block_end = n - j > kStopPollBeamWork ? j + kStopPollBeamWork : n;
    const std::uint64_t tested_end = sum.tested() + kStopPollBeamWork;
    for (; j < block_end && sum.tested() < tested_end; ++j) {
      sum.sum_segment(trace[j - 1], trace[j], reach[j - 1]);
    }
  }
  if (counters) sum.add_counts(*counters);
}

template <BeamEvaluation evaluation, class... Args>
void accumulate_in(BeamGeometry geometry, Args&... args) {
  if (geometry == BeamGeometry::vertical_plane) {
    accumulate<evaluation, BeamGeometry::vertical_plane>(args...);
  } else {
    accumulate<evaluation, BeamGeometry::full_3d>(args...);
  }
}

void accumulate_as(BeamEvaluation evaluation, BeamGeometry geometry, RayTrace& trace,
                   FieldAccumulator& acc, const BathymetrySurface& bty, const RayLaunch& launch,
                   float azimuth_spacing, float elevation_spacing, const std::vector<float>& omegas,
                   const ReceiverIndex* index, InfluenceCounters* counters, StopRequest stop) {
  if (evaluation == BeamEvaluation::paraxial_time) {
    accumulate_in<BeamEvaluation::paraxial_time>(geometry, trace, acc, bty, launch, azimuth_spacing,
                                                 elevation_spacing, omegas, index, counters, stop);
  } else {
    accumulate_in<BeamEvaluation::axis_time>(geometry, trace, acc, bty, launch, azimuth_spacing,
                                             elevation_spacing, omegas, index, counters, stop);
  }
}

}  // namespace

void accumulate_ray_influence(RayTrace& trace, FieldAccumulator& acc, const BathymetrySurface& bty,
                              const RayLaunch& launch, float azimuth_spacing,
                              float elevation_spacing,
                              const std::vector<float>& angular_frequencies,
                              const ReceiverIndex& index, InfluenceCounters* counters,
                              BeamEvaluation evaluation, StopRequest stop, BeamGeometry geometry) {
  accumulate_as(evaluation, geometry, trace, acc, bty, launch, azimuth_spacing, elevation_spacing,
                angular_frequencies, &index, counters, stop);
}

void accumulate_ray_influence_exhaustive(RayTrace& trace, FieldAccumulator& acc,
                                         const BathymetrySurface& bty, const RayLaunch& launch,
                                         float azimuth_spacing, float elevation_spacing,
                                         const std::vector<float>& angular_frequencies,
                                         InfluenceCounters* counters, BeamEvaluation evaluation,
                                         BeamGeometry geometry) {
  StopRequest never;
  accumulate_as(evaluation, geometry, trace, acc, bty, launch, azimuth_spacing, elevation_spacing,
                angular_frequencies, nullptr, counters, never);
}

}  // namespace velm
